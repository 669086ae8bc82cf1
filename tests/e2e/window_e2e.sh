#!/usr/bin/env bash
# The assembled app in a real window, driven the way a user drives it: on a
# virtual X server (Xvfb), inside a private mount namespace with an empty
# tmpfs over /usr/local, so nothing is written to this machine.
#
#   window_e2e.sh <app executable> <artifacts dir>
#
# 1. Prompt cancelled (OSASCRIPT_PROMPT=/bin/false): the notice, then the
#    failure box ("Error", the reason, the doctor command); nothing written.
# 2. Prompt approved (/bin/true): the notice, success and version boxes; the
#    driver files are installed. A second click shows the two presence boxes
#    and rewrites nothing.
# 3. A directory at include/ftd2xx.h: after the prompt, the failure box with
#    the reason `kravo-drivers install` gives for the same state.
# 4. /usr/local/lib a link, and /usr/local another user's (a uid with no
#    account) with the library link missing: the notice, then the same
#    failure box with the refusal, no prompt, nothing changed.
# 5. A copy of the app in a folder whose name holds a line feed: the notice,
#    then the "Error" box with the path message; nothing written.
# Each box is read the way a screen reader reads it, through the AT-SPI
# accessibility tree (name, description and message), compared with the
# expected dialogue, and answered with Return. The app runs on the xcb
# platform with its accessibility bridge on, in a D-Bus session of its own.
# Screenshots of the window and of each box go to the artifacts dir. Exits 77
# (skipped) without root or tools.
set -euo pipefail

app=$1
artifacts=$2
# shellcheck source=tests/e2e/window_lib.sh
source "$(dirname "$0")/window_lib.sh"
enter_xvfb_namespace "$@"

# ---- Inside the private mount namespace from here on. ----
mount -t tmpfs -o mode=0755 tmpfs /usr/local
unset WAYLAND_DISPLAY QT_QPA_PLATFORM
export QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
payload="$(dirname "$app")/../Resources/d2xx"

# The accessibility bus, started by hand; it starts the registry daemon.
/usr/libexec/at-spi-bus-launcher --launch-immediately >"$artifacts/at-spi.log" 2>&1 &
atspi=$!
odd_parent=
# A prompt that approves and leaves a mark, to tell whether it was asked.
prompt_dir=$(mktemp -d)
prompt="$prompt_dir/prompt"
# shellcheck disable=SC2016 # $0 is the prompt's own, expanded when it runs
printf '#!/bin/sh\n: > "$0.asked"\n' >"$prompt"
chmod 755 "$prompt"
cleanup() {
  stop_app
  kill "$atspi" 2>/dev/null || true
  wait "$atspi" 2>/dev/null || true
  if [[ -n $odd_parent ]]; then rm -rf "$odd_parent"; fi
  rm -rf "$prompt_dir"
}
trap cleanup EXIT

# Starts the app with `prompt` standing in for the administrator prompt and
# waits for its window.
start_app() {
  local prompt=$1 scenario=$2
  OSASCRIPT_PROMPT=$prompt "$app" >"$artifacts/$scenario-app.log" 2>&1 &
  app_pid=$!
  main_window=
  wait_for "window \"KRAVO USB drivers\"" "$kPatience" find_main_window
}

boxes=()
readonly kNotice="Press OK to install USB drivers. Admin privileges will be required."

# Each path below /usr/local with its inode, owner and modification time.
snapshot() { find /usr/local -exec stat -c '%n %i %u %y' {} + | sort; }

# An empty /usr/local, root's, 0755.
fresh_usr_local() {
  umount /usr/local
  mount -t tmpfs -o mode=0755 tmpfs /usr/local
}

# A uid that no account has on this machine now.
free_uid() {
  local uid=4242
  while getent passwd "$uid" >/dev/null; do uid=$((uid + 1)); done
  echo "$uid"
}

asked() { [[ -e $prompt.asked ]]; }

expect_installed() {
  local name
  cmp "$payload/libftd2xx.1.4.30.dylib" /usr/local/lib/libftd2xx.1.4.30.dylib
  for name in ftd2xx.h WinTypes.h; do cmp "$payload/$name" "/usr/local/include/$name"; done
  [[ $(readlink /usr/local/lib/libftd2xx.dylib) == /usr/local/lib/libftd2xx.1.4.30.dylib ]] ||
    { echo "FAILED: link reads $(readlink /usr/local/lib/libftd2xx.dylib)"; exit 1; }
}

