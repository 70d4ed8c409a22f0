// The optimiser's row-by-row area averaging.
#include "TPDF.Optimize.h"

#include <gtest/gtest.h>

#include <vector>

using namespace dynapdf;

namespace {

// Feeds Rows (each Width x Channels bytes) and answers the target's bytes row by row.
std::vector<std::vector<int>> Resample(const std::vector<std::vector<uint8_t>>& Rows, int Width, int Channels,
                                       int OutWidth, int OutHeight) {
  TPixPtr out(pixCreate(OutWidth, OutHeight, Channels == 1 ? 8 : 32));
  TAreaResampler resampler(Width, static_cast<int>(Rows.size()), Channels, out.get());
  for (const auto& row : Rows) resampler.Row(row.data());
  EXPECT_TRUE(resampler.Done());
  std::vector<std::vector<int>> result(OutHeight);
  for (int y = 0; y < OutHeight; ++y)
    for (int x = 0; x < OutWidth; ++x) {
      l_uint32 v = 0;
      pixGetPixel(out.get(), x, y, &v);
      if (Channels == 1) {
        result[y].push_back(static_cast<int>(v));
      } else {
        l_int32 r, g, b;
        extractRGBValues(v, &r, &g, &b);
        result[y].insert(result[y].end(), {r, g, b});
      }
    }
  return result;
}

}  // namespace

TEST(AreaResampler, AveragesTheAreaEachTargetPixelCovers) {
  // 3 -> 2: each target pixel covers one and a half source pixels.
  const std::vector<uint8_t> row = {0, 90, 180};
  EXPECT_EQ(Resample({row, row, row}, 3, 1, 2, 2), (std::vector<std::vector<int>>{{30, 150}, {30, 150}}));
  // Vertical weights as horizontal ones: rows 0, 90, 180 of one column.
  EXPECT_EQ(Resample({{0}, {90}, {180}}, 1, 1, 1, 2), (std::vector<std::vector<int>>{{30}, {150}}));
  // 4 -> 2 in colour: channels stay apart.
  const std::vector<uint8_t> rgb = {0, 10, 200, 100, 30, 0, 200, 50, 255, 255, 70, 255};
  EXPECT_EQ(Resample({rgb, rgb}, 4, 3, 2, 1), (std::vector<std::vector<int>>{{50, 20, 100, 228, 60, 255}}));
  // Same size: a copy.
  EXPECT_EQ(Resample({{1, 2}, {3, 4}}, 2, 1, 2, 2), (std::vector<std::vector<int>>{{1, 2}, {3, 4}}));
}

TEST(AreaResampler, IsNotDoneBeforeEverySourceRowCame) {
  TPixPtr out(pixCreate(2, 2, 8));
  TAreaResampler resampler(4, 4, 1, out.get());
  const std::vector<uint8_t> row(4, 7);
  for (int i = 0; i < 3; ++i) resampler.Row(row.data());
  EXPECT_FALSE(resampler.Done());
  resampler.Row(row.data());
  EXPECT_TRUE(resampler.Done());
}
