// Page images of known text for the imaging and OCR tests, rendered from a small
// generated PDF with poppler, and the encodings the renderer hands to the workers.
#pragma once

#include "PixPtr.h"

#include <string>
#include <vector>

namespace fvtest {

// German sample text that the OCR must find again, and words to look for.
extern const char* const SampleLines[3];
extern const char* const SampleWords[4];

// A small page (about 5.3 x 2.4 inch) with the sample text, Helvetica 20 pt,
// rendered at Dpi into 1-bit (threshold), 8-bit grey or 32-bit colour pixels.
// Colour pages get a light blue background so that they are really colour.
lept::TPixPtr RenderSamplePage(int Dpi, int Depth);

// A PDF with one page per content stream (A4, font F1 = Helvetica). Its font maps
// the code of "A" to U+1D11E, a character outside the Basic Multilingual Plane
// (two UTF-16 code units), and every other code from 32 to 126 to itself.
std::string PdfWithPages(const std::vector<std::string>& Contents);

// Encoded image files as the renderer writes them.
std::string EncodeG4(Pix* P, int Dpi);
std::string EncodeJpeg(Pix* P, int Dpi);

// Text of every page of a PDF file (poppler), and its document title.
std::string PdfText(const std::string& FileName);
std::string PdfTitle(const std::string& FileName);
// Size of the first page in points, and where a word of its text layer lies
// (points, from the top left); a negative size when the word is not there.
struct TPdfBox {
  double Left = -1, Top = -1, Width = -1, Height = -1;
};
TPdfBox PdfPageBox(const std::string& FileName);
TPdfBox PdfWordBox(const std::string& FileName, const std::string& Word);

}  // namespace fvtest
