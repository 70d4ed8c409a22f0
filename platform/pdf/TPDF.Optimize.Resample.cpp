// Area-averaging resampling of decoded rows as they arrive, so a large image
// never has to be held at its full resolution, nor the result as pixels.
#include "TPDF.Optimize.h"

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>

#include <algorithm>
#include <cmath>

namespace dynapdf {

// Writes the next target row into the pix and ignores rows past its height. An 8-bit pix takes one
// byte per pixel; otherwise each group of three RGB bytes is packed into the top three bytes of a
// 32-bit word, leaving the low byte 0.
void TPixRows::Put(const uint8_t* Row) {
  if (FNext >= static_cast<int>(pixGetHeight(FPix))) return;
  l_uint32* line = pixGetData(FPix) + static_cast<size_t>(FNext++) * pixGetWpl(FPix);
  const int width = pixGetWidth(FPix);
  if (pixGetDepth(FPix) == 8) {
    for (int x = 0; x < width; ++x) SET_DATA_BYTE(line, x, Row[x]);
  } else {
    for (int x = 0; x < width; ++x, Row += 3)
      line[x] = (static_cast<l_uint32>(Row[0]) << 24) | (static_cast<l_uint32>(Row[1]) << 16) |
                (static_cast<l_uint32>(Row[2]) << 8);
  }
}

// The target size is taken from Out, and the resampler owns the TPixRows that fills it.
TAreaResampler::TAreaResampler(int Width, int Height, int Channels, PIX* Out)
    : TAreaResampler(Width, Height, Channels, pixGetWidth(Out), pixGetHeight(Out), nullptr,
                     std::make_unique<TPixRows>(Out)) {}

TAreaResampler::TAreaResampler(int Width, int Height, int Channels, int OutWidth, int OutHeight, TRowSink& Out)
    : TAreaResampler(Width, Height, Channels, OutWidth, OutHeight, &Out, nullptr) {}

TAreaResampler::TAreaResampler(int Width, int Height, int Channels, int OutWidth, int OutHeight, TRowSink* Out,
                               std::unique_ptr<TPixRows> Own)
    : FOwnSink(std::move(Own)),
      FWidth(Width),
      FHeight(Height),
      FChannels(Channels),
      FOut(Out ? *Out : *FOwnSink),
      FOutWidth(OutWidth),
      FOutHeight(OutHeight),
      FScaleY(static_cast<double>(FOutHeight) / Height),
      FSpread(static_cast<size_t>(Width)),
      FRow(static_cast<size_t>(FOutWidth) * Channels),
      FCurrent(FRow.size()),
      FNext(FRow.size()),
      FBytes(FRow.size()) {
  // Each source column spreads over at most two target columns.
  const double sx = static_cast<double>(FOutWidth) / Width;
  // Example for Width 3 and OutWidth 2 (sx 2/3). Column 0 gives 0.667 to target 0. Column 1 gives
  // 0.333 to target 0 and 0.333 to target 1. Column 2 gives 0.667 to target 1. Each target
  // column's weights sum to 1, so the sums are averages.
  for (int x = 0; x < Width; ++x) {
    const double from = x * sx, to = (x + 1) * sx;
    // The clamp keeps a column whose start rounds onto the right edge inside the last target
    // column.
    const int target = std::min(static_cast<int>(from), FOutWidth - 1);
    const double first = std::min(to, static_cast<double>(target + 1)) - from;
    FSpread[x] = {target, static_cast<float>(first), static_cast<float>(sx - first)};
  }
}

// Converts one accumulated row of floats to bytes for the sink; rows beyond FOutHeight are
// dropped.
void TAreaResampler::Emit(const std::vector<float>& Row) {
  if (FEmitted >= FOutHeight) return;
  // Averages of bytes: only rounding can take them out of 0..255.
  for (size_t i = 0; i < Row.size(); ++i) {
    const int v = static_cast<int>(Row[i] + 0.5f);
    FBytes[i] = static_cast<uint8_t>(v > 255 ? 255 : v < 0 ? 0 : v);
  }
  FOut.Put(FBytes.data());
  ++FEmitted;
}

template <int C>
void TAreaResampler::Spread(const uint8_t* Source) {
  float* row = FRow.data();
  const float* end = row + FRow.size();
  for (int x = 0; x < FWidth; ++x, Source += C) {
    const TSpread& s = FSpread[x];
    float* first = row + static_cast<size_t>(s.Target) * C;
    for (int k = 0; k < C; ++k) first[k] += s.First * Source[k];
    // Negligible second shares are skipped. The end check stops a share from spilling past the
    // last target column.
    if (s.Second > 1e-6f && first + C < end)
      for (int k = 0; k < C; ++k) first[C + k] += s.Second * Source[k];
  }
}

// Example for Height 3 and OutHeight 2 (scale 2/3). Row 0 adds 0.667 to the current row. Row 1
// adds 0.333 to the current row, which is then emitted, and carries 0.333 into the next. Row 2
// adds 0.667 and reaches boundary 2, so it is emitted too. Rows past Height are ignored.
void TAreaResampler::Row(const uint8_t* Source) {
  if (FReceived >= FHeight) return;
  // Horizontal: the row's share of each target column.
  std::fill(FRow.begin(), FRow.end(), 0.0f);
  if (FChannels == 1)
    Spread<1>(Source);
  else
    Spread<3>(Source);
  // Vertical: the same split between the current and the next target row.
  const double from = FReceived * FScaleY, to = (FReceived + 1) * FScaleY;
  const double boundary = FEmitted + 1;
  const float first = static_cast<float>(std::min(to, boundary) - from);
  const float second = static_cast<float>(std::max(0.0, to - boundary));
  for (size_t i = 0; i < FRow.size(); ++i) FCurrent[i] += first * FRow[i];
  if (second > 0)
    for (size_t i = 0; i < FRow.size(); ++i) FNext[i] += second * FRow[i];
  ++FReceived;
  // The 1e-9 tolerance lets a boundary that floating point falls just short of still emit. The
  // last source row always flushes what has accumulated.
  if (to >= boundary - 1e-9 || FReceived == FHeight) {
    Emit(FCurrent);
    FCurrent.swap(FNext);
    std::fill(FNext.begin(), FNext.end(), 0.0f);
  }
}

// False when the decoded data had too few rows to fill every target row.
bool TAreaResampler::Done() const { return FReceived == FHeight && FEmitted == FOutHeight; }

namespace {

// Cuts a decoded stream into rows for the resampler.
class TRowPipeline : public Pipeline {
public:
  // Bytes are collected until a full source row is ready. A trailing partial row never reaches the
  // resampler, because finish does nothing.
  TRowPipeline(TAreaResampler& Sink, size_t RowBytes) : Pipeline("image rows", nullptr), FSink(Sink), FRow(RowBytes) {}
  void write(unsigned char const* data, size_t len) override {
    while (len > 0) {
      const size_t n = std::min(len, FRow.size() - FFill);
      std::copy(data, data + n, FRow.begin() + static_cast<std::ptrdiff_t>(FFill));
      FFill += n;
      data += n;
      len -= n;
      if (FFill == FRow.size()) {
        FSink.Row(FRow.data());
        FFill = 0;
      }
    }
  }
  void finish() override {}

private:
  TAreaResampler& FSink;
  std::vector<uint8_t> FRow;
  size_t FFill = 0;
};

}  // namespace

// Unfiltered data is fed directly; filtered data goes through DecodeGeneric. Surplus rows are
// ignored by the resampler, while missing ones make the result false.
bool DecodeStreamScaled(const TImageWork& Work, int Channels, TRowSink& Out) {
  TAreaResampler resampler(Work.Width, Work.Height, Channels, Work.OutWidth, Work.OutHeight, Out);
  TRowPipeline rows(resampler, static_cast<size_t>(Work.Width) * Channels);
  if (Work.Encoding == TImageEncoding::None) {
    rows.write(reinterpret_cast<const unsigned char*>(Work.Raw.data()), Work.Raw.size());
  } else if (!DecodeGeneric(Work, &rows)) {
    return false;
  }
  return resampler.Done();
}

// A throwaway empty document holds a stream built from the raw bytes. The filter and parameters
// are parsed back from the text PlanImage stored, then decoded at the generalized level with
// warnings suppressed. The result is false when qpdf cannot decode the stream.
bool DecodeGeneric(const TImageWork& Work, Pipeline* Out) {
  QPDF doc;
  doc.setSuppressWarnings(true);
  doc.emptyPDF();
  QPDFObjectHandle stream = QPDFObjectHandle::newStream(&doc);
  stream.replaceStreamData(Work.Raw, QPDFObjectHandle::parse(Work.RawFilter), QPDFObjectHandle::parse(Work.RawParms));
  return stream.pipeStreamData(Out, 0, qpdf_dl_generalized, true);
}

}  // namespace dynapdf
