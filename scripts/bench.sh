#!/usr/bin/env bash
# Builds a release tree and prints every benchmark figure side by side with its
# baseline, as a ratio. Needs root for the private /usr/local (unshare -m).
# Results of one run are kept in BENCHMARKS.md.
set -euo pipefail
cd "$(dirname "$0")/.."
root_dir=$PWD

scripts/setup.sh
cmake --preset bench >/dev/null
cmake --build build-bench >/dev/null
bench=$root_dir/build-bench/bench
payload="$root_dir/build-bench/KRAVO USB drivers.app/Contents/Resources/d2xx"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

echo "== Probe: per call, against the bare system calls it needs"
# Repetitions in random order, so that drift in the machine hits both sides.
interleaved=(--benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true)
"$bench/probe_bench" --benchmark_repetitions=10 "${interleaved[@]}"

echo
echo "== Probe: system calls on a complete install under /usr/local (private mount namespace)"
# shellcheck disable=SC2016  # the inner sh expands its own parameters
unshare -m sh -c '
  set -e
  mount -t tmpfs tmpfs /usr/local
  mkdir -p /usr/local/lib /usr/local/include
  cp "$1/libftd2xx.1.4.30.dylib" /usr/local/lib/
  ln -s /usr/local/lib/libftd2xx.1.4.30.dylib /usr/local/lib/libftd2xx.dylib
  cp "$1/ftd2xx.h" "$1/WinTypes.h" /usr/local/include/
  strace -o "$2/probe.strace" "$3/probe_syscalls" >/dev/null
' sh "$payload" "$scratch" "$bench"
echo "CheckDriverFiles:"
awk '/^getppid/{n++; next} n==1' "$scratch/probe.strace" | sed 's/^/  /'
echo "GetDriversVersion:"
awk '/^getppid/{n++; next} n==2' "$scratch/probe.strace" | sed 's/^/  /'

echo
echo "== Install: through the stand-in runner against the same script in /bin/sh"
"$bench/install_bench" --benchmark_repetitions=5 "${interleaved[@]}"
mkdir -p "$scratch/app/Contents"
cp -r "$payload/.." "$scratch/app/Contents/Resources"
for mode in runner sh; do
  rm -rf "$scratch/root"
  strace -f -qq -e trace=execve -o "$scratch/exec.$mode" \
    "$bench/install_once" "$mode" "$scratch/app/Contents/Resources" "$scratch/root"
  # The first execve is install_once itself.
  echo "processes started ($mode): $(($(grep -c 'execve(' "$scratch/exec.$mode") - 1))"
done

echo
echo "== Install: kravo-drivers install --force as root, the whole path, against the"
echo "   plain six-step script (mkdir, mkdir, cp, ln -s -f, cp, cp) in /bin/sh (private /usr/local)"
# 25 pairs: the two differ by a few process starts, which a shared machine blurs.
"$bench/cli_install_bench" --benchmark_repetitions=25 "${interleaved[@]}"
# shellcheck disable=SC2016  # the inner sh expands its own parameters
unshare -m sh -c '
  set -e
  mount -t tmpfs -o mode=0755 tmpfs /usr/local
  "$1" install --force >/dev/null
  strace -f -qq -e trace=execve -o "$2/cli.strace" "$1" install --force >/dev/null
' sh "$root_dir/build-bench/KRAVO USB drivers.app/Contents/MacOS/kravo-drivers" "$scratch"
echo "processes started (kravo-drivers install --force): $(grep -c 'execve(' "$scratch/cli.strace") (kravo-drivers, sh, $(($(grep -c 'execve(' "$scratch/cli.strace") - 2)) commands); plain script: 7 (sh, 6 commands)"
echo "  $(grep -o 'execve("[^"]*"' "$scratch/cli.strace" | sed 's/execve(//' | tr '\n' ' ')"

echo
echo "== Status: kravo-drivers status on a complete install (private /usr/local), as root"
echo "   (the load check and the files' digests in the unprivileged child) and as nobody,"
echo "   against kravo-drivers version; KRAVO_BASELINE_PROGRAM=<another build's kravo-drivers>"
echo "   adds that build's status beside it"
"$bench/cli_status_bench" --benchmark_repetitions=15 "${interleaved[@]}"

echo
echo "== Doctor: kravo-drivers doctor as root on a complete install (private /usr/local)"
echo "   whose lib folder another user owns, with 2,000 empty libftd2xx.N files planted"
echo "   there, against the same run without them (goal: within 3x); the clean doctor"
echo "   against status on the same install (goal: within 3x); doctor files against doctor"
"$bench/cli_doctor_bench" --benchmark_repetitions=10 "${interleaved[@]}"

echo
echo "== Start-up: process start to first paint of the window, and peak memory,"
echo "   against a minimal Qt Widgets window with one push button, built the same way"
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$scratch/runtime}
# Only the runtime directory itself must be private; its parents are not.
# shellcheck disable=SC2174
mkdir -p -m 0700 "$XDG_RUNTIME_DIR"
echo "-- platform plugin: offscreen"
QT_QPA_PLATFORM=offscreen "$bench/startup_bench" 30 "$bench/startup_app" "$bench/startup_minimal"
if command -v xvfb-run >/dev/null; then
  echo "-- platform plugin: xcb on Xvfb"
  QT_QPA_PLATFORM=xcb xvfb-run -a "$bench/startup_bench" 30 "$bench/startup_app" "$bench/startup_minimal"
fi
