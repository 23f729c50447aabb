// movietool <movie folder> <fixture folder>: writes "logo.ogv" into the
// first folder and the movie player's test files into the second.
#include <cstdio>
#include <string>

#include "moviewriter.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: movietool <movie folder> <fixture folder>\n");
    return 2;
  }
  const std::string movies = argv[1], fixtures = argv[2];
  std::string error;
  if (!moview::WriteLogo(movies + "/logo.ogv", error) ||
      !moview::WriteAudioOnly(fixtures + "/audio_only.ogg", error) ||
      !moview::WriteGarbage(fixtures + "/garbage.ogv", error)) {
    fprintf(stderr, "movietool: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
