#!/usr/bin/env bash
# The main job: sets the project up (packages, configure, build), then runs a
# screen-sharing session: vexa-share launches a host, has the stand-in engine
# capture its screen and receives the frames over shared memory.
#
# Without arguments: 1280x720 at 30 fps for 5 seconds, with PNG snapshots
# (first, every 30th, last), the summary as JSON and an event log, all in
# vexa-share-out/ at the top of the project. With arguments, they go to
# vexa-share unchanged (see: scripts/run.sh --help).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"
build="${VEXA_BUILD_DIR:-$root/build}"
if [ "$#" -eq 0 ]; then
  out="$root/vexa-share-out"
  set -- --width 1280 --height 720 --fps 30 --duration 5 --snapshot-every 30 \
         --out "$out" --json "$out/summary.json" --events "$out/events.jsonl"
fi
exec "$build/parent/vexa-share" "$@"
