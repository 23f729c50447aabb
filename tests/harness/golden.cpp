/*
 * Checks an image against a stored PNG, or rewrites that PNG when BM2_UPDATE_GOLDEN is "1".
 * MatchesGolden first turns the rows top first, so writing and comparing use the same layout. The
 * result it returns carries the first differing channel and the number of differing values.
 */
#include "harness/golden.h"

#include <stb_image.h>
#include <stb_image_write.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "harness/bm2_test.h"

namespace bm2test {
namespace {
void Append(void* context, void* data, int size) {
  auto* out = static_cast<std::string*>(context);
  out->append(static_cast<const char*>(data), size_t(size));
}
}  // namespace

testing::AssertionResult MatchesGolden(const std::string& relativePath, const uint8_t* pixels, int width,
                                       int height, int tolerance, double allowedShare) {
  const std::string path = SourceDir() + "/" + relativePath;
  const size_t row = size_t(width) * 4;
  // PNG rows run top first.
  std::vector<uint8_t> topFirst(row * size_t(height));
  // With a height of 3, row 0 comes from source row 2.
  for (int y = 0; y < height; ++y)
    memcpy(&topFirst[row * size_t(y)], pixels + row * size_t(height - 1 - y), row);
  const char* update = getenv("BM2_UPDATE_GOLDEN");
  if (update && strcmp(update, "1") == 0) {
    std::string png;
    stbi_write_png_to_func(&Append, &png, width, height, 4, topFirst.data(), int(row));
    if (png.empty() || !WriteFile(path, png)) return testing::AssertionFailure() << "cannot write " << path;
    return testing::AssertionSuccess() << "rewrote " << path;
  }
  const std::string file = ReadFile(path);
  int w = 0, h = 0, channels = 0;
  uint8_t* golden = file.empty() ? nullptr
                                 : stbi_load_from_memory(reinterpret_cast<const uint8_t*>(file.data()),
                                                         int(file.size()), &w, &h, &channels, 4);
  // ReadFile gives an empty string for a file it cannot open, so a missing golden and an
  // undecodable one both end here.
  if (!golden)
    return testing::AssertionFailure()
           << "no golden image " << path << " (run with BM2_UPDATE_GOLDEN=1 to make it)";
  testing::AssertionResult result = testing::AssertionSuccess();
  // Checked before the loop, which indexes golden by the size of topFirst.
  if (w != width || h != height) {
    result = testing::AssertionFailure()
             << path << " is " << w << "x" << h << ", the image " << width << "x" << height;
  } else {
    int wrong = 0, wrongPixels = 0;
    size_t lastPixel = size_t(-1);
    for (size_t i = 0; i < topFirst.size(); ++i) {
      if (std::abs(int(topFirst[i]) - int(golden[i])) <= tolerance) continue;
      // The channels of a pixel are adjacent, so remembering the last one counts it once: three
      // wrong channels add 3 to wrong but 1 to wrongPixels.
      if (i / 4 != lastPixel) ++wrongPixels, lastPixel = i / 4;
      if (wrong++ == 0) {
        const size_t pixel = i / 4;
        result = testing::AssertionFailure()
                 << path << ": pixel (" << pixel % size_t(width) << ", " << pixel / size_t(width)
                 << " from the top) channel " << i % 4 << " is " << int(topFirst[i]) << ", golden "
                 << int(golden[i]) << " (tolerance " << tolerance << ")";
      }
    }
    if (wrong > 1) result << "; " << wrong << " channel values differ";
    // A share of 0.25 lets 4 pixels of a 4x4 image differ, and a fifth fails; the default 0
    // forgives none.
    if (wrong > 0 && double(wrongPixels) <= allowedShare * double(width) * double(height))
      result = testing::AssertionSuccess();
  }
  stbi_image_free(golden);
  return result;
}
}  // namespace bm2test
