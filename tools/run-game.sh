#!/usr/bin/env bash
# Installs what is missing, builds the game in Release and starts it from the
# install folder (this checkout, with its data/). Without a display it runs
# under Xvfb, so it still starts and logs.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
# The Release build, where the benchmarks measure speed too
# (cmake --build build/release --target <bench program>); only the game
# itself is built here. The test command builds elsewhere (build/test).
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DBM2_SANITIZE=OFF -DBM2_TESTS=OFF -DBM2_BENCH=ON
cmake --build build/release --target Brackenmoor2
if [ -n "${DISPLAY:-}" ]; then
  exec build/release/bin/Brackenmoor2 "$@"
else
  exec xvfb-run -a -s "-screen 0 1920x1080x24" build/release/bin/Brackenmoor2 "$@"
fi
