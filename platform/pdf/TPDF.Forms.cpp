// Flattening of form fields into page content.
#include "TPDF.Guard.h"
#include "TPDF.h"
#include "TPDF.State.h"

#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFAnnotationObjectHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <utility>
#include <vector>

namespace dynapdf {

namespace {

using QOH = QPDFObjectHandle;

// Gives every text and choice field an appearance where it has none (qpdf can
// draw only those, and only ASCII well); others keep what they have.
void GenerateMissingAppearances(QPDFAcroFormDocumentHelper& Form) {
  if (Form.getNeedAppearances()) {
    Form.generateAppearancesIfNeeded();
    return;
  }
  for (auto& Field : Form.getFormFields())
    for (auto& Widget : Form.getAnnotationsForField(Field))
      if (!Widget.getAppearanceStream("/N").isStream()) Field.generateAppearance(Widget);
}

}  // namespace

// Every visible form field with an appearance becomes part of its page's
// content; other annotations (comments, links) stay as they are.
bool TPDF::FlattenForm() {
  auto& S = *FState;
  if (!RequireDoc(S, "FlattenForm")) return false;
  return Guarded(S, E_INVALID_ARGUMENT, "FlattenForm", false, [&] {
    QPDF& Doc = *S.Doc;
    QPDFAcroFormDocumentHelper Form(Doc);
    if (!Form.hasAcroForm()) return true;
    GenerateMissingAppearances(Form);

    // qpdf flattens every annotation: set the ones that are not fields aside.
    std::vector<std::pair<QOH, std::vector<QOH>>> SetAside;
    for (QOH Page : Doc.getAllPages()) {
      QOH Annots = Page.getKey("/Annots");
      if (!Annots.isArray()) continue;
      QOH Widgets = QOH::newArray();
      std::vector<QOH> Others;
      for (auto& A : Annots.aitems()) {
        if (A.isDictionary() && A.getKey("/Subtype").isNameAndEquals("/Widget"))
          Widgets.appendItem(A);
        else
          Others.push_back(A);
      }
      if (Others.empty()) continue;
      Page.replaceKey("/Annots", Widgets);
      SetAside.emplace_back(Page, std::move(Others));
    }
    QPDFPageDocumentHelper(Doc).flattenAnnotations();
    for (auto& [Page, Others] : SetAside) {
      QOH Annots = Page.getKey("/Annots");
      if (!Annots.isArray()) {
        Annots = QOH::newArray();
        Page.replaceKey("/Annots", Annots);
      }
      for (auto& A : Others) Annots.appendItem(A);
    }
    S.ReportWarnings(Doc);
    Touch(S);
    return true;
  });
}

}  // namespace dynapdf
