#!/usr/bin/env bash
# Cross-builds the project for 64-bit Windows with mingw-w64 into build-win/
# (or $VEXA_BUILD_DIR) and runs the whole test suite under Wine.
#   scripts/windows-test.sh [extra cmake arguments...]
# The Wine prefix lives in the build tree and is created on the first run.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VEXA_BUILD_DIR:-$root/build-win}"
# Debug: every file includes spdlog and fmt whole (header-only), and GNU ld
# for Windows links the results slowly; an optimised build takes longer still.
VEXA_BUILD_DIR="$build" VEXA_BUILD_TYPE="${VEXA_BUILD_TYPE:-Debug}" \
  "$root/scripts/setup.sh" --with-windows \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-w64.cmake" "$@"

# The same settings CTest gives each test program (cmake/dependencies.cmake).
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
WINEPREFIX="$(sed -n 's/^VEXA_WINEPREFIX:PATH=//p' "$build/CMakeCache.txt")"
export WINEPREFIX
mkdir -p "$WINEPREFIX"
# One wineserver for the whole run: without it every test program pays for
# the server's start-up again. A server left by an earlier run of this prefix
# is ended first; ours is stopped however the run ends.
wineserver -k >/dev/null 2>&1 || true
wineserver -w
wineserver -p
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "windows-test: creating the Wine prefix $WINEPREFIX"
  wineboot --init >/dev/null 2>&1
fi
# Start Wine's own background processes (services, explorer, device hosts)
# now, with no output of ours: started by the first test program instead,
# they would inherit its output pipe and keep CTest waiting for its end until
# the test's time-out.
wine cmd /c exit </dev/null >/dev/null 2>&1
ctest --test-dir "$build" --output-on-failure --timeout 300 -j2
