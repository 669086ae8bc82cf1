#!/usr/bin/env bash
# Builds the app and opens its window inside a private mount namespace with
# an empty tmpfs over /usr/local: Install really runs (notice, privileged
# script, probe, version), but what it writes vanishes with the window and
# this machine's /usr/local is never touched. When the window closes, the
# script lists what Install wrote.
#
# As root it uses `unshare --mount`; as a normal user, `unshare --mount
# --map-root-user` (the app then runs as root inside the namespace). The
# app asks for root through pkexec; inside the namespace pkexec's test double
# (tests/linux/pkexec_standin.cc) is bound over /usr/bin/pkexec, so that no
# real prompt appears and the script runs with the namespace's root.
# KRAVO_TRY_PROMPT says how that prompt answers:
#   approve   (the default) the script runs
#   cancel    pkexec's dismissed prompt: status 126, nothing runs
#   no-agent  pkexec without a polkit agent: status 127, nothing runs
#   real      no double: the real pkexec and the desktop's own prompt
# For example:
#   KRAVO_TRY_PROMPT=cancel scripts/try-in-namespace.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build=${KRAVO_BUILD_DIR:-build-run}  # another build directory, e.g. for a second checkout
prompt=${KRAVO_TRY_PROMPT:-approve}

app="$build/KRAVO USB drivers.app/Contents/MacOS/kravo-usb-drivers"
# Where the double reads its prompt hook (KRAVO_PKEXEC_STANDIN_DIR in
# CMakeLists.txt).
standin_dir=/srv

case $prompt in
  approve | cancel | no-agent | real) ;;
  *)
    echo "KRAVO_TRY_PROMPT is \"$prompt\"; it takes approve, cancel, no-agent or real" >&2
    exit 2
    ;;
esac

# Writes the double's prompt hook: it prints pkexec's line and exits with
# pkexec's status.
prompt_hook() {
  local status=$1 line=$2
  printf '#!/bin/sh\nprintf "%%s\\n" "%s" >&2\nexit %s\n' "$line" "$status" >"$standin_dir/prompt"
  chmod 0755 "$standin_dir/prompt"
}

if [[ ${KRAVO_TRY_INSIDE:-} == 1 ]]; then
  mount -t tmpfs -o mode=0755 tmpfs /usr/local
  if [[ $prompt != real ]]; then
    mount -t tmpfs -o mode=0755 tmpfs "$standin_dir"
    mount --bind "$build/standin-pkexec/pkexec" /usr/bin/pkexec
    case $prompt in
      cancel) prompt_hook 126 "Error executing command as another user: Request dismissed" ;;
      no-agent) prompt_hook 127 "Error executing command as another user: No authentication agent found." ;;
    esac
  fi
  status=0
  "$app" || status=$?
  echo "Install wrote into the private /usr/local:"
  find /usr/local -mindepth 1 \( -type l -printf '  %p -> %l\n' \) -o -printf '  %p\n'
  [[ -n $(find /usr/local -mindepth 1) ]] || echo "  (nothing)"
  exit "$status"
fi

# shellcheck source=scripts/lib/display.sh
source scripts/lib/display.sh

scripts/setup.sh run
cmake --preset run -B "$build"
cmake --build "$build"

require_display scripts/try-in-namespace.sh

if [[ ! -e /usr/bin/pkexec ]]; then
  echo "/usr/bin/pkexec is missing; scripts/setup.sh run installs the pkexec package" >&2
  exit 1
fi
unshare_args=(--mount --propagation private)
if ((EUID != 0)); then unshare_args+=(--map-root-user); fi
KRAVO_TRY_INSIDE=1 exec unshare "${unshare_args[@]}" bash scripts/try-in-namespace.sh
