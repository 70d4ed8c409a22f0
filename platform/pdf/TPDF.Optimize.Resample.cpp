// Area-averaging resampling of decoded rows as they arrive, so a large image
// never has to be held at its full resolution.
#include "TPDF.Optimize.h"

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>

#include <algorithm>
#include <cmath>

namespace dynapdf {

TAreaResampler::TAreaResampler(int Width, int Height, int Channels, PIX* Out)
    : FWidth(Width),
      FHeight(Height),
      FChannels(Channels),
      FOut(Out),
      FOutWidth(pixGetWidth(Out)),
      FOutHeight(pixGetHeight(Out)),
      FScaleY(static_cast<double>(FOutHeight) / Height),
      FSpread(static_cast<size_t>(Width)),
      FRow(static_cast<size_t>(FOutWidth) * Channels),
      FCurrent(FRow.size()),
      FNext(FRow.size()) {
  // Each source column spreads over at most two target columns.
  const double sx = static_cast<double>(FOutWidth) / Width;
  for (int x = 0; x < Width; ++x) {
    const double from = x * sx, to = (x + 1) * sx;
    const int target = std::min(static_cast<int>(from), FOutWidth - 1);
    const double first = std::min(to, static_cast<double>(target + 1)) - from;
    FSpread[x] = {target, static_cast<float>(first), static_cast<float>(sx - first)};
  }
}

void TAreaResampler::Emit(const std::vector<float>& Row) {
  if (FEmitted >= FOutHeight) return;
  l_uint32* line = pixGetData(FOut) + static_cast<size_t>(FEmitted) * pixGetWpl(FOut);
  // Averages of bytes: only rounding can take them out of 0..255.
  auto byte = [](float v) {
    const int i = static_cast<int>(v + 0.5f);
    return static_cast<l_uint32>(i > 255 ? 255 : i < 0 ? 0 : i);
  };
  if (FChannels == 1) {
    for (int x = 0; x < FOutWidth; ++x) SET_DATA_BYTE(line, x, byte(Row[x]));
  } else {
    for (int x = 0; x < FOutWidth; ++x)
      line[x] = (byte(Row[3 * x]) << 24) | (byte(Row[3 * x + 1]) << 16) | (byte(Row[3 * x + 2]) << 8);
  }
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
    if (s.Second > 1e-6f && first + C < end)
      for (int k = 0; k < C; ++k) first[C + k] += s.Second * Source[k];
  }
}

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
  if (to >= boundary - 1e-9 || FReceived == FHeight) {
    Emit(FCurrent);
    FCurrent.swap(FNext);
    std::fill(FNext.begin(), FNext.end(), 0.0f);
  }
}

bool TAreaResampler::Done() const { return FReceived == FHeight && FEmitted == FOutHeight; }

namespace {

// Cuts a decoded stream into rows for the resampler.
class TRowPipeline : public Pipeline {
public:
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

TPixPtr DecodeStreamScaled(const TImageWork& Work, int Channels) {
  TPixPtr out(pixCreateNoInit(Work.OutWidth, Work.OutHeight, Channels == 1 ? 8 : 32));
  if (!out) return nullptr;
  TAreaResampler resampler(Work.Width, Work.Height, Channels, out.get());
  TRowPipeline rows(resampler, static_cast<size_t>(Work.Width) * Channels);
  if (Work.Encoding == TImageEncoding::None) {
    rows.write(reinterpret_cast<const unsigned char*>(Work.Raw.data()), Work.Raw.size());
  } else if (!DecodeGeneric(Work, &rows)) {
    return nullptr;
  }
  if (!resampler.Done()) return nullptr;
  return out;
}

bool DecodeGeneric(const TImageWork& Work, Pipeline* Out) {
  QPDF doc;
  doc.setSuppressWarnings(true);
  doc.emptyPDF();
  QPDFObjectHandle stream = QPDFObjectHandle::newStream(&doc);
  stream.replaceStreamData(Work.Raw, QPDFObjectHandle::parse(Work.RawFilter), QPDFObjectHandle::parse(Work.RawParms));
  return stream.pipeStreamData(Out, 0, qpdf_dl_generalized, true);
}

}  // namespace dynapdf
