#!/usr/bin/env bash
# Runs a command inside a private network namespace of its own, with a Janus
# media server (HTTP API and VideoRoom plugin only) started from the
# project's own configuration, and stops Janus at the end.
#
#   scripts/janus-netns.sh [--no-janus] [--servers N] [--turn] [--token-secret S]
#                          -- COMMAND [ARGS...]
#
# The namespace has the loopback interface and one veth pair (vexa0, vexa1),
# both inside it: vexa0 carries 127.0.0.2, the only address the ICE agents
# gather (libnice skips loopback interfaces). IPv6 is off and there is no
# route out, so no packet can leave the namespace. Janus listens on
# 127.0.0.1 only, on a free port, with no STUN, TURN, UPnP or TCP candidates.
# --servers N (1 to 3) starts N servers, each with its own port and RTP port
# range (a cascade of an origin and edges). --turn starts a TURN server
# (Debian's coturn) on 127.0.0.2 with a user and credential made for the run.
#
# The command sees:
#   VEXA_JANUS_URL   the HTTP API address, e.g. http://127.0.0.1:18088/janus
#   VEXA_JANUS_URL_2, VEXA_JANUS_URL_3   those of the second and third server
#   VEXA_JANUS_CTL   "$VEXA_JANUS_CTL start|stop|kill|restart [--token-secret S]"
#                    controls the server (same port and configuration),
#                    "pause|resume" stops and continues it (SIGSTOP, SIGCONT);
#                    "$VEXA_JANUS_CTL token" prints a valid token for the
#                    secret in force. "$VEXA_JANUS_CTL shape KBIT [MS]"
#                    narrows the namespace's link for UDP (the media) to
#                    KBIT kbit/s with a queue of MS ms (default 400; what
#                    does not fit is dropped), "unshape" widens it again. The shaper sits on
#                    the loopback interface: both ends of every connection
#                    here are local addresses, so their packets pass there
#                    and never cross the veth pair.
#                    VEXA_JANUS_SCRIPT is this script, for programs that
#                    start it without a shell ("ctl" first).
#                    "$VEXA_JANUS_CTL --server N ..." controls server N.
#   VEXA_TURN_URL    (--turn) e.g. turn:127.0.0.2:3478?transport=udp
#   VEXA_TURN_CREDENTIALS  (--turn) a file: the user name on its first line,
#                    the credential on its second
#   VEXA_NETNS=1     it runs inside the private namespace
#   VEXA_ADMIN_KEY   the VideoRoom's admin_key: only holders create rooms
#                    (VEXA_ADMIN_KEY_FILE: the same in a file); set
#                    VEXA_JANUS_ADMIN_KEY to choose it, else it is random
#
# Exit status: the command's, or 77 (skip) when no private namespace can be
# made (neither as root nor in an unprivileged user namespace), 1 when Janus
# is missing or does not start.
set -euo pipefail
self="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/$(basename "${BASH_SOURCE[0]}")"
readonly skip_status=77

