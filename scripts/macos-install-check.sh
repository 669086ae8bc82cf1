#!/usr/bin/env bash
# macOS only, on a Mac that may be changed for good (a hosted runner, which
# is thrown away afterwards): installs the packages that
# `scripts/macos-package.sh pkg` made into build/dist, as root through
# Installer, and checks what they did. Each stage is one workflow step
# (.github/workflows/ci.yml) and names itself when it fails:
#
#   record     the owner and mode of /usr/local, lib, include and /Applications
#   install    sudo installer -pkg <the package> -target /, and what its postinstall said
#   installed  the installed app's kravo-drivers: status says the drivers are
#              present, the bundled version and whose library; doctor --json
#              has the files, link and load checks ok
#   again      the package once more: its postinstall says the version is already present
#   uninstall  sudo installer -pkg <the uninstaller> -target /
#   removed    the four files and the app are gone, the app's receipt forgotten
#   unchanged  the owner and mode recorded by `record`, unchanged
#
#   scripts/macos-install-check.sh record install installed again uninstall removed unchanged
#
# The packages are the two in $KRAVO_BUILD_DIR/dist (default build/dist):
# KRAVO-USB-drivers-<version>[-standin].pkg and
# KRAVO-USB-drivers-uninstall-<version>[-standin].pkg.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${KRAVO_BUILD_DIR:-build}
state="$build/install-check"
app="/Applications/KRAVO USB drivers.app"
cli="$app/Contents/MacOS/kravo-drivers"
receipt=com.kravo.usb-drivers.pkg
version=1.4.30
installed_paths=(/usr/local/lib/libftd2xx.dylib /usr/local/lib/libftd2xx.1.4.30.dylib
  /usr/local/include/ftd2xx.h /usr/local/include/WinTypes.h)
watched_dirs=(/usr/local /usr/local/lib /usr/local/include /Applications)
log=/var/log/install.log
stage=arguments

die() {
  echo "macos-install-check.sh: $stage: $*" >&2
  exit 1
}

