#!/usr/bin/env bash
# A real X screen shared into Janus and watched, inside a private network
# namespace (scripts/janus-netns.sh), on 1920x1080 Xvfb servers of its own,
# at 30 frames/s and 2000 kbit/s:
#   still:   the host's CPU for a still desktop, damage-driven capture (an
#            Xvfb with the DAMAGE extension) beside whole-frame reads (an
#            Xvfb without it), in alternating rounds;
#   latency: screen to decoded picture at the viewer (vexa_latency_probe
#            flips a square; vexa-watch records into a FIFO that the probe
#            reads), a quiet desktop, a scrolling terminal (xterm showing
#            ls -lR at 200 lines a second) and the same terminal shared in
#            motion mode (--content motion), in rotating order;
#   narrow:  the media link shaped 3 s after the first picture; 10 s later
#            the latency and the pictures a second, of the fast scrolling
#            terminal and of a terminal that scrolls 10 lines a second (a
#            log followed in a shell), each beside the same scene on the
#            link left wide (the baseline, timed alike), in rotating order.
#            The sender's rate controller's inputs and target, a line a
#            second.
#   benchmarks/screen_share_bench.sh [ROUNDS] [SAMPLES] [PART...]
#            (defaults 2, 200, all three parts)
# Uses the binaries in build/ (or $VEXA_BUILD_DIR); needs xterm (the
# "screenbench" group of scripts/debian-packages.txt).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VEXA_BUILD_DIR:-$root/build}"
rounds="${1:-2}"
samples="${2:-200}"
shift 2 2>/dev/null || shift $#
parts="${*:-still latency narrow}"
if [ "${VEXA_NETNS:-}" != 1 ]; then
  exec "$root/scripts/janus-netns.sh" -- "$0" "$rounds" "$samples" $parts
fi
for tool in "$build/parent/vexa-share" "$build/watch/vexa-watch" "$build/benchmarks/vexa_latency_probe"; do
  [ -x "$tool" ] || { echo "screen_share_bench: $tool is not built" >&2; exit 1; }
done
command -v xterm >/dev/null || { echo "screen_share_bench: xterm is missing" >&2; exit 1; }

work="$(mktemp -d /tmp/vexa-share-bench.XXXXXX)"
children=()
cleanup() {
  $VEXA_JANUS_CTL unshape 2>/dev/null || true
  for pid in "${children[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Starts an Xvfb on the first free display from 600 with extra arguments;
# sets xvfb_display and xvfb_pid.
. "$root/scripts/xvfb-start.sh"
start_xvfb() {
  if ! start_own_xvfb 600 660 1920x1080x24 "$@"; then
    echo "screen_share_bench: no Xvfb could be started" >&2
    exit 1
  fi
  children+=("$xvfb_pid")
}

cpu_ns() {  # the run time of a process's live threads (schedstat), ns
  cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{s += $1} END {printf "%.0f\n", s}'
}
threads_ns() {  # "tid name ns" a line, for every live thread of a process
  local task
  for task in /proc/"$1"/task/*; do
    echo "${task##*/} $(tr ' ' _ <"$task/comm" 2>/dev/null) $(cut -d' ' -f1 "$task/schedstat" 2>/dev/null)"
  done
}
# The threads' shares of a core between two threads_ns lists ($1, $2 files)
# over $3 ns, the busiest first.
thread_shares() {
  awk -v span="$3" 'NR == FNR {before[$1] = $3; next}
    ($1 in before) {name[$1] = $2; used[$1] = $3 - before[$1]}
    END {for (t in used) if (used[t] > 0) printf "%.2f %s\n", 100 * used[t] / span, name[t]}' \
    "$1" "$2" | sort -rn | head -6 | awk '{printf "%s %s%%, ", $2, $1}'
}
now_ns() { date +%s%N; }
load() { cut -d' ' -f1 /proc/loadavg; }

