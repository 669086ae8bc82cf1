#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, ASan + UBSan) and runs each one
# for SECONDS (default 60), all at once, on a copy of its committed seed
# corpus in the build directory, so the tree stays clean. Fails when any
# target finds a crash, a hang or a broken property; the input that did it is
# kept under build-fuzz/artifacts/<target>/.
#
#   scripts/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
targets=(quoting_chain_fuzzer applescript_fuzzer binary_header_fuzzer)

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

build="build-fuzz"
pids=()
for target in "${targets[@]}"; do
  corpus="$build/corpus/$target"
  artifacts="$build/artifacts/$target"
  rm -rf "$corpus" "$artifacts"
  mkdir -p "$corpus" "$artifacts"
  cp fuzz/corpus/"$target"/* "$corpus"/
  "$build/fuzz/$target" "$corpus" \
    -dict="fuzz/$target.dict" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$artifacts/" \
    >"$build/$target.log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  target="${targets[$i]}"
  status=0
  wait "${pids[$i]}" || status=$?
  if ((status != 0)); then
    echo "== $target FAILED (exit $status); input kept in $build/artifacts/$target/"
    tail -n 60 "$build/$target.log"
    failed=1
  else
    # The last progress line (executions, coverage) and the final statistics.
    echo "== $target: clean for ${seconds} s"
    grep -E '^#[0-9]+' "$build/$target.log" | tail -n 1
    grep -E '^stat::' "$build/$target.log"
  fi
done
exit "$failed"
