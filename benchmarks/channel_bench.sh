#!/usr/bin/env bash
# The WebRTC channel at 1920x1080, 30 fps, measured inside a private network
# namespace with Janus (scripts/janus-netns.sh), in alternating rounds:
#   share:    vexa-share (host, block pattern) publishes into a room while
#             vexa-watch receives it: delivered fps, bit rate, first frame
#             after the share was started, and the host's CPU use;
#   baseline: gst-launch-1.0 with the same VP8 encoder settings on the same
#             picture (the block pattern at the same size and rate, piped
#             from vexa-share): its CPU use and bit rate.
#   benchmarks/channel_bench.sh [ROUNDS] [SECONDS]     (defaults 3, 10)
# Uses the binaries in build/ (or $VEXA_BUILD_DIR). Prints one line per
# round and the medians.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VEXA_BUILD_DIR:-$root/build}"
rounds="${1:-3}"
seconds="${2:-10}"
if [ "${VEXA_NETNS:-}" != 1 ]; then
  exec "$root/scripts/janus-netns.sh" -- "$0" "$@"
fi
work="$(mktemp -d /tmp/vexa-channel-bench.XXXXXX)"
trap 'rm -rf "$work"' EXIT
ticks="$(getconf CLK_TCK)"

cpu_ticks() {  # utime + stime of a process
  awk '{print $14 + $15}' "/proc/$1/stat" 2>/dev/null || echo 0
}
now() { date +%s.%N; }

share_round() {
  local n="$1"
  "$build/watch/vexa-watch" --server "$VEXA_JANUS_URL" --channel bench --quiet --wait 20 \
    --duration "$seconds" --json "$work/watch$n.json" >/dev/null 2>"$work/watch$n.err" &
  local watch_pid=$! t_watch t_share
  t_watch="$(now)"
  sleep 0.2
  t_share="$(now)"
  "$build/parent/vexa-share" --server "$VEXA_JANUS_URL" --channel bench --pattern blocks \
    -W 1920 -H 1080 -r 30 -d $((seconds + 6)) -q --no-snapshots >"$work/share$n.out" 2>&1 &
  local share_pid=$! host=""
  for _ in $(seq 1 50); do
    host="$(pgrep -P "$share_pid" | head -1 || true)"
    [ -n "$host" ] && break
    sleep 0.1
  done
  sleep 3  # past the join and the first key frames
  local c0 t0 c1 t1
  c0="$(cpu_ticks "$host")"; t0="$(now)"
  sleep 5
  c1="$(cpu_ticks "$host")"; t1="$(now)"
  wait "$watch_pid" || true
  kill -INT "$share_pid" 2>/dev/null || true
  wait "$share_pid" || true
  python3 - "$work/watch$n.json" "$t_watch" "$t_share" "$c0" "$c1" "$t0" "$t1" "$ticks" <<'EOF'
import json, sys
f, t_watch, t_share, c0, c1, t0, t1, hz = sys.argv[1:]
w = json.load(open(f))
first = w["first_frame_ms"] - (float(t_share) - float(t_watch)) * 1000 if w["first_frame_ms"] >= 0 else -1
cpu = (float(c1) - float(c0)) / float(hz) / (float(t1) - float(t0)) * 100
print(f"share    fps {w['fps']:.1f}  kbit/s {w['kbps']:.0f}  first frame {first:.0f} ms  host CPU {cpu:.0f}%")
EOF
}

# The baseline encodes the very picture the share sends: vexa-share without
# a server runs the same host and block pattern and records the frames into a
# pipe, which gst-launch-1.0 reads (y4mdec) and encodes with the publisher's
# encoder settings (webrtc/peer.cc). Only gst-launch's CPU use is counted, as
# only the host's is in the share.
baseline_round() {
  local n="$1"
  local pipe="$work/picture$n.y4m"
  mkfifo "$pipe"
  gst-launch-1.0 -q filesrc location="$pipe" ! y4mdec \
    ! vp8enc target-bitrate=2000000 deadline=1 cpu-used=-16 end-usage=cbr threads=1 lag-in-frames=0 \
      keyframe-max-dist=300 error-resilient=default undershoot=95 buffer-size=1000 \
      buffer-initial-size=500 buffer-optimal-size=600 static-threshold=10000 \
    ! filesink location="$work/base$n.vp8" >/dev/null 2>&1 &
  local pid=$! c0 t0 c1 t1
  "$build/parent/vexa-share" --pattern blocks -W 1920 -H 1080 -r 30 -d $((seconds + 2)) -q --no-snapshots \
    -o "$work/base_out$n" --record "$pipe" >"$work/base_share$n.out" 2>&1 &
  local share_pid=$!
  sleep 3
  c0="$(cpu_ticks "$pid")"; t0="$(now)"
  local s0; s0="$(stat -c %s "$work/base$n.vp8" 2>/dev/null || echo 0)"
  sleep 5
  c1="$(cpu_ticks "$pid")"; t1="$(now)"
  local s1; s1="$(stat -c %s "$work/base$n.vp8" 2>/dev/null || echo 0)"
  wait "$share_pid" || true
  wait "$pid" || true
  python3 -c "
c0,c1,t0,t1,hz,s0,s1=$c0,$c1,$t0,$t1,$ticks,$s0,$s1
print(f'baseline gst-launch vp8enc CPU {(c1-c0)/hz/(t1-t0)*100:.0f}%  kbit/s {(s1-s0)*8/1000/(t1-t0):.0f}')"
}

for n in $(seq 1 "$rounds"); do
  share_round "$n" | tee -a "$work/results"
  baseline_round "$n" | tee -a "$work/results"
done
echo "medians:"
python3 - "$work/results" <<'EOF'
import re, statistics, sys
rows = open(sys.argv[1]).read().splitlines()
def med(kind, key):
    vals = [float(re.search(key + r" (-?[\d.]+)", r).group(1)) for r in rows if r.startswith(kind) and re.search(key + r" (-?[\d.]+)", r)]
    return statistics.median(vals) if vals else float("nan")
print(f"share    fps {med('share','fps'):.1f}  kbit/s {med('share','kbit/s'):.0f}  first frame {med('share','first frame'):.0f} ms  host CPU {med('share','host CPU'):.0f}%")
print(f"baseline CPU {med('baseline','CPU'):.0f}%  kbit/s {med('baseline','kbit/s'):.0f}")
EOF
