#!/usr/bin/env bash
# Cross-builds the project for 64-bit Windows with mingw-w64 into build-win/
# (or $VEXA_BUILD_DIR) and runs the whole test suite under Wine.
#   scripts/windows-test.sh [--media] [extra cmake arguments...]
# --media also cross-builds the WebRTC media stack (scripts/windows-deps.sh
# --media), so that the build has the channel transport DLL and
# vexa-watch.exe. The Wine prefix lives in the build tree and is created on
# the first run.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VEXA_BUILD_DIR:-$root/build-win}"
media=()
groups=(--with-windows)
if [ "${1:-}" = "--media" ]; then media=(--media); groups+=(--with-windowsmedia); shift; fi
"$root/scripts/setup.sh" "${groups[@]}" --packages-only
# libyuv (the engine's screen capture), libpng, zlib and SDL2 (vexa-share),
# and with --media the media stack, cross-built from Debian's sources once
# per machine and copied in.
"$root/scripts/windows-deps.sh" "${media[@]}" "$build/deps/windows"
# Debug: every file includes spdlog and fmt whole (header-only), and GNU ld
# for Windows links the results slowly; an optimised build takes longer still.
VEXA_BUILD_DIR="$build" VEXA_BUILD_TYPE="${VEXA_BUILD_TYPE:-Debug}" \
  "$root/scripts/setup.sh" --with-windows \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-w64.cmake" \
  -DVEXA_WINDOWS_DEPS="$build/deps/windows" "$@"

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

# Wine's desktop is an Xvfb of this run's own, on the first free display
# number from 500: the screen-capture tests paint windows and capture them.
. "$root/scripts/xvfb-start.sh"
if ! start_own_xvfb 500 560 1280x720x24; then echo "windows-test: could not start Xvfb" >&2; exit 1; fi
export DISPLAY="$xvfb_display"
# The screen-capture tests fail instead of skipping when no desktop is there.
export VEXA_REQUIRE_SCREEN=1

wineserver -p
trap 'wineserver -k >/dev/null 2>&1 || true; kill "$xvfb_pid" 2>/dev/null || true' EXIT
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
