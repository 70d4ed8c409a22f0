// One-page sources made by altering a plain text page with qpdf.
#pragma once

#include <qpdf/QPDF.hh>

#include <functional>
#include <string>

namespace fvtest {

// A text page ("Visible text" on the top line, 12 pt at 72 / 770) that Change alters.
void WriteChangedPage(const std::string& Path, const std::function<void(QPDF&, QPDFObjectHandle Page)>& Change);
// The dictionary at Key in Dict, made empty first when there is none.
QPDFObjectHandle Sub(QPDFObjectHandle Dict, const std::string& Key);
// Appends a content stream to the page.
void AddContent(QPDF& Doc, QPDFObjectHandle Page, const std::string& Content);

}  // namespace fvtest
