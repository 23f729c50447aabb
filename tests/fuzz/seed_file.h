#pragma once
// One file of the committed seed corpus, as the seed writers save it:
// <corpus folder>/<target>/<name>.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace fuzzseeds {

// Writes the seed whole; false, with the reason on stderr, when it could not.
inline bool WriteSeed(const std::string& root, const std::string& target, const std::string& name,
                      const std::vector<uint8_t>& bytes) {
  const std::string path = root + "/" + target + "/" + name;
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) {
    perror(path.c_str());
    return false;
  }
  const bool written = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  if (fclose(f) != 0 || !written) {
    perror(path.c_str());
    return false;
  }
  return true;
}

}  // namespace fuzzseeds
