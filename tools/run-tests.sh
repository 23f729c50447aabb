#!/usr/bin/env bash
# Installs what is missing, then builds once with clang and the address and
# undefined-behaviour sanitizers (build/test): the tests, the benchmark
# programs and the libFuzzer targets share its objects. Runs every benchmark
# program once, briefly, under Xvfb (a crash or a reported error fails;
# speed is not judged: the Release
# build of tools/run-game.sh is where speed is measured), fuzzes the fuzz
# targets side by side for 60 s in all, then runs every test binary headless
# under Xvfb (tools/run-test-binaries.sh). Ends on each phase's time, the ten
# slowest tests and the tests that needed a retry.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=$(nproc)
export JOBS
export CCACHE_BASEDIR="$PWD"
BUILD=build/test

phases=()
phase_start=$SECONDS
# CPU seconds (user + system) of every finished child of this shell so far,
# into cpu_now (times must run in this shell, not in a subshell).
cpu_now=0
read_cpu() {
  times > "$BUILD.times"
  cpu_now=$(awk 'NR == 2 { t = 0; for (i = 1; i <= 2; ++i) { split($i, p, /[ms]/); t += p[1] * 60 + p[2] }
                 printf "%d", t }' "$BUILD.times")
}
mkdir -p "$(dirname "$BUILD")"
read_cpu
phase_cpu=$cpu_now
# Ends the phase running so far under the given name: its time, and the CPU
# time its programs took (on a busy machine the better measure of its cost).
phase() {
  read_cpu
  phases+=("$(printf '%-12s %6d s   CPU %6d s' "$1" $((SECONDS - phase_start)) $((cpu_now - phase_cpu)))")
  phase_start=$SECONDS
  phase_cpu=$cpu_now
}
report() {
  local rc=$?
  echo
  [ -f "$BUILD/test-runs/summary.txt" ] && cat "$BUILD/test-runs/summary.txt"
  echo "Phase times:"
  printf '  %s\n' "${phases[@]}"
  printf '  %-12s %6d s\n' total "$SECONDS"
  [ "$rc" = 0 ] && echo "All passed." || echo "FAILED (exit $rc)."
}
trap report EXIT

tools/install-deps.sh
phase install

# One build for everything the command runs.
CC=clang-14 CXX=clang++-14 cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DBM2_SANITIZE=ON -DBM2_FUZZ=ON -DBM2_TESTS=ON -DBM2_BENCH=ON
rm -rf "$BUILD/test-runs"
cmake --build "$BUILD" -j "$JOBS"
phase build

# The device benchmarks draw: they run under Xvfb like the tests. A
# benchmark that reports an error ("ERROR OCCURRED") fails its test.
xvfb-run -a -s "-screen 0 1920x1080x24" \
  ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS" -L bench
phase benchmarks

# The fuzz targets (libFuzzer), side by side for 60 s in all, on fresh copies
# of the committed seeds. A new target goes into this list.
targets=(packet snapshot_delta xml steam client_update server_commands)
pids=()
for target in "${targets[@]}"; do
  work="$BUILD/fuzz/work/$target"
  rm -rf "$work" && mkdir -p "$work"
  cp tests/fuzz/corpus/$target/* "$work/"
  "$BUILD/fuzz/fuzz_$target" -max_total_time=60 "$work" > "$BUILD/fuzz/fuzz_$target.log" 2>&1 &
  pids+=($!)
done
failed=0
for i in "${!targets[@]}"; do
  if ! wait "${pids[$i]}"; then
    cat "$BUILD/fuzz/fuzz_${targets[$i]}.log"
    failed=1
  fi
  tail -n 1 "$BUILD/fuzz/fuzz_${targets[$i]}.log"
done
[ "$failed" = 0 ]
phase fuzzing

# Every test binary whole (or in the shards its bm2_test() asks for); a test
# that fails runs once more alone, and the end of the output names it.
tests_rc=0
xvfb-run -a -s "-screen 0 1920x1080x24" tools/run-test-binaries.sh "$BUILD" || tests_rc=$?
phase tests
exit "$tests_rc"
