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
xvfb-run -a -s "-screen 0 1920x1080x24" \
  ctest --test-dir build/test --output-on-failure -j "$JOBS"
