// TPDF::ExtractText: a page's text in reading order, through poppler.
#include "TPDF.Guard.h"
#include "TPDF.Limits.h"
#include "TPDF.Render.h"

#include <poppler-document.h>
#include <poppler-page.h>

namespace dynapdf {

bool TPDF::ExtractText(int32_t PageNum, uint32_t /*Flags*/, const TFltRect* Area, std::string& Text) {
  TPDFState& state = State();
  if (!RequireDoc(state, "ExtractText")) return false;
  return Guarded(state, E_INVALID_ARGUMENT, "ExtractText", false, [&] {
    std::unique_ptr<poppler::page> page = CurrentPopplerPage(state, PageNum);
    // Text layout grows far faster than the text: a page showing more than a
    // page of print can hold is refused, and the caller renders it instead.
    RequirePageContentWithinLimits(*state.Doc, PageNum, true);
    poppler::rectf region;  // empty: the whole page
    if (Area) {
      // poppler measures from the top left of the page in points.
      const double height = page->page_rect(poppler::media_box).height();
      region = poppler::rectf(Area->Left, height - Area->Top, Area->Right - Area->Left, Area->Top - Area->Bottom);
    }
    // Reading order, as a reader would take the text in: columns one after
    // the other, not the raw drawing order nor a physical layout with blanks.
    const poppler::byte_array utf8 = page->text(region, poppler::page::non_raw_non_physical_layout).to_utf8();
    Text.assign(utf8.begin(), utf8.end());
    return true;
  });
}

}  // namespace dynapdf
