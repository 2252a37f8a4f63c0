#!/usr/bin/env bash
# Sets the project up (packages, configure, build) and runs the whole test suite.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh" "$@"
build="${VEXA_BUILD_DIR:-$root/build}"
ctest --test-dir "$build" --output-on-failure --timeout 300 -j2
