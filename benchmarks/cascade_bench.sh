#!/usr/bin/env bash
# A share fanned out over a cascade of Janus servers, measured inside a
# private network namespace with three servers (scripts/janus-netns.sh
# --servers 3: an origin and two edges):
#   hop:     the latency one relay hop adds. vexa-share publishes the block
#            pattern (1280x720, 30 fps) to the origin and relays it to edge 2;
#            one vexa-watch on the origin and one on the edge run side by side
#            and write each decoded picture's frame number and arrival time
#            (--arrivals). Per frame number: edge arrival minus origin arrival.
#            Both viewers meet the same moments of load; every round adds its
#            frames to one sample, and p50/p90 are taken over all of them.
#   viewers: how many viewers a server holds. N vexa-watch --no-decode
#            viewers (no decoder, so that one machine holds many) on the
#            origin alone, then N split over the two edges (the origin then
#            serves only the two forwards). Janus CPU (utime + stime of each
#            server over a measured window once every viewer is up), CPU per
#            viewer, and the frames/s each viewer got (median and lowest).
#   benchmarks/cascade_bench.sh [--rounds R] [--seconds S] [--viewers "10 50"]
#                               [--only hop|viewers]
# Uses the binaries in build/ (or $VEXA_BUILD_DIR).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VEXA_BUILD_DIR:-$root/build}"
if [ "${VEXA_NETNS:-}" != 1 ]; then
  exec "$root/scripts/janus-netns.sh" --servers 3 -- "$0" "$@"
fi
rounds=2
seconds=20
viewer_counts="10 50 100 200"
only=""
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) rounds="$2"; shift 2 ;;
    --seconds) seconds="$2"; shift 2 ;;
    --viewers) viewer_counts="$2"; shift 2 ;;
    --only) only="$2"; shift 2 ;;
    *) echo "cascade_bench: unknown option $1" >&2; exit 2 ;;
  esac
done
: "${VEXA_JANUS_URL_2:?needs three servers}" "${VEXA_JANUS_URL_3:?needs three servers}"
share_bin="$build/parent/vexa-share"
watch_bin="$build/watch/vexa-watch"
work="$(mktemp -d /tmp/vexa-cascade-bench.XXXXXX)"
pids=()
stop_all() {
  for pid in "${pids[@]}"; do kill -INT "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  pids=()
}
trap 'stop_all; rm -rf "$work"' EXIT
ticks="$(getconf CLK_TCK)"
janus_pid() {  # server 1, 2 or 3
  if [ "$1" = 1 ]; then cat "$VEXA_JANUS_DIR/pid"; else cat "$VEXA_JANUS_DIR/server-$1/pid"; fi
}
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat" 2>/dev/null || echo 0; }
now() { date +%s.%N; }

# Waits (bounded) until `count` files matching the glob hold `text`.
wait_for_lines() {  # glob count text bound_seconds
  local glob="$1" count="$2" text="$3" bound="$4" seen=0
  for _ in $(seq 1 $((bound * 10))); do
    # shellcheck disable=SC2086
    seen="$( (grep -l -- "$text" $glob 2>/dev/null || true) | wc -l)"
    [ "$seen" -ge "$count" ] && return 0
    sleep 0.1
  done
  echo "cascade_bench: only $seen of $count hold \"$text\"" >&2
  return 1
}

