#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang-14 (address and undefined
# behaviour sanitizers) into build-fuzz/ and runs each for a bounded time,
# starting from its seed corpus in fuzz/corpus/<target>/. Fails on the first
# finding; the input that caused it is left in build-fuzz/findings/.
#   scripts/fuzz.sh [seconds per target, default 40] [target...]
# A long local run: scripts/fuzz.sh 0 with VEXA_FUZZ_RUNS=10000000 runs that
# many inputs per target instead of a time limit.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-40}"
shift || true
targets=("$@")
[ "${#targets[@]}" -gt 0 ] || targets=(fuzz_message_decoders fuzz_host_messages fuzz_frame_header fuzz_slot_read)
build="${VEXA_FUZZ_BUILD_DIR:-$root/build-fuzz}"

# The "fuzz" group of scripts/debian-packages.txt (clang and its runtime), if
# missing; the "base" group comes from scripts/setup.sh.
missing=()
while read -r group pkg; do
  [ "$group" = "fuzz" ] || continue
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done < <(grep -v '^#' "$root/scripts/debian-packages.txt")
if [ "${#missing[@]}" -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVEXA_SANITIZE=address,undefined,fuzzer-no-link -DVEXA_BUILD_FUZZERS=ON \
  -DVEXA_BUILD_TESTS=OFF -DVEXA_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" --target "${targets[@]}"

mkdir -p "$build/findings"
for target in "${targets[@]}"; do
  # The fuzzer adds what it finds to the first folder: a scratch copy, so the
  # seeds in the repository stay as they are.
  work="$build/corpus/$target"
  rm -rf "$work"
  mkdir -p "$work"
  limit=(-max_total_time="$seconds")
  if [ "$seconds" = "0" ]; then limit=(-runs="${VEXA_FUZZ_RUNS:-1000000}"); fi
  echo "== $target (${limit[*]})"
  "$build/fuzz/$target" "$work" "$root/fuzz/corpus/$target" "${limit[@]}" \
    -timeout=10 -rss_limit_mb=2048 -artifact_prefix="$build/findings/$target-" \
    -print_final_stats=1 2>&1 | grep -E "^(#|INFO: seed|stat::number_of_executed_units|stat::peak|==|SUMMARY|ERROR|Done)" | tail -8
  status=${PIPESTATUS[0]}
  if [ "$status" -ne 0 ]; then
    echo "fuzz: $target found a problem (exit $status); inputs in $build/findings/" >&2
    exit 1
  fi
done
echo "fuzz: all targets clean"
