#!/usr/bin/env bash
# Installs what is missing, builds the tests (AddressSanitizer and
# UndefinedBehaviorSanitizer) and the Release build with the benchmarks, then
# runs every test headless under Xvfb. Ends on CTest's summary line.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
JOBS=$(nproc)
export CCACHE_BASEDIR="$PWD"
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBM2_SANITIZE=ON -DBM2_BENCH=OFF
cmake --build build/test -j "$JOBS"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DBM2_TESTS=OFF
cmake --build build/release -j "$JOBS"
# The network layer's fuzz targets (clang, libFuzzer), 60 s each on fresh
# copies of the committed seeds.
CC=clang-14 CXX=clang++-14 cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DBM2_FUZZ=ON -DBM2_TESTS=OFF -DBM2_BENCH=OFF
cmake --build build/fuzz -j "$JOBS" --target fuzz_packet fuzz_snapshot_delta
for target in packet snapshot_delta; do
  rm -rf "build/fuzz/work/$target" && mkdir -p "build/fuzz/work/$target"
  cp tests/fuzz/corpus/$target/* "build/fuzz/work/$target/"
  if ! build/fuzz/fuzz/fuzz_$target -max_total_time=60 "build/fuzz/work/$target" \
      > "build/fuzz/fuzz_$target.log" 2>&1; then
    cat "build/fuzz/fuzz_$target.log"
    exit 1
  fi
  tail -n 1 "build/fuzz/fuzz_$target.log"
done
xvfb-run -a -s "-screen 0 1920x1080x24" \
  ctest --test-dir build/test --output-on-failure -j "$JOBS"
