/*
 * Writes one-page test sources by altering a plain page with qpdf. WriteChangedPage builds a text
 * page with TPdfBuilder, reopens it, hands its first page to the callback and writes the result.
 * Sub and AddContent are helpers for such callbacks.
 */
#include "PdfAChangedPage_fixture.h"

#include "PdfFixtures.h"

#include <qpdf/QPDFWriter.hh>

namespace fvtest {

using QOH = QPDFObjectHandle;

void WriteChangedPage(const std::string& Path, const std::function<void(QPDF&, QOH Page)>& Change) {
  const std::string Plain = Path + ".plain.pdf";
  TPdfBuilder().TextPage("Visible text").Write(Plain);
  QPDF Doc;
  Doc.processFile(Plain.c_str());
  Change(Doc, QOH(Doc.getAllPages().at(0)));
  QPDFWriter W(Doc, Path.c_str());
  W.write();
}

QOH Sub(QOH Dict, const std::string& Key) {
  if (!Dict.getKey(Key).isDictionary()) Dict.replaceKey(Key, QOH::newDictionary());
  return Dict.getKey(Key);
}

void AddContent(QPDF& Doc, QOH Page, const std::string& Content) {
  QOH Array = QOH::newArray();
  // The old /Contents goes first, so the new stream is drawn after the original text and on top of
  // it.
  Array.appendItem(Page.getKey("/Contents"));
  Array.appendItem(Doc.newStream(Content));
  Page.replaceKey("/Contents", Array);
}

}  // namespace fvtest
