# shellcheck shell=bash
# shellcheck disable=SC2154 # app and artifacts are the sourcing test's
# The pieces the window's end-to-end tests share: sourced by
# tests/e2e/window_e2e.sh (the macos layout's product) and
# tests/linux/window_linux_e2e.sh (the linux layout's). Each test sets `app`
# and `artifacts` and its own start_app, which sets `app_pid` and waits
# for the main window with find_main_window.

readonly kSkip=77
# This folder, where expect_box.py is.
kE2eDir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
readonly kE2eDir

skip() {
  echo "SKIPPED: $*"
  exit "$kSkip"
}

# How long to wait for something to appear before calling it a hang. A
# readiness bound, not a speed check: a loaded 2-core CI machine can take
# well over 30 s to start Qt with the accessibility bus.
readonly kPatience=90

# True once an X server on `display` takes connections.
x_ready() { xdpyinfo -display "$1" >/dev/null 2>&1; }

# Polls `condition` (a command) every 0.1 s until it succeeds; fails the test
# after `limit` seconds so that a hang shows as a failure, not a stall.
wait_for() {
  local what=$1 limit=$2
  shift 2
  local tries=$((limit * 10))
  until "$@"; do
    if ((--tries <= 0)); then
      echo "FAILED: no $what after ${limit}s"
      exit 1
    fi
    sleep 0.1
  done
}

# Run from the top of a test: without root or tools, skips; otherwise starts
# Xvfb and runs the test again ("$0" "$@", with KRAVO_E2E_INSIDE=1) in a
# D-Bus session of its own and a private mount namespace, and exits with its
# status. Inside that namespace it returns at once.
enter_xvfb_namespace() {
  [[ ${KRAVO_E2E_INSIDE:-} != 1 ]] || return 0
  ((EUID == 0)) || skip "needs root for a private mount namespace (CI runs as root)"
  for tool in Xvfb xdotool import unshare mount dbus-run-session /usr/libexec/at-spi-bus-launcher; do
    command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/setup.sh installs it)"
  done
  /usr/bin/python3 -c 'import pyatspi' 2>/dev/null ||
    skip "python3-pyatspi is not installed (scripts/setup.sh installs it)"
  [[ -x $app ]] || { echo "FAILED: no app at $app"; exit 1; }
  mkdir -p "$artifacts"

  # Xvfb picks a free display and writes its number to fd 3. -noreset: by
  # default the server resets when its last client leaves, and a client that
  # connects during the reset is refused.
  display_file=$(mktemp)
  Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp -noreset 3>"$display_file" 2>"$artifacts/xvfb.log" &
  xvfb=$!
  trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; rm -f "$display_file"' EXIT
  wait_for "Xvfb display" "$kPatience" test -s "$display_file"
  display=":$(head -n1 "$display_file")"
  # The number can come before the server takes connections; the app must
  # not be the first to try.
  wait_for "connection to Xvfb on $display" "$kPatience" x_ready "$display"

  status=0
  KRAVO_E2E_INSIDE=1 DISPLAY="$display" \
    dbus-run-session -- unshare --mount --propagation private bash "$0" "$@" || status=$?
  exit "$status"
}

# Stops the app, if it runs.
app_pid=
main_window=
stop_app() {
  if [[ -n $app_pid ]]; then
    kill "$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
    app_pid=
  fi
}

find_main_window() {
  main_window=$(xdotool search --onlyvisible --pid "$app_pid" --name '^KRAVO USB drivers$' \
    2>/dev/null | head -n1)
  [[ -n $main_window ]]
}

# The app's visible top-level windows, by _NET_WM_PID (an empty name also
# matches the root window, which has no pid).
app_windows() {
  local window
  for window in $(xdotool search --onlyvisible --name '' 2>/dev/null); do
    [[ $(xdotool getwindowpid "$window" 2>/dev/null) == "$app_pid" ]] && echo "$window"
  done
  return 0
}

# The app's visible window other than the main window, if any.
box=
find_box() {
  box=$(app_windows | grep -vx "$main_window" | head -n1 || true)
  [[ -n $box ]]
}
box_gone() { ! app_windows | grep -x "$1" >/dev/null; }

# Clicks the centre of "Install USB Drivers" (8, 8, 220 x 45).
click_install() { xdotool mousemove --window "$main_window" 118 30 click 1; }

# A titleless box as it is heard: named by its message, no description.
message_box() { boxes+=("$1" "" "$1"); }
# A titled box: named by its title, the message as its description.
titled_box() { boxes+=("$1" "$2" "$2"); }
# The failure box: titled "Error", "Error" as its message, and below it the
# reason and the doctor command beside the app, which are also its
# description.
failure_box() {
  local here_dir informative
  here_dir=$(dirname "$app")
  informative="$1"$'\n'"For the cause and its fix, run in Terminal:"$'\n'"'$here_dir/kravo-drivers' doctor"
  boxes+=("Error" "$informative" "Error"$'\n--\n'"$informative")
}

# Answers the boxes queued in `boxes` in turn: reads each through the
# accessibility tree and checks it, keeps a screenshot and presses Return.
answer_boxes() {
  local scenario=$1 count=$((${#boxes[@]} / 3)) i answered
  for ((i = 1; i <= count; i++)); do
    wait_for "box $i of $count ($scenario)" 60 find_box
    local at=$(((i - 1) * 3))
    /usr/bin/python3 "$kE2eDir/expect_box.py" "$app_pid" "$kPatience" \
      "${boxes[at]}" "${boxes[at + 1]}" "${boxes[at + 2]}" || {
      echo "FAILED: box $i of $count ($scenario) reads differently"
      exit 1
    }
    import -window "$box" "$artifacts/$scenario-box-$i.png"
    xdotool windowfocus --sync "$box" key Return
    answered=$box
    wait_for "box $i closing ($scenario)" "$kPatience" box_gone "$answered"
  done
  # Nothing more comes up. Boxes follow one another at once, so a second's
  # grace is ample; this can miss a late box but never fails a good run.
  local tries=10
  while ((tries-- > 0)); do
    if find_box; then
      echo "FAILED: box $((count + 1)) in $scenario, where $count were expected"
      exit 1
    fi
    sleep 0.1
  done
  boxes=()
}