# Starts a share of display $1 into room $2 (extra vexa-share arguments
# after); sets share_pid and host_pid.
start_share() {
  local display="$1" room="$2"
  shift 2
  "$build/parent/vexa-share" --server "$VEXA_JANUS_URL" --channel "$room" --source screen \
    --display "$display" -r 30 --bitrate 2000 -d 3600 -q --no-snapshots -o "$work/$room" \
    --events "$work/$room.events" "$@" \
    >"$work/$room.share" 2>&1 &
  share_pid=$!
  children+=("$share_pid")
  host_pid=""
  for _ in $(seq 100); do
    host_pid="$(pgrep -P "$share_pid" | head -1 || true)"
    [ -n "$host_pid" ] && break
    sleep 0.05
  done
  [ -n "$host_pid" ] || { echo "screen_share_bench: no host for room $room" >&2; exit 1; }
}
# Waits until the share's room has its video (vexa-share then prints the
# vexa-watch command): a viewer started before is told the room does not exist.
wait_for_room() {  # $1: room
  for _ in $(seq 600); do
    grep -q "vexa-watch" "$work/$1.share" 2>/dev/null && return 0
    kill -0 "$share_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "screen_share_bench: room $1 did not come up:" >&2
  tail -5 "$work/$1.share" >&2
  exit 1
}
# Starts a viewer of room $1 once the room has its video (extra vexa-watch
# arguments after); sets watch_pid.
start_watch() {
  local room="$1"
  shift
  wait_for_room "$room"
  # The share's own publisher, from the command it printed: another
  # publisher in the room (one that has not left yet) is not watched.
  local publisher
  publisher="$(grep -o -- '--publisher [0-9]*' "$work/$room.share" | head -1 | cut -d' ' -f2)"
  "$build/watch/vexa-watch" --server "$VEXA_JANUS_URL" --channel "$room" --quiet --wait 30 \
    ${publisher:+--publisher "$publisher"} "$@" \
    >/dev/null 2>"$work/$room.watch" &
  watch_pid=$!
  children+=("$watch_pid")
}
stop_share() {
  kill -INT "$share_pid" 2>/dev/null || true
  wait "$share_pid" 2>/dev/null || true
}

still_round() {  # $1: round, $2: display, $3: its Xvfb pid, $4: label
  local room="still$1$4"
  start_share "$2" "$room"
  start_watch "$room" --duration 40 --json "$work/$room.json"
  sleep 10  # past the join, the key frames and the sharpening of the still picture
  local h0 x0 t0 h1 x1 t1 load0
  load0="$(load)"
  threads_ns "$host_pid" >"$work/$room.threads0"
  h0="$(cpu_ns "$host_pid")"; x0="$(cpu_ns "$3")"; t0="$(now_ns)"
  sleep 20
  h1="$(cpu_ns "$host_pid")"; x1="$(cpu_ns "$3")"; t1="$(now_ns)"
  threads_ns "$host_pid" >"$work/$room.threads1"
  stop_share
  kill -INT "$watch_pid" 2>/dev/null || true
  wait "$watch_pid" 2>/dev/null || true
  python3 - "$4" "$h0" "$h1" "$x0" "$x1" "$t0" "$t1" "$work/$room.json" "$load0" "$(load)" <<'EOF'
import json, sys
label, h0, h1, x0, x1, t0, t1, watch, l0, l1 = sys.argv[1:]
span = int(t1) - int(t0)
try:
    w = json.load(open(watch))
    seen = f"viewer {w.get('fps', 0):.1f} pictures/s {w.get('kbps', 0):.0f} kbit/s"
except Exception as e:
    seen = f"viewer summary missing ({e})"
print(f"still  {label:13s} host CPU {100 * (float(h1) - float(h0)) / span:5.2f}% of a core  "
      f"X server {100 * (float(x1) - float(x0)) / span:5.2f}%  {seen}  load {l0}-{l1}", flush=True)
EOF
  echo "       host threads: $(thread_shares "$work/$room.threads0" "$work/$room.threads1" $((t1 - t0)))"
}

# The sender's own figures over the round (onLocalVideoStats, once a
# second): medians of the picture rate aimed at and sent, the target rate
# and the coding time; pictures dropped by rate control.
sender_figures() {
  python3 - "$@" <<'EOF'
import json, statistics, sys
stats = []
for line in open(sys.argv[1]):
    if "onLocalVideoStats" not in line:
        continue
    try:
        event = json.loads(line)
    except ValueError:
        continue
    data = event.get("data", event)
    if isinstance(data, str):
        data = json.loads(data)
    stats.append(data)
if not stats:
    print("       sender: no onLocalVideoStats")
    sys.exit(0)
median = lambda key: statistics.median(s.get(key, 0) for s in stats)
if len(sys.argv) > 2:
    # The controller's inputs and target, report by report.
    print("       reports (rtt ms, lost so far, arrived kbit/s, target kbit/s, sent kbit/s, pictures/s):")
    line = []
    for s in stats:
        line.append(f"{s.get('rtt_ms', -1):.0f}/{s.get('packets_lost', 0)}/{s.get('arrived_kbps', -1):.0f}/"
                    f"{s.get('target_kbps', 0)}/{s.get('kbps', 0):.0f}/{s.get('fps', 0):.1f}")
        if len(line) == 8:
            print("         " + "  ".join(line))
            line = []
    if line:
        print("         " + "  ".join(line))
print(f"       sender (medians of {len(stats)} s): aims at {median('send_fps'):.0f} pictures/s, "
      f"sends {median('fps'):.1f}, target {median('target_kbps'):.0f} kbit/s, "
      f"sent {median('kbps'):.0f} kbit/s, coding {median('encode_ms'):.1f} ms; "
      f"dropped {stats[-1].get('dropped', 0)}, held {stats[-1].get('held', 0)}, "
      f"lost {stats[-1].get('packets_lost', 0)}, the busiest second {max(s.get('kbps', 0) for s in stats):.0f} kbit/s")
EOF
}

