#pragma once
// Golden images: small PNGs under tests/<subsystem>/golden/, compared per
// channel with a tolerance. BM2_UPDATE_GOLDEN=1 rewrites them instead.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace bm2test {
// pixels: RGBA8 rows bottom first (as OpenGL reads them back). relativePath:
// from the source folder, e.g. "tests/render/golden/quad.png". A missing
// golden fails with the way to make it. allowedShare: the share of pixels
// (0 to 1) that may lie beyond the tolerance (rasteriser differences at edges).
testing::AssertionResult MatchesGolden(const std::string& relativePath, const uint8_t* pixels, int width,
                                       int height, int tolerance, double allowedShare = 0.0);
}  // namespace bm2test
