// The serialised snapshot of the in-memory document that poppler reads.
#include "TPDF.Render.h"

#include <poppler-document.h>
#include <poppler-global.h>

#include <qpdf/QPDFWriter.hh>

#include <exception>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <unistd.h>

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

// The document as a PDF file that poppler reads as it needs it. The file is
// unlinked as soon as poppler has opened it, so it goes with poppler's document;
// only the pages being rendered are held in memory, however large the input is.
// Stream data is passed through as it is: poppler decodes it anyway, and
// recompressing would cost the most time.
std::unique_ptr<poppler::document> LoadSnapshot(QPDF& Doc) {
  std::string Path = (std::filesystem::temp_directory_path() / "fv-render-XXXXXX").string();
  const int Fd = mkstemp(Path.data());
  if (Fd < 0) throw std::runtime_error("cannot create a temporary file for rendering");
  close(Fd);
  struct TUnlink {
    const std::string& Path;
    ~TUnlink() { unlink(Path.c_str()); }
  } Unlink{Path};
  QPDFWriter writer(Doc, Path.c_str());
  writer.setPreserveEncryption(false);
  writer.setStreamDataMode(qpdf_s_preserve);
  writer.setDecodeLevel(qpdf_dl_none);
  writer.setObjectStreamMode(qpdf_o_preserve);
  writer.write();
  return std::unique_ptr<poppler::document>(poppler::document::load_from_file(Path));
}

}  // namespace

TPDFRenderCache& RenderCache(TPDFState& State) {
  if (!State.Render) State.Render = std::make_shared<TPDFRenderCache>();
  return *State.Render;
}

poppler::document* CurrentPopplerDocument(TPDFState& State) {
  // Callers are operations that checked for a document (RequireDoc).
  if (!State.Doc) throw std::logic_error("no document is open");
  TPDFRenderCache& cache = RenderCache(State);
  if (cache.Document && cache.Source == State.Doc.get() && cache.Generation == State.Generation)
    return cache.Document.get();

  cache.Document.reset();
  cache.Source = nullptr;
  SilencePoppler();
  try {
    cache.Document = LoadSnapshot(*State.Doc);
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("the document cannot be serialised: ") + e.what());
  }
  if (!cache.Document || cache.Document->is_locked()) {
    cache.Document.reset();
    throw std::runtime_error("the document cannot be read for rendering");
  }
  cache.Source = State.Doc.get();
  cache.Generation = State.Generation;
  return cache.Document.get();
}

std::unique_ptr<poppler::page> CurrentPopplerPage(TPDFState& State, int32_t PageNum) {
  poppler::document* doc = CurrentPopplerDocument(State);
  if (PageNum < 1 || PageNum > doc->pages())
    throw std::runtime_error("page " + std::to_string(PageNum) + " does not exist");
  std::unique_ptr<poppler::page> page(doc->create_page(PageNum - 1));
  if (!page) throw std::runtime_error("page " + std::to_string(PageNum) + " cannot be read");
  return page;
}

}  // namespace dynapdf
