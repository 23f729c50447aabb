// sndgen: renders sound descriptions to WAV files.
//   sndgen [--ogg-sources] <output data folder> <description>...
// Writes every "sound" of the descriptions below the output folder; with
// --ogg-sources it writes the "ogg" sounds instead, as WAV files named after
// their Ogg files (the input of encode-ogg.sh).
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sndgen.h"

namespace {
void MakeFolders(const std::string& path) {
  for (size_t i = 1; i < path.size(); ++i)
    if (path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
}
}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  bool oggSources = false;
  if (argc > 1 && std::strcmp(argv[1], "--ogg-sources") == 0) {
    oggSources = true;
    ++first;
  }
  if (argc - first < 2) {
    std::fprintf(stderr, "usage: sndgen [--ogg-sources] <output data folder> <description>...\n");
    return 2;
  }
  const std::string root = argv[first];
  for (int i = first + 1; i < argc; ++i) {
    std::vector<sndgen::Sound> sounds;
    std::string error;
    if (!sndgen::ParseDescriptionFile(argv[i], sounds, error)) {
      std::fprintf(stderr, "sndgen: %s\n", error.c_str());
      return 1;
    }
    for (const sndgen::Sound& sound : sounds) {
      if (sound.ogg != oggSources) continue;
      std::string path = root + "/" + sound.path;
      if (sound.ogg) path = path.substr(0, path.size() - 4) + ".wav";
      MakeFolders(path);
      if (!sndgen::WriteFile(path, sndgen::Render(sound))) {
        std::fprintf(stderr, "sndgen: cannot write %s\n", path.c_str());
        return 1;
      }
    }
  }
  return 0;
}
