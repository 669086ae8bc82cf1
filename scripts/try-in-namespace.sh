#!/usr/bin/env bash
# Builds the app and opens its window inside a private mount namespace with
# an empty tmpfs over /usr/local: Install really runs (notice, privileged
# script, probe, version), but what it writes vanishes with the window and
# this machine's /usr/local is never touched. When the window closes, the
# script lists what Install wrote.
#
# As root it uses `unshare --mount`; as a normal user, `unshare --mount
# --map-root-user` (the app then runs as root inside the namespace, so the
# stand-in runner needs no prompt). To see the cancelled prompt instead:
#   OSASCRIPT_PROMPT=/bin/false scripts/try-in-namespace.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build=${KRAVO_BUILD_DIR:-build-run}  # another build directory, e.g. for a second checkout

app="$build/KRAVO USB drivers.app/Contents/MacOS/kravo-usb-drivers"

if [[ ${KRAVO_TRY_INSIDE:-} == 1 ]]; then
  mount -t tmpfs -o mode=0755 tmpfs /usr/local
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

unshare_args=(--mount --propagation private)
if ((EUID != 0)); then unshare_args+=(--map-root-user); fi
KRAVO_TRY_INSIDE=1 exec unshare "${unshare_args[@]}" bash scripts/try-in-namespace.sh
