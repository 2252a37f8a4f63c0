#!/usr/bin/env bash
# Builds (Release, into build-bench/ or $VEXA_BUILD_DIR) and runs every
# benchmark, printing one table of figures and ratios measured in this run.
#   scripts/bench.sh [--short]     (or BENCH_SHORT=1: a quick run for CI)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VEXA_BUILD_DIR:-$root/build-bench}"
VEXA_BUILD_DIR="$build" VEXA_BUILD_TYPE=Release "$root/scripts/setup.sh" \
  -DVEXA_BUILD_TESTS=OFF -DVEXA_BUILD_BENCHMARKS=ON >&2
exec "$build/benchmarks/vexa_bench" "$@"
