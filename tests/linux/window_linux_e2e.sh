#!/usr/bin/env bash
# The Linux product end to end, with FTDI's own Linux D2XX as its payload
# (the linux preset's test build carries scripts/ftdi-linux-test-library.sh's
# 1.4.24): the window installs it through pkexec, kravo-drivers uninstalls
# and installs it again, and after each install a program built against
# FTDI's ftd2xx.h with `-lftd2xx` and no path runs as a user without an
# account and gets FTDI's version through the real loader.
#
#   window_linux_e2e.sh <app executable> <artifacts dir> <pkexec stand-in> <stand-in dir>
#
# All of it happens on a virtual X server, in a private mount namespace: a
# tmpfs over /usr/local, an overlay over /etc whose upper layer is a tmpfs
# (ldconfig writes /etc/ld.so.cache there, the rule goes to
# /etc/udev/rules.d there; this machine's /etc never changes), and pkexec's
# test double bound over /usr/bin/pkexec, steered through a tmpfs on its
# folder (tests/linux/pkexec_standin.cc).
# 1. Prompt dismissed: the notice, then the failure box saying so; nothing
#    written.
# 2. Prompt approved: the notice, success and version boxes; pkexec was
#    handed the clean shell; the library, its link, the headers and the rule
#    are there, and the program runs as the user.
# 3. kravo-drivers uninstall, then install (as root, no prompt): the same
#    files, and the program runs again.
# Exits 77 (skipped) without root or tools.
set -euo pipefail

app=$1
artifacts=$2
standin=$3
standin_dir=$4
# shellcheck source=tests/e2e/window_lib.sh
source "$(dirname "$0")/../e2e/window_lib.sh"
for tool in cc setpriv /sbin/ldconfig; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/setup.sh installs it)"
done
[[ -e /usr/bin/pkexec ]] || skip "/usr/bin/pkexec is missing (scripts/setup.sh installs the pkexec package)"
enter_xvfb_namespace "$@"

