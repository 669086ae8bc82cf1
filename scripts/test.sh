#!/usr/bin/env bash
# Sets up this machine, builds everything with warnings as errors and runs
# every test. Tests that install into /usr/local do so in a private mount
# namespace, which needs root; without root they say so and are skipped.
set -euo pipefail
cd "$(dirname "$0")/.."

started=$SECONDS
scripts/setup.sh test
cmake --preset dev
cmake --build --preset dev
ctest --preset dev "$@"

# Each further stage prints its wall time.
stage() {
  local name="$1" start=$SECONDS
  shift
  echo "== $name"
  "$@"
  echo "== $name: done in $((SECONDS - start)) s"
}
# Everything but the Qt window and the Objective-C++ compiled and linked for
# macOS, x86_64 and arm64, with Zig (scripts/darwin-gate.sh).
stage "darwin compile gate" scripts/darwin-gate.sh
# The whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer.
stage "sanitizers" bash -c 'cmake --preset asan && cmake --build --preset asan && ctest --preset asan'
# clang-tidy and cppcheck over the sanitizer build's compile database.
stage "static analysis" scripts/analyze.sh build-asan
# Each fuzz target for 60 s; a crash, a hang or a broken property fails.
stage "fuzzing" scripts/fuzz.sh 60

# set -e ends the script at the first stage that fails, so reaching here
# means every stage passed.
echo "== all passed: tests, darwin compile gate, sanitizers, static analysis and fuzzing, in $((SECONDS - started)) s"
