#!/bin/sh
# Encodes the game's few Ogg Vorbis samples (music and ambience) from the "ogg"
# sounds of sounds/music.snd. Run once after changing them and commit the
# files; the WAV samples instead are checked against every build.
#   tools/sndgen/encode-ogg.sh <build folder>
# Needs the ffmpeg tool with libvorbis (Debian: apt-get install ffmpeg).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:?usage: encode-ogg.sh <build folder>}
sndgen="$build/tools/sndgen/sndgen"
[ -x "$sndgen" ] || { echo "no $sndgen: build the 'sndgen' target first" >&2; exit 2; }
command -v ffmpeg >/dev/null || { echo "needs the ffmpeg tool: apt-get install ffmpeg" >&2; exit 2; }

sources=$(mktemp -d)
trap 'rm -rf "$sources"' EXIT
"$sndgen" --ogg-sources "$sources" "$here/sounds/music.snd"
find "$sources" -name '*.wav' | sort | while read -r wav; do
  relative=${wav#"$sources"/}
  out="$root/data/${relative%.wav}.ogg"
  mkdir -p "$(dirname "$out")"
  # 16 kbit/s keeps each file small; no metadata, so reruns stay alike.
  ffmpeg -nostdin -loglevel error -y -i "$wav" -map_metadata -1 -fflags +bitexact \
    -c:a libvorbis -b:a 16k -flags:a +bitexact "$out"
  echo "$out"
done
