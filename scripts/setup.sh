#!/usr/bin/env bash
# Installs the Debian packages the project needs (only those missing), then
# configures and builds the project into build/ (or $VEXA_BUILD_DIR).
#   scripts/setup.sh [--with-windows] [--with-screenbench] [--packages-only]
#                    [extra cmake arguments...]
# The "webrtc" group (channel transport, vexa-watch, their tests) and the
# "web" group (the viewer page, its server and its browser tests) always
# come; "node" (Debian's Node.js and npm) only where no node is installed.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
groups="base webrtc web"
command -v node >/dev/null && command -v npm >/dev/null || groups="$groups node"
# --with-GROUP adds a group of the list (windows, screenbench, fuzz).
while [[ "${1:-}" == --with-* ]]; do groups="$groups ${1#--with-}"; shift; done
packages_only=0
if [ "${1:-}" = "--packages-only" ]; then packages_only=1; shift; fi

wanted=()
for group in $groups; do
  while read -r g pkg; do
    [ "$g" = "$group" ] && wanted+=("$pkg")
  done < <(grep -v '^#' "$root/scripts/debian-packages.txt")
done
missing=()
for pkg in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  # Several set-ups may run at once on one machine: wait for apt's locks.
  lock_wait=(-o DPkg::Lock::Timeout=900)
  $sudo_cmd apt-get "${lock_wait[@]}" update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get "${lock_wait[@]}" install -y -qq --no-install-recommends "${missing[@]}"
fi

[ "$packages_only" = 1 ] && exit 0

build="${VEXA_BUILD_DIR:-$root/build}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${VEXA_BUILD_TYPE:-RelWithDebInfo}" "$@"
cmake --build "$build"
