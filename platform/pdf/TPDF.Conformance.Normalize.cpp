// Normalisation: every page's content is joined into one stream, parsed and
// written again token by token (comments dropped, white space reduced), and
// resources that no content uses are removed. Unused objects are left out when
// the document is written; streams are compressed at the level that is set.
#include "TPDF.Conformance.h"

#include <qpdf/Pl_Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

namespace dynapdf::conformance {

namespace {

class TContentNormaliser : public QPDFObjectHandle::TokenFilter {
public:
  void handleToken(QPDFTokenizer::Token const& T) override {
    switch (T.getType()) {
      case QPDFTokenizer::tt_comment: return;
      case QPDFTokenizer::tt_space: {
        const std::string& Raw = T.getRawValue();
        write(Raw.find_first_of("\r\n") != std::string::npos ? "\n" : " ");
        return;
      }
      default: writeToken(T);
    }
  }
};

}  // namespace

int32_t NormalizeDocument(TPDFState& S) {
  QPDF& Doc = *S.Doc;
  QPDFPageDocumentHelper Pages(Doc);
  for (auto& Page : Pages.getAllPages()) {
    try {
      Page.coalesceContentStreams();
      QPDFObjectHandle Contents = Page.getObjectHandle().getKey("/Contents");
      if (!Contents.isStream()) continue;
      TContentNormaliser Normaliser;
      Pl_Buffer Out("normalised content");
      Page.filterContents(&Normaliser, &Out);
      Contents.replaceStreamData(Out.getBufferSharedPointer(), QPDFObjectHandle::newNull(),
                                 QPDFObjectHandle::newNull());
    } catch (const std::exception&) {
      // A page whose content cannot be parsed keeps it unchanged.
    }
  }
  try {
    Pages.removeUnreferencedResources();
  } catch (const std::exception&) {
    // Resources stay when the content cannot be parsed for their use.
  }
  ++S.Generation;
  return 0;
}

}  // namespace dynapdf::conformance
