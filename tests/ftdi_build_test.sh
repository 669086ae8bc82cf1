#!/usr/bin/env bash
# A build that carries the stand-in says so, and a build with FTDI's files
# does not. FTDI's files are FTDI's own D2XX 1.4.24 for Linux and FTDI's
# headers, as scripts/ftdi-linux-test-library.sh fetches (never committed),
# pins and keeps them: given the payload's names here, and a second build
# configured with KRAVO_D2XX_DIR pointing at them. Both builds' kravo-drivers
# then install and report in a private mount namespace with a tmpfs over
# /usr/local.
# FTDI's 1.4.24 under the 1.4.30 name makes the doctor's library-version
# check warn, and the test expects that.
#
#   tests/ftdi_build_test.sh <source dir> <stand-in app> <work dir> <cmake>
#
# Needs root (the namespace); without it, or when FTDI's library cannot be
# fetched, it skips with the reason (exit status 77), except under CI=true,
# where it fails.
set -euo pipefail

source_dir=$1
standin_app=$2
work=$3
cmake=$4
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
skip() {
  [[ ${CI:-} != true ]] || fail "CI=true, but: $*"
  echo "[  SKIPPED ] ftdi_build_test: $*"
  exit 77
}

[[ $(id -u) == 0 ]] || skip "needs root for a private mount namespace (CI runs as root)"
mkdir -p "$work"
ftdi=$("$source_dir/scripts/ftdi-linux-test-library.sh") ||
  skip "scripts/ftdi-linux-test-library.sh could not make FTDI's library (above)"

# FTDI's files under the payload's names.
d2xx="$work/d2xx"
rm -rf "$d2xx"
mkdir -p "$d2xx"
cp "$ftdi/ftd2xx.h" "$ftdi/WinTypes.h" "$d2xx/"
cp "$ftdi/libftd2xx.so.1.4.24" "$d2xx/libftd2xx.1.4.30.dylib"

# The second build: kravo-drivers and the bundle's payload, nothing else, in
# the macos layout that the stand-in build beside it has.
ftdi_build="$work/build"
log="$work/build.log"
if ! { "$cmake" -S "$source_dir" -B "$ftdi_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKRAVO_DRIVER_LAYOUT=macos -DKRAVO_WERROR=ON -DKRAVO_D2XX_DIR="$d2xx" -DBUILD_TESTING=OFF -DKRAVO_BUILD_UI=OFF \
  -DKRAVO_BENCH=OFF && "$cmake" --build "$ftdi_build"; } >"$log" 2>&1; then
  cat "$log"
  fail "the build with FTDI's files failed (above)"
fi

# A release configuration never falls back to the stand-in.
refused="$work/refused"
rm -rf "$refused"
if "$cmake" -S "$source_dir" -B "$refused" -G Ninja -DKRAVO_DRIVER_LAYOUT=macos -DKRAVO_REQUIRE_FTDI=ON -DBUILD_TESTING=OFF \
  -DKRAVO_BUILD_UI=OFF -DKRAVO_BENCH=OFF >"$log" 2>&1; then
  fail "KRAVO_REQUIRE_FTDI=ON configured without KRAVO_D2XX_DIR"
fi
grep -q "must carry FTDI's files" "$log" || {
  cat "$log"
  fail "KRAVO_REQUIRE_FTDI=ON failed for another reason (above)"
}
rm -rf "$refused"
echo "ok: a release configuration without FTDI's files is refused"

# Copies that the user the doctor's load check runs as can reach, whatever
# folder the build sits in.
apps=$(mktemp -d)
trap 'rm -rf "$apps"' EXIT
chmod 755 "$apps"
cp -R "$standin_app" "$apps/standin.app"
cp -R "$ftdi_build/KRAVO USB drivers.app" "$apps/ftdi.app"

unshare --mount --propagation private bash -s -- "$apps" "$d2xx" <<'NAMESPACE'
set -euo pipefail
apps=$1
d2xx=$2
mount -t tmpfs -o mode=0755 tmpfs /usr/local
standin="$apps/standin.app/Contents/MacOS/kravo-drivers"
ftdi="$apps/ftdi.app/Contents/MacOS/kravo-drivers"
carries="this app carries a stand-in payload, not FTDI's library"
installed="the installed library is the stand-in, not FTDI's library"
failures=0
check() {  # check <description> <command>...
  local description=$1
  shift
  if "$@"; then
    echo "ok: $description"
  else
    echo "FAILED: $description" >&2
    failures=$((failures + 1))
  fi
}
has() { [[ $1 == *"$2"* ]]; }
lacks() { [[ $1 != *"$2"* ]]; }
doctor_check() {  # doctor_check <doctor --json output> <id>: "<status>: <summary>"
  python3 -c 'import json, sys
check = next(c for c in json.loads(sys.argv[1])["checks"] if c["id"] == sys.argv[2])
print(check["status"] + ": " + check["summary"])' "$1" "$2"
}

"$standin" install --force >/dev/null
status=$("$standin" status || true)
echo "$status"
check "a stand-in build says what it carries" has "$status" "payload: $carries"
check "and that the installed library is its stand-in" has "$status" "installed library: $installed"
check "status --json names the stand-in" has "$("$standin" status --json || true)" '"payload":"stand-in"'
doctor=$("$standin" doctor || true)
check "the doctor says both" has "$doctor" "[warn] payload: $carries; $installed"

status=$("$ftdi" status || true)
check "an FTDI build does not call itself a stand-in" lacks "$status" "stand-in"
check "status --json names FTDI" has "$("$ftdi" status --json || true)" '"payload":"ftdi"'

check "the FTDI build installs FTDI's library" "$ftdi" install --force
check "byte for byte" cmp -s /usr/local/lib/libftd2xx.1.4.30.dylib "$d2xx/libftd2xx.1.4.30.dylib"
status=$("$ftdi" status || true)
echo "$status"
check "which loads" has "$status" "loads: yes"
check "and nothing says stand-in" lacks "$status" "stand-in"
json=$("$ftdi" doctor --json || true)
doctor_check "$json" library-version
check "FTDI's 1.4.24 under the 1.4.30 name: library-version warns" \
  [ "$(doctor_check "$json" library-version)" = \
  "warn: the library reports 1.4.24, its link's name says 1.4.30" ]
check "the doctor's payload check passes" \
  [ "$(doctor_check "$json" payload)" = "ok: this app carries FTDI's library" ]
check "and the doctor's text says nothing of a stand-in" lacks "$("$ftdi" doctor || true)" "stand-in"
status=$("$standin" status || true)
check "the stand-in build still says what it carries" has "$status" "payload: $carries"
check "but not that FTDI's library is its stand-in" lacks "$status" "installed library:"

notices="Contents/Resources/THIRD-PARTY-NOTICES.txt"
check "the FTDI build's notices hold the notice from FTDI's header, byte for byte" python3 -c '
import sys
header = open(sys.argv[1], "rb").read()
start = header.index(b"/*")
comment = header[start:header.index(b"*/", start) + 2]
sys.exit(0 if comment in open(sys.argv[2], "rb").read() else 1)' "$d2xx/ftd2xx.h" "$apps/ftdi.app/$notices"
check "the stand-in build's notices say it carries no FTDI file" \
  grep -q "carries a stand-in payload" "$apps/standin.app/$notices"
((failures == 0))
NAMESPACE
