#!/usr/bin/env bash
# Builds (Release, into build-bench/ or $VEXA_BUILD_DIR) and runs the screen
# capture benchmark: the engine's X11 capture of a 1920x1080 Xvfb beside
# ffmpeg's x11grab, interleaved (see docs/benchmarks.md).
#   scripts/bench-screen.sh [--blocks=N] [--frames=N]
# Installs the packages it needs (ffmpeg is in the base group) when they are missing.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VEXA_BUILD_DIR:-$root/build-bench}"
VEXA_BUILD_DIR="$build" VEXA_BUILD_TYPE=Release "$root/scripts/setup.sh" --with-screenbench \
  -DVEXA_BUILD_TESTS=OFF -DVEXA_BUILD_BENCHMARKS=ON >&2
exec "$build/benchmarks/vexa_screen_bench" "$@"
