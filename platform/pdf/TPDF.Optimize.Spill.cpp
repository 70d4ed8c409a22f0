// Optimised image data waits in a temporary file until the document is
// written, so the optimiser's memory does not grow with the document.
#include "TPDF.Optimize.h"

#include <qpdf/Pipeline.hh>

#include <algorithm>
#include <cstdio>
#include <map>
#include <stdexcept>

namespace dynapdf {

namespace {

// Deleter for the unique_ptr below, so the temporary file is closed exactly once when the provider
// goes away; std::tmpfile files are removed when closed.
struct TFileClose {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Keeps every image's new data in one temporary file and copies it back when qpdf asks for the
// stream; FParts maps each object to its offset and length there.
class TSpilledImages : public QPDFObjectHandle::StreamDataProvider {
public:
  TSpilledImages() : FFile(std::tmpfile()) {
    if (!FFile) throw std::runtime_error("no temporary file for optimised images");
  }

  // Always appends at the end; adding the same image twice records only the newer offset, and the
  // older bytes stay in the file.
  void Add(QPDFObjGen Image, const std::string& Data) {
    if (std::fseek(FFile.get(), 0, SEEK_END) != 0)
      throw std::runtime_error("temporary file for optimised images cannot be written");
    const long offset = std::ftell(FFile.get());
    if (offset < 0 || std::fwrite(Data.data(), 1, Data.size(), FFile.get()) != Data.size())
      throw std::runtime_error("temporary file for optimised images cannot be written");
    FParts[Image] = {offset, Data.size()};
  }

  // qpdf calls this while writing; it seeks to the recorded offset and copies the length in 64 KiB
  // chunks, so a short read throws rather than ending the stream early.
  void provideStreamData(QPDFObjGen const& Image, Pipeline* Out) override {
    auto part = FParts.find(Image);
    if (part == FParts.end() || std::fseek(FFile.get(), part->second.first, SEEK_SET) != 0)
      throw std::runtime_error("optimised image data is missing");
    unsigned char buffer[65536];
    size_t left = part->second.second;
    while (left > 0) {
      const size_t n = std::fread(buffer, 1, std::min(left, sizeof buffer), FFile.get());
      if (n == 0) throw std::runtime_error("optimised image data cannot be read");
      Out->write(buffer, n);
      left -= n;
    }
    // Lets the pipelines behind Out flush what they hold.
    Out->finish();
  }

private:
  std::unique_ptr<std::FILE, TFileClose> FFile;
  std::map<QPDFObjGen, std::pair<long, size_t>> FParts;
};

}  // namespace

TImageStore::TImageStore() : FSpill(std::make_shared<TSpilledImages>()) {}

void TImageStore::Replace(QPDFObjectHandle Image, const std::string& Data, QPDFObjectHandle Filter,
                          QPDFObjectHandle DecodeParms) {
  // FSpill is only ever made as TSpilledImages in the constructor, so the downcast holds.
  auto& spill = static_cast<TSpilledImages&>(*FSpill);
  spill.Add(Image.getObjGen(), Data);
  // The data is written before the provider is attached, so any later request for this stream
  // finds its entry.
  Image.replaceStreamData(FSpill, Filter, DecodeParms);
}

}  // namespace dynapdf