# The terminal's text: ls -lR of /usr, a line every $1 s (0.005: 200 lines
# a second, as a build log scrolls, and not a CPU hog on a shared machine).
scroller='
import subprocess, sys, time
pause = float(sys.argv[1])
while True:
    listing = subprocess.Popen(["ls", "-lR", "/usr"], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True)
    for line in listing.stdout:
        print(line, end="", flush=True)
        time.sleep(pause)
    listing.wait()
'

# $1: round, $2: quiet|scrolling|scrolling-motion|narrow|narrow-slow|wide|wide-slow;
# prints the probe's line.
latency_round() {
  local room="lat$1${2//-/}" term_pid="" settle=2 pause="" narrow="" content=detail
  local fifo="$work/$room.y4m"
  case "$2" in
    scrolling) pause=0.005 ;;
    scrolling-motion) pause=0.005; content=motion ;;
    narrow) pause=0.005; narrow=1 ;;
    narrow-slow) pause=0.1; narrow=1 ;;
    wide) pause=0.005; settle=13 ;;
    wide-slow) pause=0.1; settle=13 ;;
  esac
  mkfifo "$fifo"
  if [ -n "$pause" ]; then
    xterm -display "$display" -fn fixed -geometry 200x70+100+100 -e python3 -c "$scroller" "$pause" &
    term_pid=$!
    children+=("$term_pid")
  fi
  [ -n "$narrow" ] && settle=13
  start_share "$display" "$room" --content "$content"
  start_watch "$room" --duration 3600 --record "$fifo"
  local load0
  load0="$(load)"
  "$build/benchmarks/vexa_latency_probe" --display "$display" --y4m "$fifo" --samples "$samples" \
    --settle-s "$settle" --ready "$work/$room.ready" --json "$work/$room.json" \
    >"$work/$room.probe" 2>&1 &
  local probe_pid=$!
  if [ -n "$narrow" ]; then
    for _ in $(seq 600); do [ -e "$work/$room.ready" ] && break; sleep 0.1; done
    sleep 3
    # Both hops (share to server, server to viewer) cross the shaped
    # loopback: 2000 kbit/s there leaves each 1000, half the share's rate.
    $VEXA_JANUS_CTL shape 2000
  fi
  local status=0
  wait "$probe_pid" || status=$?
  [ -n "$narrow" ] && $VEXA_JANUS_CTL unshape
  echo "latency $2 (load $load0-$(load)): $(cat "$work/$room.probe")"
  sender_figures "$work/$room.events" $narrow
  [ "$status" = 0 ] || { echo "--- share:"; tail -5 "$work/$room.share"; echo "--- watch:"; tail -5 "$work/$room.watch"; }
  stop_share
  kill -INT "$watch_pid" 2>/dev/null || true
  wait "$watch_pid" 2>/dev/null || true
  if [ -n "$term_pid" ]; then kill "$term_pid" 2>/dev/null || true; wait "$term_pid" 2>/dev/null || true; fi
}

echo "screen_share_bench: $rounds rounds, $samples flips a latency round; load $(load) at start"
for part in $parts; do
  case "$part" in
    still)
      start_xvfb; damage_display="$xvfb_display"; damage_pid="$xvfb_pid"
      start_xvfb -extension DAMAGE; plain_display="$xvfb_display"; plain_pid="$xvfb_pid"
      for n in $(seq "$rounds"); do
        if [ $((n % 2)) = 1 ]; then
          still_round "$n" "$damage_display" "$damage_pid" damage
          still_round "$n" "$plain_display" "$plain_pid" whole-frames
        else
          still_round "$n" "$plain_display" "$plain_pid" whole-frames
          still_round "$n" "$damage_display" "$damage_pid" damage
        fi
      done
      ;;
    latency)
      start_xvfb; display="$xvfb_display"
      kinds=(quiet scrolling scrolling-motion)
      for n in $(seq "$rounds"); do
        for k in 0 1 2; do latency_round "$n" "${kinds[$(((n - 1 + k) % 3))]}"; done
      done
      ;;
    narrow)
      start_xvfb; display="$xvfb_display"
      kinds=(narrow wide narrow-slow wide-slow)
      for n in $(seq "$rounds"); do
        for k in 0 1 2 3; do latency_round "$n" "${kinds[$(((n - 1 + k) % 4))]}"; done
      done
      ;;
    *) echo "screen_share_bench: unknown part $part (still, latency, narrow)" >&2; exit 2 ;;
  esac
done
