// textool: paints the textures of a description file and writes them.
//   textool <description.texd> <output root>
// Each texture's path ("data/textures/...") is taken below the output root.
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "textext.h"

namespace {
void MakeFolders(const std::string& path) {
  for (size_t i = 1; i < path.size(); ++i)
    if (path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: textool <description.texd> <output root>\n");
    return 2;
  }
  std::vector<texw::TextureDescription> textures;
  std::string error;
  if (!texw::ParseTextureFile(argv[1], textures, error)) {
    std::fprintf(stderr, "textool: %s\n", error.c_str());
    return 1;
  }
  for (const texw::TextureDescription& t : textures) {
    const std::string path = std::string(argv[2]) + "/" + t.path;
    MakeFolders(path);
    if (!texw::SaveFile(path, t.bytes)) {
      std::fprintf(stderr, "textool: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
