// Small PDFs for tests, built with qpdf, and the few helpers that go with them.
//
//   fvtest::TPdfBuilder()
//       .TextPage("Hello")                        // Helvetica 12 pt, extractable
//       .ImagePage(fvtest::TRawImage::Pattern(200, 100, 24), 150)
//       .Info("/Title", "Ein Titel")
//       .Outline("Kapitel 2", 2)
//       .Write(Dir / "in.pdf");
//
// Pages with exactly the content a parser, renderer or optimiser test needs:
//
//   fvtest::TPdfBuilder pdf;
//   std::string im = pdf.Image("<< /Width 2 /Height 2 /BitsPerComponent 8 /ColorSpace /DeviceGray >>",
//                              std::string(4, '\x80'));
//   pdf.ContentPage("q 100 0 0 100 0 0 cm " + im + " Do Q");
//
// Pages are numbered from 1 in the order they are added. Every call that names a
// page (Outline, PageLabel) may be made before or after that page is added; they
// are resolved by Write. A builder may be written more than once.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

class QPDF;
class QPDFWriter;

namespace fvtest {

// Raw pixels, rows top to bottom, no padding except for 1-bit rows, which are
// packed MSB-first and padded to whole bytes. Bits: 1 (0 = black, 1 = white, as
// in DeviceGray), 8 (grey), 24 (RGB) or 32 (CMYK).
struct TRawImage {
  int Width = 0;
  int Height = 0;
  int Bits = 8;
  std::string Pixels;

  // A test pattern: a light background with a dark frame and a dark filled
  // rectangle in the left half, so renderings can be told apart from blanks.
  static TRawImage Pattern(int Width, int Height, int Bits);
};

// Encodings of a raw image, for "scanned" pages (leptonica): a baseline JPEG of an
// 8- or 24-bit image, a CCITT G4 TIFF of a 1-bit image. The resolution is stored.
std::string EncodeJpeg(const TRawImage& Image, int Dpi, int Quality = 75);
std::string EncodeG4Tiff(const TRawImage& Image, int Dpi);

class TPdfBuilder {
public:
  TPdfBuilder();
  ~TPdfBuilder();
  TPdfBuilder(const TPdfBuilder&) = delete;
  TPdfBuilder& operator=(const TPdfBuilder&) = delete;

  // A page with Text in non-embedded Helvetica 12 pt (WinAnsi), one line per
  // '\n'-separated part, starting at the top left. A4 unless a size is given.
  TPdfBuilder& TextPage(const std::string& Text, double WidthPt = 595, double HeightPt = 842);
  // A page that is exactly the image (Flate) at Dpi.
  TPdfBuilder& ImagePage(const TRawImage& Image, int Dpi);
  // A page that is exactly an already encoded image at Dpi: a JPEG (DCTDecode;
  // 1, 3 or 4 components) or a 1-bit CCITT G4 TIFF (CCITTFaxDecode, K -1).
  TPdfBuilder& ScannedPage(const std::string& EncodedImage, int Dpi);
  // A page with a 24-bit RGB image on its upper half and a 1-bit image on its
  // lower half, each Width x Height pixels at Dpi.
  TPdfBuilder& MixedImagePage(int Width, int Height, int Dpi);
  // A page with the caption "Formular" and a text field Name holding Value;
  // WithAppearance gives the widget an appearance stream showing the value.
  TPdfBuilder& TextFieldPage(const std::string& Name, const std::string& Value, bool WithAppearance);

  // Content pages share one resource dictionary: the font /F1 (Helvetica, as on
  // text pages), every image and form made so far and every named resource.
  TPdfBuilder& ContentPage(const std::string& Content, double WidthPt = 595, double HeightPt = 842);
  // An image XObject from a dictionary in PDF syntax (/Type and /Subtype are
  // added) and its stream data, stored as given. Answers its resource name.
  std::string Image(const std::string& Dict, const std::string& Data);
  // A form XObject with the given content and a bounding box of 1000 x 1000.
  std::string Form(const std::string& Content, const std::string& Matrix = "[1 0 0 1 0 0]");
  // A reference to the object behind a resource name, in PDF syntax ("12 0 R").
  std::string Ref(const std::string& Name);
  // Names an extra resource, e.g. a colour space: Kind "/ColorSpace", Value in PDF syntax.
  void Resource(const std::string& Kind, const std::string& Name, const std::string& Value);
  // Names an ICCBased colour space with N components (a placeholder profile) as
  // a colour-space resource; answers the colour space's object in PDF syntax.
  std::string IccColorSpace(const std::string& Name, int N);
  // Gives the font /F1 of every page a /ToUnicode map with this CMap program.
  TPdfBuilder& FontToUnicode(const std::string& CMap);

  // Document-level parts.
  TPdfBuilder& Info(const std::string& Key, const std::string& Value);  // Key like "/Title"
  TPdfBuilder& Metadata(const std::string& Xmp);                        // catalog /Metadata
  TPdfBuilder& Outline(const std::string& Title, int Page);             // top-level item, /Fit
  // A link annotation on FromPage to ToPage: a /Dest array, or a GoTo action.
  TPdfBuilder& Link(int FromPage, int ToPage, bool AsAction = false);
  // A page-label range from FirstPage: Style 'D', 'R', 'r', 'A', 'a' or 0 (prefix only).
  TPdfBuilder& PageLabel(int FirstPage, char Style, const std::string& Prefix = "", int Start = 1);
  TPdfBuilder& Attachment(const std::string& Name, const std::string& Bytes);
  // Encrypts with AES-256. An empty user password gives an owner-password-only
  // file (opens without a password; printing allowed, changing not).
  TPdfBuilder& Encrypt(const std::string& UserPassword, const std::string& OwnerPassword);

  int PageCount() const;
  void Write(const std::string& Path);
  std::string Bytes();  // the file Write would write

private:
  void ResolvePageReferences();  // outlines, links and page labels
  void SetEncryption(QPDFWriter& W);
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};

// Cuts the file at Path down to its first KeepBytes bytes.
void TruncateFile(const std::string& Path, size_t KeepBytes);

std::string ReadFileBytes(const std::string& Path);
// Runs a shell command; answers its standard output and sets ExitCode (if given).
std::string RunCommand(const std::string& Command, int* ExitCode = nullptr);
// Quotes a path for RunCommand.
std::string ShellQuote(const std::string& S);

}  // namespace fvtest
