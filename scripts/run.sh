#!/usr/bin/env bash
# Sets up this machine with what building and running the app needs (no
# test tools), builds the application bundle and opens its window.
# On Linux, Install writes to this machine's real /usr/local (see README);
# scripts/try-in-namespace.sh opens the same window with a throwaway one.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${KRAVO_BUILD_DIR:-build-run}  # another build directory, e.g. for a second checkout

# shellcheck source=scripts/lib/display.sh
source scripts/lib/display.sh

# Before the build, which takes minutes: without a display there is nothing
# to open the window on.
require_display scripts/run.sh "To try the whole install dialogue without touching this machine's
/usr/local, use scripts/try-in-namespace.sh from a desktop session."
echo "A display is there ($([[ -n ${DISPLAY:-} ]] && echo "DISPLAY=$DISPLAY" || echo "WAYLAND_DISPLAY=$WAYLAND_DISPLAY")); building, which takes a few minutes the first time."

scripts/setup.sh run
cmake --preset run -B "$build"
cmake --build "$build"

app="$build/KRAVO USB drivers.app"
echo "Assembled: $app"
exec "$app/Contents/MacOS/kravo-usb-drivers"
