#!/usr/bin/env bash
# Sets up this machine, builds the application bundle and opens its window.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build

app="build/KRAVO USB drivers.app"
echo "Assembled: $app"
