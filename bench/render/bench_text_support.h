#pragma once
// Shared by the 2D benchmarks: one DejaVu Sans font of a size from the
// project's data (the working folder must be the source folder), and a label
// of 400 glyphs.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "client/render/font.h"

inline CFontManager* MakeBenchFonts(int size) {
  char path[64];
  snprintf(path, sizeof(path), "/tmp/bm2_bench_fonts_%d.xml", int(getpid()));
  if (FILE* f = fopen(path, "w")) {
    fprintf(f, "<?xml version=\"1.0\"?>\n<Fonts><Font name=\"sans\" file=\"data/fonts/DejaVuSans.ttf\" size=\"%d\"/>"
               "</Fonts>\n",
            size);
    fclose(f);
  }
  auto* fonts = new CFontManager;
  fonts->LoadFontsXML(path);
  fonts->InitFonts();
  remove(path);
  return fonts;
}

inline std::string Label400() {
  std::string text;
  while (text.size() < 400) text += "Status 42 ok, ";
  text.resize(400);
  return text;
}
