#!/usr/bin/env bash
# Sets up this machine, builds everything with warnings as errors and runs
# every test. Tests that install into /usr/local do so in a private mount
# namespace, which needs root; without root they say so and are skipped.
# Further arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."

started=$SECONDS
# Each stage prints its wall time.
stage() {
  local name="$1" start=$SECONDS
  shift
  echo "== $name"
  "$@"
  echo "== $name: done in $((SECONDS - start)) s"
}

stage "setup" scripts/setup.sh test
# FTDI's own Linux D2XX for the tests that run FTDI's code, fetched once per
# machine and pinned (scripts/ftdi-linux-test-library.sh); later runs, from
# any clone, use the kept copy without the network.
stage "FTDI's Linux library for the tests" scripts/ftdi-linux-test-library.sh

# The builds go through ccache, whose cache is kept outside the checkout, so
# that a fresh clone on the same machine compiles only what changed. Paths
# under the checkout are hashed relative to it; a result is reused only for
# the same compiler, flags and preprocessed source, warnings included.
export CCACHE_DIR="${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/kravo-ccache}"
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true
export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
ccache --zero-stats >/dev/null

build() {
  cmake --preset dev && cmake --build --preset dev
}
sanitizers() {
  cmake --preset asan && cmake --build --preset asan && ctest --preset asan "$@"
}
# The tests that only the dev build registers: ftdi_build_test, which builds a
# tree of its own, and which the sanitizer build therefore leaves out. Every
# other test has run under the sanitizers against the same sources, so it is
# not run twice; `ctest --preset dev` runs them all.
tests_outside_sanitizers() {
  local only_here
  only_here=$(python3 - <<'PYTHON'
import json, subprocess
def names(preset):
    listing = subprocess.run(["ctest", "--preset", preset, "--show-only=json-v1"],
                             check=True, capture_output=True, text=True).stdout
    return {test["name"] for test in json.loads(listing)["tests"]}
print("|".join(name.replace(".", "\\.") for name in sorted(names("dev") - names("asan"))))
PYTHON
  )
  if [[ -z $only_here ]]; then
    echo "none"
    return 0
  fi
  ctest --preset dev -R "^($only_here)\$" "$@"
}

# The Linux product: the linux layout, built with FTDI's own Linux library
# (the one the tests use) as its payload, and the tests of that product.
linux_product() {
  cmake --preset linux -DKRAVO_D2XX_DIR="$(scripts/ftdi-linux-test-library.sh --folder)" &&
    cmake --build --preset linux && ctest --preset linux "$@"
}

stage "build" build
# Everything but the Qt window and the Objective-C++ compiled and linked for
# macOS, x86_64 and arm64, with Zig (scripts/darwin-gate.sh). It builds from
# a copy of the checkout kept in ~/.cache, so that Zig's own cache and its
# builds serve every clone on this machine; ccache does not know that compiler.
stage "darwin compile gate" \
  env -u CMAKE_C_COMPILER_LAUNCHER -u CMAKE_CXX_COMPILER_LAUNCHER scripts/darwin-gate.sh
# Every test under AddressSanitizer and UndefinedBehaviorSanitizer.
stage "sanitizers" sanitizers "$@"
stage "tests outside the sanitizer build" tests_outside_sanitizers "$@"
stage "the Linux product" linux_product "$@"
# clang-tidy and cppcheck over the sanitizer build's compile database.
stage "static analysis" scripts/analyze.sh build-asan
# Each fuzz target for 60 s; a crash, a hang or a broken property fails.
stage "fuzzing" scripts/fuzz.sh 60

ccache --show-stats

# set -e ends the script at the first stage that fails, so reaching here
# means every stage passed.
echo "== all passed: tests, darwin compile gate, sanitizers, static analysis and fuzzing, in $((SECONDS - started)) s"