# Starts vexa-share into `room`, relayed to the given edges, and waits until
# each relay is up.
start_share() {  # room seconds edge...
  local room="$1" duration="$2"
  shift 2
  local args=(--server "$VEXA_JANUS_URL" --channel "$room" --pattern blocks -W 1280 -H 720 -r 30
              -d "$duration" -q --no-snapshots -o "$work/$room.out" --events "$work/$room.events")
  for edge in "$@"; do args+=(--relay "$edge"); done
  "$share_bin" "${args[@]}" >"$work/$room.share" 2>&1 &
  pids+=($!)
  wait_for_lines "$work/$room.events" 1 onJoinChannelSuccess 60
  if [ $# -gt 0 ]; then
    for _ in $(seq 1 600); do
      [ "$(grep -c '\\"state\\":\\"up\\"' "$work/$room.events" 2>/dev/null || true)" -ge $# ] && return 0
      sleep 0.1
    done
    echo "cascade_bench: the relays did not come up" >&2
    return 1
  fi
}

hop_round() {
  local n="$1" room="hop$1"
  start_share "$room" $((seconds + 60)) "$VEXA_JANUS_URL_2"
  "$watch_bin" --server "$VEXA_JANUS_URL" --channel "$room" --quiet --wait 30 --duration "$seconds" \
    --arrivals "$work/$room.origin" --json "$work/$room.origin.json" >/dev/null 2>&1 &
  local origin=$!
  "$watch_bin" --server "$VEXA_JANUS_URL_2" --channel "$room" --quiet --wait 30 --duration "$seconds" \
    --arrivals "$work/$room.edge" --json "$work/$room.edge.json" >/dev/null 2>&1 &
  local edge=$!
  wait "$origin" || true
  wait "$edge" || true
  stop_all
  python3 - "$work/$room.origin" "$work/$room.edge" >>"$work/hop" <<'EOF'
import sys
def read(path):
    seen = {}
    for line in open(path):
        number, ns = line.split()
        seen.setdefault(int(number), int(ns))
    return seen
origin, edge = read(sys.argv[1]), read(sys.argv[2])
for number in sorted(set(origin) & set(edge)):
    print((edge[number] - origin[number]) / 1e6)
EOF
  echo "hop round $n: $(grep -c . "$work/$room.origin") origin, $(grep -c . "$work/$room.edge") edge pictures" >&2
}

# N no-decode viewers on `servers` (URLs, split evenly), CPU of every Janus.
viewers_round() {  # label count url...
  local label="$1" count="$2"
  shift 2
  local urls=("$@") room="load-$label-$count"
  if [ "$label" = origin ]; then start_share "$room" 600; else start_share "$room" 600 "${urls[@]}"; fi
  mkdir -p "$work/$room"
  for i in $(seq 1 "$count"); do
    local url="${urls[$(( (i - 1) % ${#urls[@]} ))]}"
    "$watch_bin" --server "$url" --channel "$room" --no-decode --quiet --wait 120 \
      --json "$work/$room/$i.json" >/dev/null 2>"$work/$room/$i.err" &
    pids+=($!)
  done
  wait_for_lines "$work/$room/*.err" "$count" "watching publisher" 300 || true
  sleep 3  # past the first key frames
  local c0=() c1=() t0 t1
  for s in 1 2 3; do c0+=("$(cpu_ticks "$(janus_pid "$s")")"); done
  t0="$(now)"
  sleep "$seconds"
  for s in 1 2 3; do c1+=("$(cpu_ticks "$(janus_pid "$s")")"); done
  t1="$(now)"
  stop_all
  python3 - "$label" "$count" "$ticks" "$t0" "$t1" "${c0[@]}" "${c1[@]}" "$work/$room" <<'EOF' | tee -a "$work/viewers"
import glob, json, statistics, sys
label, count, hz, t0, t1 = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4]), float(sys.argv[5])
c0, c1, folder = [float(x) for x in sys.argv[6:9]], [float(x) for x in sys.argv[9:12]], sys.argv[12]
cpu = [(b - a) / hz / (t1 - t0) * 100 for a, b in zip(c0, c1)]
fps = []
for path in glob.glob(folder + "/*.json"):
    try:
        fps.append(json.load(open(path))["fps"])
    except (ValueError, KeyError, OSError):
        pass
got = len(fps)
fps += [0.0] * (count - got)  # a viewer that wrote nothing got nothing
total = sum(cpu)
print(f"{label:6} viewers {count:3}  janus CPU % origin {cpu[0]:.1f} edges {cpu[1]:.1f} {cpu[2]:.1f}  "
      f"per viewer {total / count:.2f}  fps median {statistics.median(fps):.1f} lowest {min(fps):.1f}  "
      f"summaries {got}/{count}")
EOF
}

echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
if [ "$only" != viewers ]; then
  for n in $(seq 1 "$rounds"); do hop_round "$n"; done
  python3 - "$work/hop" <<'EOF'
import sys
d = sorted(float(x) for x in open(sys.argv[1]) if x.strip())
if not d:
    sys.exit("no frame reached both viewers")
q = lambda p: d[min(len(d) - 1, int(p / 100 * len(d)))]
print(f"hop: {len(d)} frames, added by the edge ms p50 {q(50):.2f} p90 {q(90):.2f} p99 {q(99):.2f}")
EOF
fi
if [ "$only" != hop ]; then
  for count in $viewer_counts; do
    viewers_round origin "$count" "$VEXA_JANUS_URL"
    viewers_round edges "$count" "$VEXA_JANUS_URL_2" "$VEXA_JANUS_URL_3"
  done
fi
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
