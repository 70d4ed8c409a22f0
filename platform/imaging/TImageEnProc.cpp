/*
 * Processes the bitmap attached to a TImageEnProc in place: contrast, rotation, format conversion
 * and the dominant colour. Each method reaches the bitmap through Bitmap(), which raises when none
 * is attached. Each returns without change, or answers 0, when the bitmap is empty. Rotation
 * builds a new image and hands it over with ReplacePixels, while contrast rewrites the existing
 * pixels.
 */
#include "ImageEn.h"

#include <leptonica/allheaders.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace imageen {
namespace {

constexpr double Pi = 3.14159265358979323846;

void CheckResult(Pix* P, const char* What) {
  if (!P) throw rtl::EOutOfMemory(std::string(What) + ": zu wenig Speicher");
}

}  // namespace

TIEBitmap& TImageEnProc::Bitmap() const {
  if (!FBitmap) throw rtl::Exception("Kein Bild zugeordnet");
  return *FBitmap;
}

void TImageEnProc::Contrast(double Amount) {
  TIEBitmap& B = Bitmap();
  if (!B.Pixels()) return;
  // A 1-bit image is turned into 8-bit grey first so its tones can be mapped, and it stays grey
  // afterwards.
  if (B.PixelFormat() == ie1g) B.SetPixelFormat(ie8g);
  // Factor runs from 0 at Amount -100 through 1 at 0 to 2 at 100. For example, at 50 the factor is
  // 1.5, so value 200 maps to round(72.5 × 1.5 + 127.5) = 236 and value 0 maps to -64, clamped to
  // 0. At -100 every value becomes 128.
  const double Factor = std::max(0.0, (100.0 + std::clamp(Amount, -100.0, 100.0)) / 100.0);
  struct TNumaDeleter {
    void operator()(Numa* N) const noexcept { numaDestroy(&N); }
  };
  // A lookup table with one entry for each of the 256 values, indexed by the old value.
  std::unique_ptr<Numa, TNumaDeleter> Table(numaCreate(256));
  if (!Table) throw rtl::EOutOfMemory("Kontrast: zu wenig Speicher");
  for (int V = 0; V < 256; ++V)
    numaAddNumber(Table.get(), static_cast<l_float32>(std::clamp(std::lround((V - 127.5) * Factor + 127.5), 0L, 255L)));
  pixTRCMap(B.Pixels(), nullptr, Table.get());  // in place, every channel
}

void TImageEnProc::Rotate(double Angle, TIEAntialiasMode, TColor Background) {
  TIEBitmap& B = Bitmap();
  if (!B.Pixels()) return;
  // Brings any angle into 0 up to 360. For example, -90 becomes 270 and 450 becomes 90.
  double Turn = std::fmod(Angle, 360.0);
  if (Turn < 0) Turn += 360.0;
  if (Turn == 0.0) return;
  lept::TPixPtr Out;
  if (Turn == 90.0 || Turn == 180.0 || Turn == 270.0) {
    // Leptonica turns clockwise in quarter turns.
    const int ClockwiseQuads = (4 - static_cast<int>(Turn) / 90) % 4;
    // For example, a counter-clockwise Turn of 90 gives (4 - 1) % 4 = 3 clockwise quarter turns,
    // and 270 gives 1.
    Out.reset(pixRotateOrth(B.Pixels(), ClockwiseQuads));
  } else {
    // Any background other than pure white fills with black.
    const int Fill = Background == clWhite ? L_BRING_IN_WHITE : L_BRING_IN_BLACK;
    // Leptonica's positive angles turn clockwise, so the angle is negated. Sampling takes each
    // pixel from the nearest source pixel instead of blending.
    Out.reset(pixRotate(B.Pixels(), static_cast<l_float32>(-Turn * Pi / 180.0), L_ROTATE_SAMPLING, Fill, 0, 0));
  }
  CheckResult(Out.get(), "Drehen");
  // The rotated image keeps the resolution of the one it replaces.
  pixCopyResolution(Out.get(), B.Pixels());
  B.ReplacePixels(std::move(Out));
}

void TImageEnProc::ConvertTo(TIEPixelFormat Format, TIEPaletteType, TIEDitherType) { Bitmap().SetPixelFormat(Format); }

double TImageEnProc::GetDominantColor(TColor& Color) {
  TIEBitmap& B = Bitmap();
  Pix* P = B.Pixels();
  if (!P) return 0.0;
  // Counted as a double so that width times height cannot overflow an integer.
  const double Total = static_cast<double>(pixGetWidth(P)) * pixGetHeight(P);
  switch (pixGetDepth(P)) {
    case 1: {
      l_int32 Black = 0;
      // Counts the set bits, which are the black pixels.
      pixCountPixels(P, &Black, nullptr);
      const double White = Total - Black;
      // A tie goes to white. For example, 50 black pixels out of 100 give white at 50 percent.
      Color = White >= Black ? clWhite : clBlack;
      return 100.0 * std::max<double>(White, Black) / Total;
    }
    case 8: {
      std::vector<uint64_t> Hist(256, 0);
      const l_int32 W = pixGetWidth(P), H = pixGetHeight(P), Wpl = pixGetWpl(P);
      const l_uint32* Line = pixGetData(P);
      for (l_int32 Y = 0; Y < H; ++Y, Line += Wpl)
        for (l_int32 X = 0; X < W; ++X) ++Hist[GET_DATA_BYTE(Line, X)];
      const auto Top = std::max_element(Hist.begin(), Hist.end());
      // max_element returns the first maximum, so ties go to the darker grey. That grey is
      // repeated in all three bytes of Color.
      const uint32_t G = static_cast<uint32_t>(Top - Hist.begin());
      Color = G | (G << 8) | (G << 16);
      return 100.0 * static_cast<double>(*Top) / Total;
    }
    default: {
      // Colours are counted in bins of 5 bits per channel; the answer is the
      // average colour of the fullest bin.
      struct TBin {
        uint64_t Count = 0, R = 0, G = 0, B = 0;
      };
      std::vector<TBin> Bins(32 * 32 * 32);
      const l_int32 W = pixGetWidth(P), H = pixGetHeight(P), Wpl = pixGetWpl(P);
      const l_uint32* Line = pixGetData(P);
      for (l_int32 Y = 0; Y < H; ++Y, Line += Wpl)
        for (l_int32 X = 0; X < W; ++X) {
          l_int32 R, G, Bl;
          extractRGBValues(Line[X], &R, &G, &Bl);
          // Index from the top 5 bits of each channel. For example, R 200, G 100, B 50 give 25 ×
          // 1024 + 12 × 32 + 6 = 25990.
          TBin& Bin = Bins[((R >> 3) << 10) | ((G >> 3) << 5) | (Bl >> 3)];
          ++Bin.Count;
          Bin.R += R;
          Bin.G += G;
          Bin.B += Bl;
        }
      const auto Top =
          std::max_element(Bins.begin(), Bins.end(), [](const TBin& A, const TBin& Z) { return A.Count < Z.Count; });
      // A rounded average: adding half the count before dividing rounds to the nearest integer.
      const auto Avg = [&](uint64_t Sum) { return static_cast<uint32_t>((Sum + Top->Count / 2) / Top->Count); };
      // Packed as 0x00BBGGRR, with red in the lowest byte.
      Color = Avg(Top->R) | (Avg(Top->G) << 8) | (Avg(Top->B) << 16);
      return 100.0 * static_cast<double>(Top->Count) / Total;
    }
  }
}

}  // namespace imageen
