// Opening, exchanging and deleting pages.
#include "TPDF.Guard.h"
#include "TPDF.h"
#include "TPDF.State.h"

#include <algorithm>

namespace dynapdf {

// Only checks and records the page number; the document is not changed, so it is not touched.
bool TPDF::EditPage(int32_t PageNum) {
  auto& S = *FState;
  if (!ValidPage(S, PageNum, "EditPage")) return false;
  S.EditedPage = PageNum;
  return true;
}

// Answers whether a page was open, so a second call answers false.
bool TPDF::EndPage() {
  auto& S = *FState;
  const bool WasOpen = S.EditedPage != 0;
  S.EditedPage = 0;
  return WasOpen;
}

bool TPDF::ExchangePages(int32_t Page1, int32_t Page2) {
  auto& S = *FState;
  if (!ValidPage(S, Page1, "ExchangePages") || !ValidPage(S, Page2, "ExchangePages")) return false;
  if (Page1 == Page2) return true;
  return Guarded(S, E_INVALID_ARGUMENT, "ExchangePages", false, [&] {
    QPDF& Doc = *S.Doc;
    const std::vector<QPDFObjectHandle> Pages = Doc.getAllPages();
    // Take both out and put each where the other was; the neighbour behind the
    // later one (if any) marks the end.
    const int32_t Low = std::min(Page1, Page2), High = std::max(Page1, Page2);
    // Both handles are taken before anything moves, because removing a page shifts the indices.
    // Example with six pages, 2 and 5: page 5 goes before page 2, then page 2 goes before page 6,
    // giving 1,5,3,4,2,6.
    QPDFObjectHandle LowPage = Pages[Low - 1], HighPage = Pages[High - 1];
    // Pages[High] is the page after High; when High is the last page there is none, and LowPage is
    // appended instead.
    QPDFObjectHandle After = size_t(High) < Pages.size() ? Pages[High] : QPDFObjectHandle();
    Doc.removePage(HighPage);
    Doc.addPageAt(HighPage, true, LowPage);
    Doc.removePage(LowPage);
    if (After.isInitialized())
      Doc.addPageAt(LowPage, true, After);
    else
      Doc.addPage(LowPage, false);
    // The open page follows its page to its new place.
    if (S.EditedPage == Page1)
      S.EditedPage = Page2;
    else if (S.EditedPage == Page2)
      S.EditedPage = Page1;
    Touch(S);
    return true;
  });
}

// Answers the number of pages left.
int32_t TPDF::DeletePage(int32_t PageNum) {
  auto& S = *FState;
  // Answers a negative error code, E_NO_DOCUMENT when no document is open.
  if (!ValidPage(S, PageNum, "DeletePage")) return S.Doc ? E_INVALID_ARGUMENT : E_NO_DOCUMENT;
  return Guarded(S, E_INVALID_ARGUMENT, "DeletePage", int32_t(E_INVALID_ARGUMENT), [&] {
    QPDF& Doc = *S.Doc;
    Doc.removePage(Doc.getAllPages()[PageNum - 1]);
    // The open page number keeps naming the same page: deleting page 2 while page 5 is open makes
    // it 4; deleting the open page closes it.
    if (S.EditedPage == PageNum)
      S.EditedPage = 0;
    else if (S.EditedPage > PageNum)
      --S.EditedPage;
    Touch(S);
    return int32_t(Doc.getAllPages().size());
  });
}

}  // namespace dynapdf
