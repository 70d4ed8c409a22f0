// Decoding of CCITT G4 image data: the data is wrapped in a minimal TIFF in
// memory and read by leptonica (libtiff), which decodes fax data.
#include "TPDF.Optimize.h"

#include <cstdint>

namespace dynapdf {

namespace {

void Put16(std::string& s, uint16_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>(v >> 8));
}
void Put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

PIX* DecodeG4(const std::string& Data, int Width, int Height, bool BlackIs1) {
  if (Width <= 0 || Height <= 0 || Data.empty() || Data.size() > UINT32_MAX - 512) return nullptr;
  enum : uint16_t { Short = 3, Long = 4 };
  struct TEntry {
    uint16_t Tag, Type;
    uint32_t Value;
  };
  constexpr uint16_t entryCount = 10;
  constexpr uint32_t dataOffset = 8 + 2 + entryCount * 12 + 4;
  // Coded black decodes to 1. As the image shows it, coded black is black
  // unless BlackIs1 is set, so the photometric interpretation follows BlackIs1
  // and leptonica's 1 is then black as displayed.
  const TEntry entries[entryCount] = {
      {256, Long, static_cast<uint32_t>(Width)},        // ImageWidth
      {257, Long, static_cast<uint32_t>(Height)},       // ImageLength
      {258, Short, 1},                                  // BitsPerSample
      {259, Short, 4},                                  // Compression: CCITT T.6
      {262, Short, BlackIs1 ? 1u : 0u},                 // Photometric: MinIsBlack / MinIsWhite
      {273, Long, dataOffset},                          // StripOffsets
      {277, Short, 1},                                  // SamplesPerPixel
      {278, Long, static_cast<uint32_t>(Height)},       // RowsPerStrip
      {279, Long, static_cast<uint32_t>(Data.size())},  // StripByteCounts
      {293, Long, 0},                                   // T6Options
  };
  std::string tiff("II");
  tiff.reserve(dataOffset + Data.size());
  Put16(tiff, 42);
  Put32(tiff, 8);
  Put16(tiff, entryCount);
  for (const TEntry& e : entries) {
    Put16(tiff, e.Tag);
    Put16(tiff, e.Type);
    Put32(tiff, 1);
    if (e.Type == Short) {
      Put16(tiff, static_cast<uint16_t>(e.Value));
      Put16(tiff, 0);
    } else {
      Put32(tiff, e.Value);
    }
  }
  Put32(tiff, 0);  // no further directory
  tiff += Data;
  PIX* pix = pixReadMemTiff(reinterpret_cast<const l_uint8*>(tiff.data()), tiff.size(), 0);
  if (pix && (pixGetDepth(pix) != 1 || pixGetWidth(pix) != Width || pixGetHeight(pix) != Height)) {
    pixDestroy(&pix);
    return nullptr;
  }
  return pix;
}

}  // namespace dynapdf
