#!/usr/bin/env bash
# Sets up this machine, builds the application bundle and opens its window.
# On Linux, Install writes to this machine's real /usr/local (see README);
# scripts/try-in-namespace.sh opens the same window with a throwaway one.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${KRAVO_BUILD_DIR:-build}  # another build directory, e.g. for a second checkout

scripts/setup.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build"

app="$build/KRAVO USB drivers.app"
echo "Assembled: $app"

if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
  cat >&2 <<'MESSAGE'
No display: neither DISPLAY nor WAYLAND_DISPLAY is set, so the window has
nowhere to open. Run this from a desktop session (or with X forwarding,
ssh -X), or on a virtual X server:
  xvfb-run -a scripts/run.sh
To try the whole install dialogue without touching this machine's
/usr/local, use scripts/try-in-namespace.sh from a desktop session.
MESSAGE
  exit 1
fi
exec "$app/Contents/MacOS/kravo-usb-drivers"