# The one file in build/dist that matches the glob <pattern>.
one_file() {
  local matches=()
  while IFS= read -r -d '' file; do matches+=("$file"); done \
    < <(find "$build/dist" -maxdepth 1 -type f -name "$1" -print0)
  ((${#matches[@]} == 1)) || die "expected one $1 in $build/dist, found ${#matches[@]}"
  echo "${matches[0]}"
}

package() { one_file 'KRAVO-USB-drivers-[0-9]*.pkg'; }
uninstaller() { one_file 'KRAVO-USB-drivers-uninstall-*.pkg'; }

# "owner:group mode" of each watched directory, or "missing".
owners_and_modes() {
  local dir
  for dir in "${watched_dirs[@]}"; do
    if [[ -d $dir ]]; then
      echo "$dir $(stat -f '%Su:%Sg %Lp' "$dir")"
    else
      echo "$dir missing"
    fi
  done
}

# Runs Installer on <package>. What is logged meanwhile, where the
# postinstall's output goes, is kept in $state/<name>.log (read again by
# logged_since) and its postinstall lines shown.
run_installer() {
  local package=$1 name=$2
  mkdir -p "$state"
  local offset
  offset=$(sudo stat -f %z "$log")
  echo "$offset" >"$state/$name.offset"
  echo "sudo installer -pkg $package -target /"
  if ! sudo installer -pkg "$package" -target / -verboseR; then
    logged_since "$name"
    grep -F 'postinstall' "$state/$name.log" >&2 || true
    die "Installer failed on $package (the postinstall's lines, if any, above)"
  fi
  logged_since "$name"
  echo "-- the postinstall, from $log:"
  grep -F 'postinstall' "$state/$name.log" || echo "(no line from the postinstall yet)"
}

# Rereads into $state/<name>.log what $log gained since run_installer <name>
# began.
logged_since() {
  local offset
  offset=$(cat "$state/$1.offset")
  sudo tail -c +"$((offset + 1))" "$log" | tee "$state/$1.log" >/dev/null
}

record() {
  mkdir -p "$state"
  owners_and_modes | tee "$state/before.txt"
  ls -ld "${watched_dirs[@]}" || true
}

install_package() {
  run_installer "$(package)" install
}

installed() {
  [[ -x $cli ]] || die "no $cli after the install"
  local kind=ftdi
  [[ $(package) != *-standin.pkg ]] || kind=stand-in
  local status=0 text json
  text=$("$cli" status) || status=$?
  echo "$text"
  ((status == 0)) || die "kravo-drivers status exited $status, not 0 (drivers present)"
  json=$("$cli" status --json)
  echo "$json"
  local check
  check=$(
    cat <<'PYTHON'
import json, sys
version, kind = sys.argv[1:]
status = json.load(sys.stdin)
problems = []
if status["present"] is not True:
    problems.append("present is not true")
if status["version"] != version:
    problems.append("version is %r, not %r" % (status["version"], version))
if status["payload"] != kind:
    problems.append("payload is %r, not %r" % (status["payload"], kind))
for problem in problems:
    print("status --json:", problem, file=sys.stderr)
sys.exit(1 if problems else 0)
PYTHON
  )
  python3 -c "$check" "$version" "$kind" <<<"$json" ||
    die "kravo-drivers status --json (above) does not describe what was installed"
  if [[ $kind == stand-in ]]; then
    grep -qx "installed library: the installed library is the stand-in, not FTDI's library" <<<"$text" ||
      die "kravo-drivers status does not say that the installed library is the stand-in"
  fi
  # doctor exits 1 when any check fails; these three must pass here.
  json=$("$cli" doctor --json || true)
  echo "$json"
  check=$(
    cat <<'PYTHON'
import json, sys
checks = {check["id"]: check for check in json.load(sys.stdin)["checks"]}
failed = False
for id in ("files", "link", "load"):
    check = checks.get(id, {"status": "absent", "summary": ""})
    print("doctor:", id, check["status"], check["summary"])
    failed = failed or check["status"] != "ok"
sys.exit(1 if failed else 0)
PYTHON
  )
  python3 -c "$check" <<<"$json" ||
    die "kravo-drivers doctor --json: the files, link or load check is not ok (above)"
}

again() {
  run_installer "$(package)" again
  # The log is written by another process; give it a moment to catch up.
  local _
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    grep -qF "$version already present; nothing done" "$state/again.log" && return
    sleep 1
    logged_since again
  done
  cat "$state/again.log"
  die "the second install's postinstall did not say \"$version already present; nothing done\" (Installer's log since the install above)"
}

uninstall() {
  run_installer "$(uninstaller)" uninstall
}

removed() {
  local path left=0
  for path in "${installed_paths[@]}" "$app"; do
    if [[ -e $path || -h $path ]]; then
      echo "still there: $path" >&2
      left=1
    fi
  done
  ((left == 0)) || die "the uninstaller left the paths above"
  if pkgutil --pkg-info "$receipt" >/dev/null 2>&1; then
    pkgutil --pkg-info "$receipt" >&2
    die "the receipt $receipt is still there"
  fi
  echo "the four files and the app are gone; no receipt $receipt"
  echo "receipts left that name kravo (none expected):"
  pkgutil --pkgs | grep -i kravo || true
}

unchanged() {
  [[ -f $state/before.txt ]] || die "nothing recorded; run the record stage first"
  owners_and_modes >"$state/after.txt"
  diff -u "$state/before.txt" "$state/after.txt" ||
    die "the owner or mode of a directory above changed"
  cat "$state/after.txt"
}

(($# > 0)) ||
  die "usage: scripts/macos-install-check.sh record|install|installed|again|uninstall|removed|unchanged ..."
[[ $(uname -s) == Darwin ]] || die "needs macOS (Installer)"
for stage in "$@"; do
  echo "== $stage"
  case $stage in
    record) record ;;
    install) install_package ;;
    installed) installed ;;
    again) again ;;
    uninstall) uninstall ;;
    removed) removed ;;
    unchanged) unchanged ;;
    *) die "unknown stage" ;;
  esac
done