# ---- Inside the private mount namespace from here on. ----
scratch=$(mktemp -d)
mount -t tmpfs -o mode=0700 tmpfs "$scratch"
mkdir "$scratch/upper" "$scratch/work" "$scratch/program"
mount -t overlay overlay -o "lowerdir=/etc,upperdir=$scratch/upper,workdir=$scratch/work" /etc
mount -t tmpfs -o mode=0755 tmpfs /usr/local
mount -t tmpfs -o mode=0755 tmpfs "$standin_dir"
mount --bind "$standin" /usr/bin/pkexec
unset WAYLAND_DISPLAY QT_QPA_PLATFORM
export QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
payload="$(dirname "$app")/../Resources/d2xx"
kravo_drivers="$(dirname "$app")/kravo-drivers"
library=$(cd "$payload" && echo libftd2xx.so.*)
version=${library#libftd2xx.so.}

/usr/libexec/at-spi-bus-launcher --launch-immediately >"$artifacts/linux-at-spi.log" 2>&1 &
atspi=$!
cleanup() {
  stop_app
  kill "$atspi" 2>/dev/null || true
  wait "$atspi" 2>/dev/null || true
}
trap cleanup EXIT

start_app() {
  local scenario=$1
  "$app" >"$artifacts/linux-$scenario-app.log" 2>&1 &
  app_pid=$!
  main_window=
  wait_for "window \"KRAVO USB drivers\"" "$kPatience" find_main_window
}

boxes=()
readonly kNotice="Press OK to install USB drivers. Admin privileges will be required."

fail() {
  echo "FAILED: $*"
  exit 1
}

# A uid that no account has on this machine now.
free_uid() {
  local uid=4242
  while getent passwd "$uid" >/dev/null || getent group "$uid" >/dev/null; do uid=$((uid + 1)); done
  echo "$uid"
}
user=$(free_uid)

# FTDI's ReadMe's own test: a program that includes ftd2xx.h and links
# -lftd2xx from the default paths, nothing else.
cat >"$scratch/program/version.c" <<'C'
#include <stdio.h>
#include "ftd2xx.h"
int main(void) {
  DWORD version = 0;
  FT_STATUS status = FT_GetLibraryVersion(&version);
  printf("status %d version 0x%08x\n", (int)status, (unsigned)version);
  return status == FT_OK ? 0 : 1;
}
C
chmod 755 "$scratch" "$scratch/program"

# Builds the program against what is installed and runs it as the user,
# with no environment but PATH: the loader finds libftd2xx.so.<version>
# through its cache alone.
expect_program_runs() {
  local expected
  # D2XX's form: each part's decimal digits read as hex, 1.4.24 is 0x00010424.
  # shellcheck disable=SC2086 # the version's parts, split on purpose
  expected=$(printf 'status 0 version 0x%08x' "$((0x$(printf '%02d%02d%02d' ${version//./ })))")
  env -i PATH=/usr/bin:/bin cc -o "$scratch/program/version" "$scratch/program/version.c" -lftd2xx ||
    fail "the program does not build against the installed files"
  local got
  got=$(env -i PATH=/usr/bin:/bin setpriv --reuid="$user" --regid="$user" --clear-groups \
    "$scratch/program/version" 2>&1) || fail "the program failed as uid $user: $got"
  [[ $got == "$expected" ]] || fail "the program printed \"$got\", not \"$expected\""
  echo "as uid $user: $got"
}

expect_installed() {
  local name
  cmp "$payload/$library" "/usr/local/lib/$library"
  for name in ftd2xx.h WinTypes.h; do cmp "$payload/$name" "/usr/local/include/$name"; done
  [[ $(readlink /usr/local/lib/libftd2xx.so) == "/usr/local/lib/$library" ]] ||
    fail "the link reads $(readlink /usr/local/lib/libftd2xx.so)"
  [[ -f /etc/udev/rules.d/60-kravo-ftdi.rules ]] || fail "no udev rule"
  /sbin/ldconfig -p | grep -qF "=> /usr/local/lib/$library" ||
    fail "the loader's cache does not name /usr/local/lib/$library"
}

echo "== prompt dismissed"
cat >"$standin_dir/prompt" <<'SH'
#!/bin/sh
echo "Error executing command as another user: Request dismissed" >&2
exit 126
SH
chmod 755 "$standin_dir/prompt"
start_app dismissed
import -window "$main_window" "$artifacts/linux-window.png"
click_install
message_box "$kNotice"
failure_box "cancelled at the administrator prompt; nothing was installed"
answer_boxes linux-dismissed
[[ -z $(find /usr/local -mindepth 1) ]] || fail "a dismissed prompt wrote: $(find /usr/local -mindepth 1)"
[[ ! -e /etc/udev/rules.d/60-kravo-ftdi.rules ]] || fail "a dismissed prompt laid the rule"
stop_app

echo "== prompt approved"
rm -f "$standin_dir/prompt" "$standin_dir/argv"
start_app approved
click_install
message_box "$kNotice"
message_box "USB drivers installed successfully"
message_box "Drivers version: $version"
answer_boxes linux-approved
stop_app
# pkexec was handed the clean shell: env -i, the fixed environment, /bin/sh.
mapfile -d '' handed <"$standin_dir/argv"
[[ ${handed[*]:0:6} == "/usr/bin/pkexec /usr/bin/env -i PATH=/usr/bin:/bin:/usr/sbin:/sbin LC_ALL=C /bin/sh" ]] ||
  fail "pkexec was handed: ${handed[*]:0:6}"
expect_installed
expect_program_runs

echo "== kravo-drivers uninstall, then install"
"$kravo_drivers" uninstall || fail "kravo-drivers uninstall failed"
[[ -z $(find /usr/local -mindepth 2) ]] || fail "uninstall left: $(find /usr/local -mindepth 2)"
[[ ! -e /etc/udev/rules.d/60-kravo-ftdi.rules ]] || fail "uninstall left the rule"
! /sbin/ldconfig -p | grep -qF "/usr/local/lib/libftd2xx" || fail "the loader's cache still names the library"
"$kravo_drivers" install || fail "kravo-drivers install failed"
expect_installed
expect_program_runs
"$kravo_drivers" status
# The doctor on FTDI's own code: the library loads and reports its version,
# the loader finds it by its bare name, D2XX lists the devices (none here),
# and the rule is the install's.
doctor_status=0
"$kravo_drivers" doctor --json >"$scratch/doctor.json" || doctor_status=$?
((doctor_status <= 1)) || fail "kravo-drivers doctor exited $doctor_status"
/usr/bin/python3 - "$scratch/doctor.json" <<'PYTHON' || fail "the doctor's findings differ (above)"
import json, sys
checks = {check["id"]: check for check in json.load(open(sys.argv[1]))["checks"]}
for check in checks.values():
    print(f"{check['status']:4} {check['id']}: {check['summary']}")
wanted = {"files": "ok", "load": "ok", "loader": "ok", "library-version": "ok", "glibc": "ok"}
bad = [f"{id} is {checks[id]['status'] if id in checks else 'missing'}, not {status}"
       for id, status in wanted.items() if checks.get(id, {}).get("status") != status]
if checks.get("udev", {}).get("details", {}).get("state") != "ours":
    bad.append("udev does not find the install's rule")
if checks.get("d2xx-devices", {}).get("status") not in ("ok", "warn"):
    bad.append("d2xx-devices did not run on FTDI's code")
print("\n".join(bad))
sys.exit(1 if bad else 0)
PYTHON
# The rule gone: the doctor's udev hint, pasted (as root it has no sudo),
# lays it again.
rm /etc/udev/rules.d/60-kravo-ftdi.rules
"$kravo_drivers" doctor udev --json >"$scratch/doctor.json" || true
hint=$(/usr/bin/python3 -c 'import json, sys
checks = [c for c in json.load(open(sys.argv[1]))["checks"] if c["id"] == "udev"]
print(checks[0]["hint"] if checks and checks[0]["hint"] else "")' "$scratch/doctor.json")
[[ $hint == *" install --force" ]] || fail "the doctor gives no repair for a missing rule: \"$hint\""
echo "pasting: $hint"
bash -c "$hint" || fail "the udev hint failed"
[[ -f /etc/udev/rules.d/60-kravo-ftdi.rules ]] || fail "the udev hint did not lay the rule again"
echo "Screenshot of the window: $artifacts/linux-window.png"
echo "PASSED"
