#!/usr/bin/env bash
# Installs what is missing, builds the game in Release (with what it reads at
# run time: the build copies the fonts into data/ with the executable) and
# starts it from this checkout, with its data/.
#
# Without a display (neither DISPLAY nor WAYLAND_DISPLAY set) it starts an
# Xvfb of its own and runs the game headless in it: nothing is shown, every
# box answers by itself (its text goes to this terminal) and the log is
# written as usual. Ctrl+C, SIGTERM or closing the terminal ends the game,
# then the Xvfb.
#
# BM2_GAME_EXE=<executable> skips the install and the build and starts that
# executable instead (the tests start the one they built).
set -euo pipefail
cd "$(dirname "$0")/.."
game=${BM2_GAME_EXE:-}
if [ -z "$game" ]; then
  tools/install-deps.sh
  # The Release build, where the benchmarks measure speed too
  # (cmake --build build/release --target <bench program>); only the game
  # itself is built here. The test command builds elsewhere (build/test).
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DBM2_SANITIZE=OFF -DBM2_TESTS=OFF -DBM2_BENCH=ON
  cmake --build build/release --target Brackenmoor2
  game=build/release/bin/Brackenmoor2
fi

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$game" "$@"
fi

# No display: a private Xvfb, in its own session so a Ctrl+C reaches the game
# (through this script) and not the server under it.
work=$(mktemp -d)
xvfb_pid=""
game_pid=""
cleanup() {
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
setsid Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  if ! kill -0 "$xvfb_pid" 2>/dev/null; then break; fi
  sleep 0.1
done
display=$(head -n 1 "$work/display" 2>/dev/null || true)
if [ -z "$display" ]; then
  echo "tools/run-game.sh: no display, and Xvfb did not start:" >&2
  cat "$work/xvfb.log" >&2
  exit 3
fi
echo "tools/run-game.sh: no display: running the game headless under its own Xvfb on :$display" \
  "(nothing is shown; boxes answer by themselves; the log is in the game's user folder). Ctrl+C ends it." >&2

# The game gets one quit request however it is asked: its own group keeps a
# terminal's Ctrl+C from reaching it twice.
DISPLAY=":$display" BM2_HEADLESS=1 setsid "$game" "$@" &
game_pid=$!
interrupted=0
trap 'interrupted=1; kill -TERM "$game_pid" 2>/dev/null || true' INT TERM HUP
while :; do
  interrupted=0
  wait "$game_pid" && status=0 || status=$?
  # A signal to this script ends the wait early: wait on for the game's end.
  [ "$interrupted" = 1 ] || break
done
exit "$status"
