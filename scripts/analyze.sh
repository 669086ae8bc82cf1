#!/usr/bin/env bash
# Static analysis of the project's own code (src, fuzz, tests, bench, the
# stand-in payload): clang-tidy with the committed .clang-tidy, every warning
# an error, and cppcheck; shellcheck over every shell script in the
# repository; then the hosted CI workflow (scripts/check-ci.sh). Fails on any
# finding.
#
#   scripts/analyze.sh [BUILD_DIR]
#
# clang-tidy reads BUILD_DIR's compile database (default build-asan, which
# `cmake --preset asan && cmake --build --preset asan` makes; it must be built
# so that generated headers exist), and the fuzz preset's for the fuzzers. It
# runs through scripts/clang-tidy-cached.py, which skips a file that passed
# before with the same clang-tidy, configuration, compile command and the same
# contents of every file it reads, and so analyses again only what changed.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
build="${1:-build-asan}"

if [[ ! -f "$build/compile_commands.json" ]]; then
  echo "analyze.sh: no $build/compile_commands.json; build it first (cmake --preset asan && cmake --build --preset asan)" >&2
  exit 2
fi
cmake --preset fuzz >/dev/null  # the fuzzers' compile commands; nothing is built

own="^$root/(src|fuzz|tests|bench|payload)/"
status=0

# Each part prints its wall time.
part_start=$SECONDS
took() {
  echo "== $1: $((SECONDS - part_start)) s"
  part_start=$SECONDS
}

echo "== clang-tidy"
scripts/clang-tidy-cached.py -p "$build" -header-filter="$own" "$own" || status=1
scripts/clang-tidy-cached.py -p build-fuzz -header-filter="$own" \
  "^$root/fuzz/[a-z_]*_fuzzer\.cc\$" || status=1
# The Linux product's own tests, which only the linux preset's build has
# (scripts/test.sh builds it before this runs).
if [[ -f build-linux/compile_commands.json ]]; then
  scripts/clang-tidy-cached.py -p build-linux -header-filter="$own" "^$root/tests/linux/" || status=1
fi
took clang-tidy

echo "== cppcheck"
cppcheck --enable=warning,style,performance,portability --error-exitcode=1 --inline-suppr \
  --std=c++20 --library=qt --library=scripts/cppcheck-qt-extra.cfg --library=googletest --quiet -j "$(nproc)" \
  -I src -I . -I tests \
  `# Google Benchmark fixes the signature void(benchmark::State&).` \
  --suppress='constParameterCallback:bench/*' \
  src fuzz tests bench payload || status=1
took cppcheck

echo "== shellcheck"
# Every tracked file named *.sh or starting with a shell's #! line.
shell_scripts=()
while IFS= read -r -d '' file; do
  if [[ $file == *.sh ]] || head -n 1 -- "$file" | grep -qE '^#!.*(/|env )(ba|da|z)?sh([[:space:]]|$)'; then
    shell_scripts+=("$file")
  fi
done < <(git ls-files -z)
echo "${#shell_scripts[@]} scripts"
shellcheck --external-sources "${shell_scripts[@]}" || status=1
took shellcheck

echo "== CI workflow"
scripts/check-ci.sh || status=1
took "CI workflow"

if ((status != 0)); then
  echo "analyze.sh: findings above" >&2
fi
exit "$status"
