// Reading the few header facts of an ICC profile that PDF needs.
#include "TPDF.Conformance.h"

namespace dynapdf::conformance {

namespace {

// Reads a big-endian 32-bit value at At, as ICC fields are stored; reading past the end gives 0,
// which callers then treat as an empty count, offset or length.
uint32_t Be32(const std::string& P, size_t At) {
  if (At + 4 > P.size()) return 0;
  return (static_cast<uint32_t>(static_cast<unsigned char>(P[At])) << 24) |
         (static_cast<uint32_t>(static_cast<unsigned char>(P[At + 1])) << 16) |
         (static_cast<uint32_t>(static_cast<unsigned char>(P[At + 2])) << 8) |
         static_cast<uint32_t>(static_cast<unsigned char>(P[At + 3]));
}

// A profile needs its 128-byte header plus the 4-byte tag count, and carries "acsp" at offset 36.
bool LooksLikeProfile(const std::string& P) { return P.size() >= 132 && P.compare(36, 4, "acsp") == 0; }

}  // namespace

// The channel count comes from the colour-space signature at offset 16; Lab counts 3, and any
// other space or a non-profile gives 0.
int IccComponents(const std::string& P) {
  if (!LooksLikeProfile(P)) return 0;
  const std::string Space = P.substr(16, 4);
  if (Space == "GRAY") return 1;
  if (Space == "RGB ") return 3;
  if (Space == "CMYK") return 4;
  if (Space == "Lab ") return 3;
  return 0;
}

// Byte 8 of the header holds the major version.
int IccMajorVersion(const std::string& P) { return LooksLikeProfile(P) ? static_cast<unsigned char>(P[8]) : 0; }

std::string IccDescription(const std::string& P) {
  if (!LooksLikeProfile(P)) return "";
  // Tag entries of 12 bytes (signature, offset, size) follow the count at 132; at most 200 are
  // searched.
  const uint32_t Count = Be32(P, 128);
  for (uint32_t I = 0; I < Count && I < 200; ++I) {
    const size_t Entry = 132 + 12 * static_cast<size_t>(I);
    if (P.compare(Entry, 4, "desc") != 0) continue;
    const size_t At = Be32(P, Entry + 4), Size = Be32(P, Entry + 8);
    if (At + 12 > P.size() || Size < 12 || At + Size > P.size()) return "";
    if (P.compare(At, 4, "desc") == 0) {  // version 2: a counted ASCII text
      const size_t Len = Be32(P, At + 8);
      if (Len == 0 || At + 12 + Len > P.size()) return "";
      std::string Text = P.substr(At + 12, Len);
      while (!Text.empty() && Text.back() == '\0') Text.pop_back();
      return Text;
    }
    if (P.compare(At, 4, "mluc") == 0 && Be32(P, At + 8) > 0) {  // version 4: the first UTF-16 record
      // The first record's length and offset sit at 20 and 24 within the tag, the offset counted
      // from the tag's start; only ASCII characters with a zero high byte are kept.
      const size_t Len = Be32(P, At + 20), Off = Be32(P, At + 24);
      std::string Text;
      for (size_t K = 0; K + 1 < Len && At + Off + K + 1 < P.size(); K += 2) {
        const unsigned char Hi = static_cast<unsigned char>(P[At + Off + K]);
        const unsigned char Lo = static_cast<unsigned char>(P[At + Off + K + 1]);
        if (Hi == 0 && Lo >= 0x20 && Lo < 0x7F) Text += static_cast<char>(Lo);
      }
      return Text;
    }
  }
  return "";
}

}  // namespace dynapdf::conformance
