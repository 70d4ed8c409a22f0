// An independent check of the ISO 19005-1 level B rules that the conversion must
// satisfy, rule by rule, plus the tools a user would compare files with.
#pragma once

#include <string>
#include <vector>

namespace fvtest {

// The PDF/A-1b rules the file breaks, one text per finding: the rule family
// ("header", "xref", "id", "encryption", "syntax", "limits", "xmp", "intent",
// "colour", "rendering", "content", "font", "widths", "transparency", "lzw",
// "action", "embedded", "optional", "annotation", "form", "image",
// "structure"), ": ", what is wrong and, in brackets, the rule's id in the
// public PDF/A-1b validation profile ("[6.1.7-t02]"); ids with a word after the
// clause ("6.5.3-ap") are this checker's own stricter readings. Empty: it conforms.
std::vector<std::string> PdfA1Violations(const std::string& Path);
// True when a finding is of the family Rule or carries the rule id Rule.
bool Breaks(const std::vector<std::string>& Findings, const std::string& Rule);
std::string Joined(const std::vector<std::string>& Findings);

// ---- what a user sees
int PageCountOf(const std::string& Path);
std::string TextOf(const std::string& Path);  // pdftotext, white space collapsed
std::string PdfFontsListing(const std::string& Path);
// Mean absolute grey difference (0..255) of two pages rendered at Dpi; -1 when a
// rendering fails or the sizes differ.
double RenderDifference(const std::string& A, const std::string& B, int Page, int Dpi = 30);

}  // namespace fvtest
