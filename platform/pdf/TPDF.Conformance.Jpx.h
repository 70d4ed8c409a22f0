// JPEG 2000 (JP2 file or raw codestream) decoded with OpenJPEG into 8-bit
// samples, for the conformance pass that stores such images again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dynapdf::conformance {

enum class TJpxColour { Unknown, Gray, RGB, CMYK };

struct TJpxImage {
  int Width = 0, Height = 0;
  int Channels = 0;                         // interleaved per pixel, in the order of the channel definition
  std::vector<uint8_t> Data;                // Width * Height * Channels
  int AlphaChannel = -1;                    // the opacity channel, -1 when there is none
  bool Premultiplied = false;               // the colour channels are already multiplied by the opacity
  TJpxColour Colour = TJpxColour::Unknown;  // of the file's header; YCC is turned into RGB
  std::string IccProfile;                   // the file's own profile, when it has one
};

// Decodes Size bytes at Data. RawSamples keeps sample values as they are (the
// indices of an indexed image) instead of scaling them to 8 bits. Answers false
// with Error set when the data cannot be decoded.
bool DecodeJpx(const uint8_t* Data, size_t Size, bool RawSamples, TJpxImage& Out, std::string& Error);

}  // namespace dynapdf::conformance
