#!/usr/bin/env bash
# Makes data/maps/annex.xml (and its thumbnail annex_thumb.png): the map
# generator lays out the building of tools/maps/annex_base.xml on a fixed
# seed inside the editor, which then places the squad and the hostiles and
# saves the map (tests/editor/tool_generated_mission.cpp). Needs a built
# test_editor and an X display (run it under xvfb-run).
#   tools/maps/make_generated_map.sh [build folder]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/test}
out=$PWD/data/maps/annex.xml
BM2_GENERATED_MAP=$out "$build/tests/editor/test_editor" --gtest_also_run_disabled_tests \
  --gtest_filter='AnnexBase.DISABLED_MakeTheAnnex'
# The editor keeps a backup of the file it replaced; the shipped data has none.
rm -f "$PWD/data/maps/annexbackup.xml"
# The mission card's picture is drawn from the saved map like the others'
# (tools/maps/make_thumbnails.py into tools/tex/textures/map_thumbnails.texd),
# over the editor's own shot of its view.
python3 tools/maps/make_thumbnails.py
tmp=$(mktemp -d)
"$build/tools/tex/textool" tools/tex/textures/map_thumbnails.texd "$tmp" > /dev/null
cp "$tmp/data/maps/annex_thumb.png" data/maps/annex_thumb.png
rm -rf "$tmp"