janus_bin="${VEXA_JANUS_BIN:-$(command -v janus || true)}"
janus_lib="${VEXA_JANUS_LIB:-}"
if [ -z "$janus_lib" ]; then
  for d in /usr/lib/*/janus /usr/lib/janus /usr/local/lib/janus; do
    [ -f "$d/plugins/libjanus_videoroom.so" ] && janus_lib="$d" && break
  done
fi

# --- control of a Janus instance; state in $VEXA_JANUS_DIR ---------------
write_config() {  # $1: dir, $2: port, $3: token secret (may be empty), $4: RTP range
  local dir="$1" port="$2" secret="$3" rtp_range="$4"
  mkdir -p "$dir/conf" "$dir/plugins" "$dir/transports" "$dir/none"
  ln -sf "$janus_lib/plugins/libjanus_videoroom.so" "$dir/plugins/"
  ln -sf "$janus_lib/transports/libjanus_http.so" "$dir/transports/"
  local token=""
  if [ -n "$secret" ]; then
    token="token_auth = true
	token_auth_secret = \"$secret\""
  fi
  cat >"$dir/conf/janus.jcfg" <<EOF
general: {
	configs_folder = "$dir/conf"
	plugins_folder = "$dir/plugins"
	transports_folder = "$dir/transports"
	events_folder = "$dir/none"
	loggers_folder = "$dir/none"
	debug_level = ${VEXA_JANUS_DEBUG:-3}
	session_timeout = 30
	server_name = "vexa-test"
	$token
}
media: {
	rtp_port_range = "$rtp_range"
}
nat: {
	nice_debug = false
	ice_enforce_list = "vexa0"
	ignore_mdns = true
}
plugins: {
}
transports: {
}
events: {
	broadcast = false
}
EOF
  cat >"$dir/conf/janus.transport.http.jcfg" <<EOF
general: {
	json = "compact"
	base_path = "/janus"
	http = true
	port = $port
	ip = "127.0.0.1"
	https = false
}
admin: {
	admin_http = false
	admin_https = false
}
EOF
  # Rooms are named by text; a publisher creates its room when it is missing.
  # Only holders of the admin key create rooms.
  cat >"$dir/conf/janus.plugin.videoroom.jcfg" <<EOF
general: {
	string_ids = true
	admin_key = "$VEXA_ADMIN_KEY"
}
EOF
}

port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

janus_start() {  # [--token-secret S]
  local secret=""
  if [ "${1:-}" = "--token-secret" ]; then secret="$2"; fi
  printf '%s' "$secret" >"$VEXA_JANUS_DIR/secret"
  local dir="$VEXA_JANUS_DIR" port
  port="$(cat "$dir/port")"
  write_config "$dir" "$port" "$secret" "$(cat "$dir/rtp_range")"
  "$janus_bin" -C "$dir/conf/janus.jcfg" -F "$dir/conf" -o -N -L "$dir/janus.log" \
    </dev/null >/dev/null 2>&1 &
  echo $! >"$dir/pid"
  for _ in $(seq 1 100); do
    if curl -s --max-time 1 -o /dev/null "http://127.0.0.1:$port/janus/info"; then return 0; fi
    if ! kill -0 "$(cat "$dir/pid")" 2>/dev/null; then break; fi
    sleep 0.1
  done
  echo "janus-netns: Janus did not start; its log:" >&2
  cat "$dir/janus.log" >&2 || true
  return 1
}

janus_stop() {  # $1: signal
  local dir="$VEXA_JANUS_DIR" pid
  [ -f "$dir/pid" ] || return 0
  pid="$(cat "$dir/pid")"
  rm -f "$dir/pid"
  kill "-$1" "$pid" 2>/dev/null || return 0
  kill -CONT "$pid" 2>/dev/null || true  # a paused server must run to end
  for _ in $(seq 1 50); do
    kill -0 "$pid" 2>/dev/null || { wait "$pid" 2>/dev/null || true; return 0; }
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
}

if [ "${1:-}" = "ctl" ]; then
  shift
  : "${VEXA_JANUS_DIR:?not inside janus-netns.sh}"
  if [ "${1:-}" = "--server" ]; then
    case "${2:-}" in
      1) ;;
      2|3) VEXA_JANUS_DIR="$VEXA_JANUS_DIR/server-$2" ;;
      *) echo "janus-netns ctl: --server 1, 2 or 3" >&2; exit 2 ;;
    esac
    [ -f "$VEXA_JANUS_DIR/port" ] || { echo "janus-netns ctl: server $2 was not asked for" >&2; exit 2; }
    shift 2
  fi
  case "${1:-}" in
    start) shift; janus_start "$@" ;;
    stop) janus_stop TERM ;;
    kill) janus_stop KILL ;;
    restart) shift; janus_stop TERM; janus_start "$@" ;;
    pause) kill -STOP "$(cat "$VEXA_JANUS_DIR/pid")" ;;
    resume) kill -CONT "$(cat "$VEXA_JANUS_DIR/pid")" ;;
    token)
      # Janus's signed token: expiry,realm,plugins:base64(HMAC-SHA1(secret, that text)).
      secret="$(cat "$VEXA_JANUS_DIR/secret" 2>/dev/null || true)"
      data="$(( $(date +%s) + 3600 )),janus,janus.plugin.videoroom"
      printf '%s:%s\n' "$data" "$(printf '%s' "$data" | openssl dgst -sha1 -hmac "$secret" -binary | base64)"
      ;;
    shape)
      # UDP (the media: RTP, RTCP, ICE) through a token bucket with the rate,
      # a burst of a few packets and a queue of the given length in time;
      # TCP (the server's HTTP API) passes as before. An htb root only sorts
      # the packets into the two classes (a u32 filter on the IP protocol).
      [[ "${2:-}" =~ ^[0-9]+$ ]] && [[ "${3:-400}" =~ ^[0-9]+$ ]] ||
        { echo "janus-netns ctl shape: KBIT [MS] in whole numbers" >&2; exit 2; }
      tc qdisc del dev lo root 2>/dev/null || true
      tc qdisc add dev lo root handle 1: htb default 10
      tc class add dev lo parent 1: classid 1:10 htb rate 10gbit quantum 1514
      tc class add dev lo parent 1: classid 1:20 htb rate 10gbit quantum 1514
      tc qdisc add dev lo parent 1:20 handle 20: tbf rate "${2}kbit" burst 16kb latency "${3:-400}ms"
      tc filter add dev lo parent 1: protocol ip prio 1 u32 match ip protocol 17 0xff flowid 1:20
      ;;
    unshape) tc qdisc del dev lo root 2>/dev/null || true ;;
    *) echo "janus-netns ctl: start|stop|kill|restart|pause|resume|token|shape|unshape" >&2; exit 2 ;;
  esac
  exit 0
fi

# --- inside the namespace -------------------------------------------------
if [ "${1:-}" = "inner" ]; then
  shift
  with_janus="$1" secret="$2" servers="$3" turn="$4"; shift 4
  ip link set lo up
  if ! ip link add vexa0 type veth peer name vexa1; then
    echo "janus-netns: SKIP: cannot create a veth pair in the namespace (no veth support?)" >&2
    exit "$skip_status"
  fi
  # No IPv6 addresses to gather (a kernel without IPv6 has none anyway).
  if [ -d /proc/sys/net/ipv6 ]; then
    sysctl -q -w net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1 >/dev/null
    sysctl -q -w net.ipv6.conf.vexa0.disable_ipv6=1 net.ipv6.conf.vexa1.disable_ipv6=1 >/dev/null
  fi
  ip addr add 127.0.0.2/32 dev vexa0
  ip link set vexa0 up
  ip link set vexa1 up

  # Nothing may leave: only our interfaces, no route beyond them.
  links="$(ip -o link show | awk -F': ' '{print $2}' | sed 's/@.*//' | sort | tr '\n' ' ')"
  if [ "$links" != "lo vexa0 vexa1 " ]; then
    echo "janus-netns: unexpected interfaces in the namespace: $links" >&2; exit 1
  fi
  # Every route of every table must lead to a loopback address (127.0.0.0/8,
  # where 127.0.0.2 lives too); a default route or any other destination, in
  # IPv4 or IPv6, is a way out.
  routes_out="$( { ip -4 route show table all; ip -6 route show table all 2>/dev/null || true; } |
    awk '{ dest = $1 ~ /^(local|broadcast|unicast|multicast|anycast|unreachable|blackhole|prohibit|throw|nat)$/ ? $2 : $1
           if (dest !~ /^127\./) print }')"
  if [ -n "$routes_out" ]; then
    echo "janus-netns: the namespace has a route out: $routes_out" >&2; exit 1
  fi

  base_dir="$(mktemp -d /tmp/vexa-janus.XXXXXX)"
  export VEXA_NETNS=1
  export VEXA_JANUS_CTL="$self ctl" VEXA_JANUS_SCRIPT="$self"
  # The VideoRoom's room-creation key: VEXA_JANUS_ADMIN_KEY when set, else a
  # fresh one per run; the command finds it in VEXA_ADMIN_KEY (where
  # vexa-share reads it) and in the file VEXA_ADMIN_KEY_FILE.
  VEXA_ADMIN_KEY="${VEXA_JANUS_ADMIN_KEY:-$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')}"
  printf '%s\n' "$VEXA_ADMIN_KEY" >"$base_dir/admin_key"
  export VEXA_ADMIN_KEY VEXA_ADMIN_KEY_FILE="$base_dir/admin_key"
  turn_pid=""
  server_dir() { if [ "$1" -gt 1 ]; then echo "$base_dir/server-$1"; else echo "$base_dir"; fi; }
  cleanup() {
    for n in $(seq "$servers" -1 1); do VEXA_JANUS_DIR="$(server_dir "$n")" janus_stop TERM; done
    if [ -n "$turn_pid" ]; then kill -TERM "$turn_pid" 2>/dev/null || true; wait "$turn_pid" 2>/dev/null || true; fi
    rm -rf "$base_dir"
  }
  trap cleanup EXIT
  # Server n: its own folder, the next free port from 18088, and RTP ports
  # 20000-20999, 21000-21999 or 22000-22999.
  port=18088
  for n in $(seq 1 "$servers"); do
    VEXA_JANUS_DIR="$(server_dir "$n")"
    export VEXA_JANUS_DIR
    mkdir -p "$VEXA_JANUS_DIR"
    while ! port_free "$port"; do port=$((port + 1)); done
    echo "$port" >"$VEXA_JANUS_DIR/port"
    echo "$((19000 + n * 1000))-$((19999 + n * 1000))" >"$VEXA_JANUS_DIR/rtp_range"
    if [ "$n" -eq 1 ]; then
      export VEXA_JANUS_URL="http://127.0.0.1:$port/janus"
    else
      export "VEXA_JANUS_URL_$n=http://127.0.0.1:$port/janus"
    fi
    if [ "$with_janus" = 1 ]; then
      if [ -n "$secret" ]; then janus_start --token-secret "$secret"; else janus_start; fi
    fi
    port=$((port + 1))
  done
  export VEXA_JANUS_DIR="$base_dir"
  if [ "$turn" = 1 ]; then
    # The user and the credential live in files only, never on a command line.
    turn_dir="$base_dir/turn"
    mkdir -p "$turn_dir"
    chmod 700 "$turn_dir"
    user="vexa$(openssl rand -hex 4)"
    credential="$(openssl rand -hex 16)"
    printf '%s\n%s\n' "$user" "$credential" >"$turn_dir/credentials"
    cat >"$turn_dir/turnserver.conf" <<EOF
