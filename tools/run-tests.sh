#!/usr/bin/env bash
# Installs what is missing, builds the tests (AddressSanitizer and
# UndefinedBehaviorSanitizer) and the Release build with the benchmarks, runs
# every benchmark program once, briefly (a crash fails; speed is not judged),
# fuzzes the network, XML, co-op layer and game-reader fuzz targets for 60 s
# each side by side, then runs every test
# headless under Xvfb. Ends on CTest's summary line.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
JOBS=$(nproc)
export CCACHE_BASEDIR="$PWD"
# Every option is given each time, so this and tools/run-game.sh (which
# shares build/release) never reconfigure each other's folder.
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBM2_SANITIZE=ON -DBM2_TESTS=ON -DBM2_BENCH=OFF
cmake --build build/test -j "$JOBS"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DBM2_SANITIZE=OFF -DBM2_TESTS=OFF -DBM2_BENCH=ON
cmake --build build/release -j "$JOBS"
ctest --test-dir build/release --output-on-failure -j "$JOBS" -L bench

# The fuzz targets (clang, libFuzzer), 60 s each side by side, on fresh
# copies of the committed seeds.
CC=clang-14 CXX=clang++-14 cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DBM2_FUZZ=ON -DBM2_SANITIZE=OFF -DBM2_TESTS=OFF -DBM2_BENCH=OFF
targets=(packet snapshot_delta xml steam client_update server_commands)
cmake --build build/fuzz -j "$JOBS" --target "${targets[@]/#/fuzz_}"
pids=()
for target in "${targets[@]}"; do
  rm -rf "build/fuzz/work/$target" && mkdir -p "build/fuzz/work/$target"
  cp tests/fuzz/corpus/$target/* "build/fuzz/work/$target/"
  build/fuzz/fuzz/fuzz_$target -max_total_time=60 "build/fuzz/work/$target" \
    > "build/fuzz/fuzz_$target.log" 2>&1 &
  pids+=($!)
done
failed=0
for i in "${!targets[@]}"; do
  if ! wait "${pids[$i]}"; then
    cat "build/fuzz/fuzz_${targets[$i]}.log"
    failed=1
  fi
  tail -n 1 "build/fuzz/fuzz_${targets[$i]}.log"
done
[ "$failed" = 0 ]

# A test that fails is run once more: LeakSanitizer's exit check can crash
# in its own thread-suspending tracer after a passing test, and a loaded
# machine can refuse a GL context. A test that fails twice fails the run;
# the log keeps both tries.
xvfb-run -a -s "-screen 0 1920x1080x24" \
  ctest --test-dir build/test --output-on-failure -j "$JOBS" --repeat until-pass:2
