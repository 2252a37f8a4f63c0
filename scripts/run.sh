#!/usr/bin/env bash
# The main job: sets the project up (packages, configure, build), then runs a
# screen-sharing session: vexa-share launches a host, captures the stand-in
# engine's screen and receives its frames. Arguments go to vexa-share.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"
build="${VEXA_BUILD_DIR:-$root/build}"
if [ -x "$build/parent/vexa-share" ]; then
  exec "$build/parent/vexa-share" "$@"
fi
# Until the parent command exists, run the host on its own: without a parent
# it reports, finds no segment and exits 0.
exec "$build/rtc/cxx/src/internal/vexa_rtc_host" "$@"