listening-ip=127.0.0.2
relay-ip=127.0.0.2
listening-port=3478
min-port=23000
max-port=23999
realm=vexa-test
lt-cred-mech
user=$user:$credential
fingerprint
allow-loopback-peers
no-tls
no-dtls
no-tcp-relay
no-cli
userdb=$turn_dir/turndb
pidfile=$turn_dir/turnserver.pid
log-file=$turn_dir/turnserver.log
simple-log
EOF
    turnserver -c "$turn_dir/turnserver.conf" </dev/null >/dev/null 2>&1 &
    turn_pid=$!
    # Up once it answers a STUN binding request on its port.
    for _ in $(seq 1 100); do
      if ! kill -0 "$turn_pid" 2>/dev/null; then
        echo "janus-netns: the TURN server did not start; its log:" >&2
        cat "$turn_dir"/turnserver*.log >&2 2>/dev/null || true
        exit 1
      fi
      if ss -Hlun 2>/dev/null | grep -q '127.0.0.2:3478'; then break; fi
      sleep 0.1
    done
    export VEXA_TURN_URL="turn:127.0.0.2:3478?transport=udp"
    export VEXA_TURN_CREDENTIALS="$turn_dir/credentials"
  fi
  set +e
  "$@"
  status=$?
  set -e
  if [ "$status" -ne 0 ] && [ -f "$VEXA_JANUS_DIR/janus.log" ] && [ -n "${VEXA_JANUS_SHOW_LOG:-}" ]; then
    cat "$VEXA_JANUS_DIR/janus.log" >&2
  fi
  exit "$status"
