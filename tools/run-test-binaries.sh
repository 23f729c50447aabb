#!/usr/bin/env bash
# Runs every test binary of a build, each whole in one process or split into
# the shards its bm2_test() asks for (GoogleTest's sharding), side by side on
# every core. A test that fails, or that a crash or a leak report of its
# process leaves unaccounted for, runs once more alone in a process of its
# own: LeakSanitizer's exit check can crash in its own thread-suspending
# tracer after passing tests, and a loaded machine can refuse a GL context.
# A test that fails alone too fails the run.
#
#   tools/run-test-binaries.sh [build folder] [binary name regex]
#
# Under Xvfb (tools/run-tests.sh starts one). Logs and GoogleTest's XML
# reports go to <build>/test-runs (or $TEST_RUNS); its summary.txt ends up
# with the ten slowest tests and every test that needed the retry. JOBS
# processes at a time (all cores unless set).
set -uo pipefail
build=${1:-build/test}
only=${2:-.}
jobs=${JOBS:-$(nproc)}
list=$build/tests/test-binaries.txt
out=${TEST_RUNS:-$build/test-runs}
if [ ! -f "$list" ]; then
  echo "no $list: configure and build $build with -DBM2_TESTS=ON first" >&2
  exit 2
fi
rm -rf "$out" && mkdir -p "$out"
out=$(cd "$out" && pwd)

# One line per shard: "<binary> <shards> <index> <case timeout>". Binaries
# with long tests go first, those that cannot be split (one shard) first of
# all, so that none of them finishes last.
# A binary of 0 shards (ALONE) runs each case in a process of its own.
while read -r bin shards timeout long; do
  [[ "$(basename "$bin")" =~ $only ]] || continue
  if [ "$shards" = 0 ]; then
    (cd "$(dirname "$bin")" && "$bin" --gtest_list_tests) |
      awk '/^[^ ]/ { suite = $1; next } /^  / { print suite $1 }' | grep -v 'DISABLED_' |
      while read -r test; do echo "$long $bin 0 $test $timeout"; done
  fi
  for ((i = 0; i < shards; ++i)); do echo "$long $bin $shards $i $timeout"; done
done < "$list" | sort -s -k1,1nr -k3,3n | cut -d' ' -f2- > "$out/shards"

run_shard() {
  local bin=$1 shards=$2 index=$3 timeout=$4
  local name
  name=$(basename "$bin").${index//\//_}
  local start=$SECONDS
  if [ "$shards" = 0 ]; then
    (cd "$(dirname "$bin")" && timeout -k 10 "$timeout" "$bin" --gtest_filter="$index" \
      --gtest_output="xml:$out/$name.xml" > "$out/$name.log" 2>&1)
  else
    # A shard's limit is generous: its cases keep their own limit on the retry.
    (cd "$(dirname "$bin")" &&
      GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$index \
        timeout -k 10 3600 "$bin" --gtest_output="xml:$out/$name.xml" > "$out/$name.log" 2>&1)
  fi
  local rc=$?
  echo "$rc" > "$out/$name.rc"
  local ran
  ran=$(grep -c '^\[       OK \]' "$out/$name.log")
  # Cases run alone say nothing unless they fail.
  [ "$shards" = 0 ] && [ "$rc" = 0 ] && return
  printf '%-28s %s  %4d tests  %5d s\n' "$(basename "$bin") $([ "$shards" = 0 ] && echo "$index" || echo "$((index + 1))/$shards")" \
    "$([ "$rc" = 0 ] && echo passed || echo "FAILED (exit $rc)")" "$ran" $((SECONDS - start))
}
export -f run_shard
export out
xargs -P "$jobs" -L 1 bash -c 'run_shard "$@"' _ < "$out/shards"

# The cases of a failed shard that did not pass in it (all of them when the
# process failed after every case passed: a leak report or a crash at exit).
: > "$out/retry"
while read -r bin shards index timeout; do
  name=$(basename "$bin").${index//\//_}
  [ "$(cat "$out/$name.rc")" = 0 ] && continue
  if [ "$shards" = 0 ]; then
    echo "$index" > "$out/$name.cases"
  else
    # GoogleTest deals the runnable cases out to the shards in turn.
    (cd "$(dirname "$bin")" && "$bin" --gtest_list_tests) |
      awk '/^[^ ]/ { suite = $1; next } /^  / { print suite $1 }' | grep -v 'DISABLED_' |
      awk -v n="$shards" -v i="$index" '(NR - 1) % n == i' > "$out/$name.cases"
  fi
  grep -oE '^\[       OK \] [^ ]+|^\[  SKIPPED \] [^ ]+' "$out/$name.log" | awk '{ print $NF }' | sort -u > "$out/$name.passed"
  grep -vxF -f "$out/$name.passed" "$out/$name.cases" > "$out/$name.left" || true
  [ -s "$out/$name.left" ] || cp "$out/$name.cases" "$out/$name.left"
  echo "--- $name failed (exit $(cat "$out/$name.rc")); the end of its log:"
  tail -n 60 "$out/$name.log"
  sed "s|^|$bin $timeout |" "$out/$name.left" >> "$out/retry"
done < "$out/shards"

retry_case() {
  local bin=$1 timeout=$2 test=$3
  local log="$out/retry.$(basename "$bin").${test//\//_}.log"
  (cd "$(dirname "$bin")" && timeout -k 10 "$timeout" "$bin" --gtest_filter="$test" > "$log" 2>&1)
  if [ $? = 0 ]; then
    echo "$test" >> "$out/retried-passed"
  else
    echo "$test" >> "$out/retried-failed"
    echo "--- $test failed again alone:"
    cat "$log"
  fi
}
export -f retry_case
if [ -s "$out/retry" ]; then
  echo "Running $(wc -l < "$out/retry") tests again, each alone:"
  xargs -P "$jobs" -L 1 bash -c 'retry_case "$@"' _ < "$out/retry"
fi

{
  echo "Ten slowest tests (seconds):"
  cat "$out"/*.xml 2>/dev/null | grep -o '<testcase [^>]*' |
    sed -E 's/.* name="([^"]*)".* time="([^"]*)".* classname="([^"]*)".*/\2 \3.\1/' |
    sort -rn | head -n 10 | awk '{ printf "  %8.1f  %s\n", $1, $2 }'
  if [ -s "$out/retry" ]; then
    echo "Tests that needed the retry (failed in their binary's run, then alone):"
    sort "$out/retried-passed" 2>/dev/null | sed 's/^/  passed alone: /'
    sort "$out/retried-failed" 2>/dev/null | sed 's/^/  FAILED alone: /'
  else
    echo "No test needed the retry."
  fi
} > "$out/summary.txt"
[ ! -s "$out/retried-failed" ]
