# Sourced by scripts that need an X server of their own (the Windows tests'
# Wine desktop, the screen-share benchmark):
#   start_own_xvfb FIRST LAST SCREEN [Xvfb arguments...]
# starts `Xvfb -noreset` on the first free display number from FIRST to LAST
# with the screen size SCREEN (e.g. 1280x720x24), waits until its socket is
# there, and sets xvfb_display (":N") and xvfb_pid. Returns 1 when none of
# those displays could be started.
start_own_xvfb() {
  local first="$1" last="$2" screen="$3" number
  shift 3
  for number in $(seq "$first" "$last"); do
    { [ -e "/tmp/.X$number-lock" ] || [ -e "/tmp/.X11-unix/X$number" ]; } && continue
    Xvfb ":$number" -screen 0 "$screen" -nolisten tcp -noreset "$@" >/dev/null 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 100); do
      [ -e "/tmp/.X11-unix/X$number" ] && break
      kill -0 "$xvfb_pid" 2>/dev/null || break
      sleep 0.05
    done
    if [ -e "/tmp/.X11-unix/X$number" ] && kill -0 "$xvfb_pid" 2>/dev/null; then
      xvfb_display=":$number"
      return 0
    fi
    kill "$xvfb_pid" 2>/dev/null || true
  done
  xvfb_pid=""
  return 1
}
