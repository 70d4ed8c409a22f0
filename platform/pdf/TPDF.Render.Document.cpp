// The serialised snapshot of the in-memory document that poppler reads.
#include "TPDF.Render.h"

#include <poppler-document.h>
#include <poppler-global.h>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDFWriter.hh>

#include <climits>
#include <exception>
#include <mutex>

namespace dynapdf {

TPDFRenderCache::TPDFRenderCache() = default;
TPDFRenderCache::~TPDFRenderCache() = default;

namespace {

// poppler writes its diagnostics to standard error; the stand-in reports
// failures through its own results and error log instead.
void DiscardPopplerMessage(const std::string&, void*) {}

void SilencePoppler() {
  static std::once_flag once;
  std::call_once(once, [] { poppler::set_debug_error_function(DiscardPopplerMessage, nullptr); });
}

// The document as a PDF file in memory. Stream data is passed through as it
// is: poppler decodes it anyway, and recompressing would cost the most time.
std::string Serialise(QPDF& Doc) {
  QPDFWriter writer(Doc);
  writer.setOutputMemory();
  writer.setPreserveEncryption(false);
  writer.setStreamDataMode(qpdf_s_preserve);
  writer.setDecodeLevel(qpdf_dl_none);
  writer.setObjectStreamMode(qpdf_o_preserve);
  writer.write();
  std::unique_ptr<Buffer> buffer(writer.getBuffer());
  return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

}  // namespace

TPDFRenderCache& RenderCache(TPDFState& State) {
  if (!State.Render)
    State.Render = std::make_shared<TPDFRenderCache>();
  return *State.Render;
}

poppler::document* CurrentPopplerDocument(TPDFState& State) {
  if (!State.Doc) {
    State.ReportError(E_NO_DOCUMENT, "No document is open.");
    return nullptr;
  }
  TPDFRenderCache& cache = RenderCache(State);
  if (cache.Document && cache.Source == State.Doc.get() && cache.Generation == State.Generation)
    return cache.Document.get();

  cache.Document.reset();
  cache.Snapshot.clear();
  cache.Source = nullptr;
  SilencePoppler();
  try {
    cache.Snapshot = Serialise(*State.Doc);
  } catch (const std::exception& e) {
    State.ReportError(E_NO_DOCUMENT, std::string("The document cannot be serialised: ") + e.what());
    return nullptr;
  }
  if (cache.Snapshot.size() > static_cast<size_t>(INT_MAX)) {
    State.ReportError(E_NO_DOCUMENT, "The document is too large to render.");
    cache.Snapshot.clear();
    return nullptr;
  }
  cache.Document.reset(poppler::document::load_from_raw_data(cache.Snapshot.data(),
                                                             static_cast<int>(cache.Snapshot.size())));
  if (!cache.Document || cache.Document->is_locked()) {
    cache.Document.reset();
    cache.Snapshot.clear();
    State.ReportError(E_NO_DOCUMENT, "The document cannot be read for rendering.");
    return nullptr;
  }
  cache.Source = State.Doc.get();
  cache.Generation = State.Generation;
  return cache.Document.get();
}

}  // namespace dynapdf