fi

# --- outside: make the namespace ------------------------------------------
with_janus=1 secret="" servers=1 turn=0
while [ $# -gt 0 ]; do
  case "$1" in
    --no-janus) with_janus=0; shift ;;
    --servers)
      case "${2:-}" in 1|2|3) servers="$2" ;; *) echo "$0: --servers 1, 2 or 3" >&2; exit 2 ;; esac
      shift 2 ;;
    --turn) turn=1; shift ;;
    --token-secret) secret="$2"; shift 2 ;;
    --) shift; break ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || { echo "usage: $0 [--no-janus] [--servers N] [--turn] [--token-secret S] -- COMMAND..." >&2; exit 2; }

# A missing server is a broken set-up (scripts/setup.sh installs it), not a
# reason to skip.
if [ "$turn" = 1 ] && ! command -v turnserver >/dev/null; then
  echo "janus-netns: the TURN server (Debian package coturn) is not installed: run scripts/setup.sh" >&2
  exit 1
fi
if [ "$with_janus" = 1 ] && { [ -z "$janus_bin" ] || [ -z "$janus_lib" ]; }; then
  echo "janus-netns: Janus (Debian package janus, with its VideoRoom plugin and HTTP" \
       "transport) is not installed: run scripts/setup.sh" >&2
  exit 1
fi
# Root makes a network namespace directly; anyone else inside a user
# namespace of their own, where the kernel allows unprivileged ones.
unshare_args=(-n)
[ "$(id -u)" -ne 0 ] && unshare_args=(-r -n)
if ! why="$(unshare "${unshare_args[@]}" true 2>&1)"; then
  echo "janus-netns: SKIP: cannot create a private network namespace (unshare ${unshare_args[*]}:" \
       "${why:-refused}); the WebRTC tests run only inside one, so that no packet leaves the" \
       "machine" >&2
  exit "$skip_status"
fi
exec unshare "${unshare_args[@]}" -- "$self" inner "$with_janus" "$secret" "$servers" "$turn" "$@"
