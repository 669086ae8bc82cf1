#!/usr/bin/env bash
# Sets up this machine, builds everything with warnings as errors and runs
# every test. Tests that install into /usr/local do so in a private mount
# namespace, which needs root; without root they say so and are skipped.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKRAVO_WERROR=ON
cmake --build build
ctest --test-dir build --output-on-failure "$@"