echo "== prompt cancelled"
start_app /bin/false cancel
import -window "$main_window" "$artifacts/e2e-window.png"
click_install
message_box "$kNotice"
failure_box "cancelled at the administrator prompt; nothing was installed"
answer_boxes cancel
if [[ -n $(find /usr/local -mindepth 1) ]]; then
  echo "FAILED: a cancelled prompt wrote:"; find /usr/local -mindepth 1; exit 1
fi
# The runner's "User canceled" is read by the app, not passed on: the box
# above says it.
stop_app

echo "== prompt approved"
start_app /bin/true install
click_install
message_box "$kNotice"
message_box "USB drivers installed successfully"
message_box "Drivers version: 1.4.30"
answer_boxes install
expect_installed
before=$(snapshot)

echo "== clicked again"
click_install
message_box "USB drivers are already installed"
message_box "Drivers version: 1.4.30"
answer_boxes again
[[ $(snapshot) == "$before" ]] || { echo "FAILED: the second click changed /usr/local"; exit 1; }
stop_app

echo "== a directory at include/ftd2xx.h: the reason kravo-drivers install gives"
# kravo-drivers (as root, no prompt) on the same state: the script's own
# "kravo: " line, otherwise the last line before its own.
fresh_usr_local
mkdir -p /usr/local/include/ftd2xx.h
cli_status=0
cli_err=$("$(dirname "$app")/kravo-drivers" install 2>&1 >/dev/null) || cli_status=$?
[[ $cli_status == 1 ]] || { echo "FAILED: kravo-drivers install exited $cli_status: $cli_err"; exit 1; }
reason=$(grep '^kravo: ' <<<"$cli_err" | tail -n1 || true)
if [[ -n $reason ]]; then
  reason=${reason#kravo: }
else
  reason=$(grep -v '^kravo-drivers: ' <<<"$cli_err" | tail -n1 || true)
fi
[[ -n $reason ]] || { echo "FAILED: kravo-drivers install gave no reason: $cli_err"; exit 1; }
echo "kravo-drivers install: $reason"
fresh_usr_local
mkdir -p /usr/local/include/ftd2xx.h
start_app "$prompt" header-directory
click_install
message_box "$kNotice"
failure_box "$reason"
answer_boxes header-directory
asked || { echo "FAILED: the install ran without the prompt"; exit 1; }
[[ -d /usr/local/include/ftd2xx.h ]] || { echo "FAILED: the directory at ftd2xx.h was replaced"; exit 1; }

echo "== refused before the prompt: /usr/local/lib is a link"
fresh_usr_local
mkdir /usr/local/elsewhere
ln -s /usr/local/elsewhere /usr/local/lib
before=$(snapshot)
rm -f "$prompt.asked"
click_install
message_box "$kNotice"
failure_box "/usr/local/lib is not a real directory; nothing was installed"
answer_boxes linked-lib
! asked || { echo "FAILED: the prompt was asked for a linked /usr/local/lib"; exit 1; }
[[ $(snapshot) == "$before" ]] || { echo "FAILED: a refused install changed /usr/local"; exit 1; }

echo "== refused before the prompt: /usr/local another user's, the library link missing"
fresh_usr_local
mkdir /usr/local/lib /usr/local/include
cp "$payload/libftd2xx.1.4.30.dylib" /usr/local/lib/
cp "$payload/ftd2xx.h" "$payload/WinTypes.h" /usr/local/include/
owner=$(free_uid)
chown "$owner" /usr/local
before=$(snapshot)
rm -f "$prompt.asked"
click_install
message_box "$kNotice"
failure_box "/usr/local is not a directory that only root can change; nothing was installed"
answer_boxes others-prefix
! asked || { echo "FAILED: the prompt was asked for a /usr/local of uid $owner"; exit 1; }
[[ $(snapshot) == "$before" ]] || { echo "FAILED: a refused install changed /usr/local"; exit 1; }
stop_app

echo "== app in a folder with a line feed in its name"
fresh_usr_local
odd_parent=$(mktemp -d)
odd_folder="$odd_parent/Apps"$'\n'"x"
mkdir "$odd_folder"
bundle=$(cd "$(dirname "$app")/../.." && pwd)
cp -a "$bundle" "$odd_folder/"
app="$odd_folder/$(basename "$bundle")/Contents/MacOS/$(basename "$app")"
start_app /bin/true odd-folder
click_install
message_box "$kNotice"
titled_box "Error" "Invalid characters in path"$'\n'"[$(dirname "$(dirname "$app")")/Resources]."
answer_boxes odd-folder
if [[ -n $(find /usr/local -mindepth 1) ]]; then
  echo "FAILED: the app in an odd folder wrote:"; find /usr/local -mindepth 1; exit 1
fi
stop_app

echo "Screenshot of the window: $artifacts/e2e-window.png"
echo "PASSED"
