/*
 * Builds inputs for the PDF tests. TRawImage::Pattern makes raw pixel images with a fixed pattern,
 * EncodeJpeg and EncodeG4Tiff encode them through leptonica, and the chained TPdfBuilder assembles
 * whole PDFs with qpdf. Builder calls add pages and objects to one in-memory QPDF at once.
 * Outlines, links and page labels are only recorded, because they name pages by number;
 * ResolvePageReferences turns them into objects when Write or Bytes serialises. Resources from
 * SharedResources are one indirect dictionary shared by content pages, forms and the Image, Ref
 * and Resource calls. The last helpers read and truncate files and run shell commands.
 */
#include "PdfFixtures.h"

#include <leptonica/allheaders.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFEFStreamObjectHelper.hh>
#include <qpdf/QPDFEmbeddedFileDocumentHelper.hh>
#include <qpdf/QPDFFileSpecObjectHelper.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/QUtil.hh>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace fvtest {

namespace {

using QOH = QPDFObjectHandle;

// ---- raw images and their encodings

size_t RowBytes(int Width, int Bits) { return Bits == 1 ? (Width + 7) / 8 : size_t(Width) * (Bits / 8); }

// Lets unique_ptr release a PIX through pixDestroy.
struct TPixDeleter {
  void operator()(PIX* P) const { pixDestroy(&P); }
};
using TPixPtr = std::unique_ptr<PIX, TPixDeleter>;

// 24-bit images become 32-bit RGB pixels in leptonica. The 32-bit images that Pattern can make are
// refused, so only 1-, 8- and 24-bit images can be encoded.
TPixPtr ToPix(const TRawImage& Img) {
  const int Depth = Img.Bits == 1 ? 1 : Img.Bits == 8 ? 8 : 32;
  if (Img.Bits != 1 && Img.Bits != 8 && Img.Bits != 24) throw std::invalid_argument("1, 8 or 24 bits only");
  TPixPtr Pix(pixCreate(Img.Width, Img.Height, Depth));
  const size_t RB = RowBytes(Img.Width, Img.Bits);
  for (int Y = 0; Y < Img.Height; ++Y) {
    // Rows lie RowBytes apart, e.g. 10 bytes for a 1-bit row 80 pixels wide.
    const auto* Row = reinterpret_cast<const uint8_t*>(Img.Pixels.data()) + Y * RB;
    for (int X = 0; X < Img.Width; ++X) {
      if (Img.Bits == 1) {
        // A raw 1-bit row is most significant bit first, with a set bit for white. That is the
        // reverse of leptonica, so the value is inverted.
        const bool White = Row[X / 8] & (0x80 >> (X % 8));
        pixSetPixel(Pix.get(), X, Y, White ? 0 : 1);  // leptonica: 1 = black
      } else if (Img.Bits == 8) {
        pixSetPixel(Pix.get(), X, Y, Row[X]);
      } else {
        l_uint32 V;
        composeRGBPixel(Row[3 * X], Row[3 * X + 1], Row[3 * X + 2], &V);
        pixSetPixel(Pix.get(), X, Y, V);
      }
    }
  }
  return Pix;
}

// Copies leptonica's output into a string and frees the original with lept_free, so callers never
// own a leptonica buffer.
std::string TakeLeptonicaBuffer(l_uint8* Data, size_t Size) {
  std::string S(reinterpret_cast<char*>(Data), Size);
  lept_free(Data);
  return S;
}

// Width, height and components of a baseline or progressive JPEG.
void JpegGeometry(const std::string& J, int& W, int& H, int& Components) {
  // Starts at 2 to skip the start-of-image marker, then walks the segments by their two-byte
  // big-endian lengths. The markers C0-CF, except C4, C8 and CC, are frame headers. In a frame
  // header, the height, width and component count sit 5, 7 and 9 bytes past the FF.
  size_t I = 2;
  while (I + 9 < J.size()) {
    if (uint8_t(J[I]) != 0xFF) throw std::runtime_error("bad JPEG marker");
    const uint8_t M = J[I + 1];
    const size_t Len = (uint8_t(J[I + 2]) << 8) | uint8_t(J[I + 3]);
    if ((M >= 0xC0 && M <= 0xC3) || (M >= 0xC5 && M <= 0xC7) || (M >= 0xC9 && M <= 0xCB) || (M >= 0xCD && M <= 0xCF)) {
      H = (uint8_t(J[I + 5]) << 8) | uint8_t(J[I + 6]);
      W = (uint8_t(J[I + 7]) << 8) | uint8_t(J[I + 8]);
      Components = uint8_t(J[I + 9]);
      return;
    }
    // The next marker follows the 2 marker bytes plus Len, which already counts its own two length
    // bytes.
    I += 2 + Len;
  }
  throw std::runtime_error("JPEG without frame header");
}

// Escapes only parentheses and backslash and passes every other byte unchanged, so callers convert
// to WinAnsi first.
std::string PdfLiteral(const std::string& Latin) {
  std::string Out = "(";
  for (char C : Latin) {
    if (C == '(' || C == ')' || C == '\\') Out += '\\';
    Out += C;
  }
  return Out + ")";
}

// Writes the number with three decimal places.
std::string Num(double V) { return QUtil::double_to_string(V, 3); }

// Rectangle with its lower left corner at the origin, as used for MediaBox and BBox.
QOH Rect(double W, double H) { return QOH::parse("[0 0 " + Num(W) + " " + Num(H) + "]"); }

}  // namespace

// Dark areas are a two-pixel frame and a block from 1/8 to 1/2 of the width and from 1/4 to 3/4 of
// the height; with Width 80 the block covers X 10 to 39. Light areas carry a gradient for 8 and 24
// bits. Other bit depths throw.
TRawImage TRawImage::Pattern(int Width, int Height, int Bits) {
  TRawImage Img{Width, Height, Bits, {}};
  const size_t RB = RowBytes(Width, Bits);
  Img.Pixels.assign(RB * Height, '\0');
  auto* P = reinterpret_cast<uint8_t*>(Img.Pixels.data());
  for (int Y = 0; Y < Height; ++Y) {
    for (int X = 0; X < Width; ++X) {
      const bool Frame = X < 2 || Y < 2 || X >= Width - 2 || Y >= Height - 2;
      const bool Block = X >= Width / 8 && X < Width / 2 && Y >= Height / 4 && Y < 3 * Height / 4;
      const bool Dark = Frame || Block;
      uint8_t* Row = P + Y * RB;
      switch (Bits) {
        case 1:
          // The rows start zeroed, so a dark 1-bit pixel stays 0 and a light one sets its bit.
          if (!Dark) Row[X / 8] |= uint8_t(0x80 >> (X % 8));
          break;
        // The light gray rises from 200 toward 250 across the width; max guards against a zero
        // width.
        case 8: Row[X] = Dark ? 20 : uint8_t(200 + (X * 50) / std::max(1, Width)); break;
        case 24:
          Row[3 * X] = Dark ? 10 : 230;
          // The green of light pixels rises from 180 toward 240 down the height.
          Row[3 * X + 1] = Dark ? 20 : uint8_t(180 + (Y * 60) / std::max(1, Height));
          Row[3 * X + 2] = Dark ? 120 : 220;
          break;
        case 32:
          // Four components per pixel, which ImageXObject tags as DeviceCMYK.
          Row[4 * X] = Dark ? 200 : 10;
          Row[4 * X + 1] = Dark ? 100 : 0;
          Row[4 * X + 2] = 0;
          Row[4 * X + 3] = Dark ? 120 : 0;
          break;
        default: throw std::invalid_argument("Bits must be 1, 8, 24 or 32");
      }
    }
  }
  return Img;
}

std::string EncodeJpeg(const TRawImage& Image, int Dpi, int Quality) {
  TPixPtr Pix = ToPix(Image);
  // The resolution stored in the pix is written into the JPEG, and the last argument 0 asks
  // leptonica for a non-progressive file.
  pixSetResolution(Pix.get(), Dpi, Dpi);
  l_uint8* Data = nullptr;
  size_t Size = 0;
  if (pixWriteMemJpeg(&Data, &Size, Pix.get(), Quality, 0) != 0) throw std::runtime_error("JPEG encoding failed");
  return TakeLeptonicaBuffer(Data, Size);
}

std::string EncodeG4Tiff(const TRawImage& Image, int Dpi) {
  // G4 is a bilevel coding, so only 1-bit images are accepted.
  if (Image.Bits != 1) throw std::invalid_argument("G4 needs a 1-bit image");
  TPixPtr Pix = ToPix(Image);
  pixSetResolution(Pix.get(), Dpi, Dpi);
  l_uint8* Data = nullptr;
  size_t Size = 0;
  if (pixWriteMemTiff(&Data, &Size, Pix.get(), IFF_TIFF_G4) != 0) throw std::runtime_error("TIFF encoding failed");
  return TakeLeptonicaBuffer(Data, Size);
}

// ---- the builder

struct TPdfBuilder::TImpl {
  QPDF Doc;
  // One indirect font object shared by text pages, shared resources, field appearances and the
  // AcroForm, so FontToUnicode reaches every user.
  QOH Helvetica;
  QOH ContentResources;  // made with the first content page, image or form
  // Shared counter for XObject names made by AddXObject.
  int NextResource = 0;
  // Title and 1-based page number of each outline entry, in the order of the Outline calls.
  std::vector<std::pair<std::string, int>> Outlines;
  struct TLink {
    // 1-based page numbers, checked only when ResolvePageReferences runs.
    int From, To;
    bool AsAction;
    // Set once the annotation exists, so a second Write or Bytes call does not add the link again.
    bool Made = false;
  };
  std::vector<TLink> Links;
  std::map<int, QOH> Labels;  // first page index -> label dictionary
  std::string UserPassword, OwnerPassword;
  bool Encrypted = false;

  TImpl() {
    // Starts from an empty PDF whose catalog and page tree receive the pages.
    Doc.emptyPDF();
    Helvetica = Doc.makeIndirectObject(
        QOH::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"));
  }

  // Makes the page indirect and appends it. It returns the handle from getAllPages, so callers
  // change the page as stored in the document.
  QOH AddPage(double W, double H, const std::string& Content, QOH Resources) {
    QOH Page = QOH::newDictionary();
    Page.replaceKey("/Type", QOH::newName("/Page"));
    Page.replaceKey("/MediaBox", Rect(W, H));
    Page.replaceKey("/Resources", Resources);
    Page.replaceKey("/Contents", Doc.newStream(Content));
    Page = Doc.makeIndirectObject(Page);
    Doc.addPage(Page, false);
    return Doc.getAllPages().back();
  }

  // A fresh direct dictionary for each call, so each text page has its own resources naming F1 as
  // Helvetica.
  QOH FontResources() {
    QOH Res = QOH::parse("<< /Font << >> >>");
    Res.getKey("/Font").replaceKey("/F1", Helvetica);
    return Res;
  }

  // Created on first use and returned on every later call. Because it is one indirect object, a
  // name added for one page or form is visible to all of them.
  QOH SharedResources() {
    if (ContentResources.isInitialized()) return ContentResources;
    ContentResources = Doc.makeIndirectObject(FontResources());
    return ContentResources;
  }

  // Makes the group, e.g. /XObject or /ColorSpace, inside the shared resources on first use.
  QOH ResourceGroup(const std::string& Kind) {
    QOH Res = SharedResources();
    if (!Res.getKey(Kind).isDictionary()) Res.replaceKey(Kind, QOH::newDictionary());
    return Res.getKey(Kind);
  }

  // Images and forms share one count: /Im1, /Fm2, /Im3, ...
  std::string AddXObject(const std::string& Prefix, QOH XObject) {
    // The counter rises before use, so the first name ends in 1.
    const std::string Name = Prefix + std::to_string(++NextResource);
    ResourceGroup("/XObject").replaceKey(Name, XObject);
    return Name;
  }

  QOH ImageXObject(const TRawImage& Img) {
    // Pixels go in as stored: 1 bit per component for 1-bit images, 8 otherwise. 24 bits are
    // tagged DeviceRGB, 32 bits DeviceCMYK, the rest DeviceGray.
    std::string Data = Img.Pixels;
    QOH Dict = QOH::parse("<< /Type /XObject /Subtype /Image >>");
    Dict.replaceKey("/Width", QOH::newInteger(Img.Width));
    Dict.replaceKey("/Height", QOH::newInteger(Img.Height));
    Dict.replaceKey("/BitsPerComponent", QOH::newInteger(Img.Bits == 1 ? 1 : 8));
    const char* CS = Img.Bits == 24 ? "/DeviceRGB" : Img.Bits == 32 ? "/DeviceCMYK" : "/DeviceGray";
    Dict.replaceKey("/ColorSpace", QOH::newName(CS));
    QOH Stream = Doc.newStream();
    // Flate through qpdf's writer: the data is handed over unfiltered and the
    // writer compresses it.
    Stream.replaceStreamData(Data, QOH::newNull(), QOH::newNull());
    for (auto& Key : Dict.getKeys()) Stream.getDict().replaceKey(Key, Dict.getKey(Key));
    return Stream;
  }
};

TPdfBuilder::TPdfBuilder() : FImpl(std::make_unique<TImpl>()) {}
TPdfBuilder::~TPdfBuilder() = default;

// The first baseline sits 72 pt below the top and 72 pt from the left, e.g. at 770 on a page 842
// pt high. Each line of Text is converted to WinAnsi and followed by T*, which moves down the 14
// pt leading.
TPdfBuilder& TPdfBuilder::TextPage(const std::string& Text, double WidthPt, double HeightPt) {
  std::ostringstream C;
  C << "BT /F1 12 Tf 14 TL 72 " << Num(HeightPt - 72) << " Td\n";
  std::istringstream Lines(Text);
  std::string Line;
  while (std::getline(Lines, Line)) C << PdfLiteral(QUtil::utf8_to_win_ansi(Line)) << " Tj T*\n";
  C << "ET\n";
  FImpl->AddPage(WidthPt, HeightPt, C.str(), FImpl->FontResources());
  return *this;
}

TPdfBuilder& TPdfBuilder::ImagePage(const TRawImage& Image, int Dpi) {
  // Page size in points is pixels * 72 / Dpi, e.g. 300 pixels at 150 dpi give 144 pt.
  const double W = Image.Width * 72.0 / Dpi, H = Image.Height * 72.0 / Dpi;
  QOH Res = QOH::parse("<< /XObject << >> >>");
  Res.getKey("/XObject").replaceKey("/Im0", FImpl->ImageXObject(Image));
  // The cm operator scales the unit square of the image to fill the whole page.
  FImpl->AddPage(W, H, "q " + Num(W) + " 0 0 " + Num(H) + " 0 0 cm /Im0 Do Q\n", Res);
  return *this;
}

// Data starting with FF D8 is taken as JPEG and embedded unchanged under DCTDecode, with the size
// and colour space read from its frame header. Anything else must be a 1-bit TIFF, whose image is
// re-encoded by leptonica into raw G4 data for CCITTFaxDecode.
TPdfBuilder& TPdfBuilder::ScannedPage(const std::string& Encoded, int Dpi) {
  QOH Stream = FImpl->Doc.newStream();
  QOH Dict = Stream.getDict();
  Dict.replaceKey("/Type", QOH::newName("/XObject"));
  Dict.replaceKey("/Subtype", QOH::newName("/Image"));
  int W = 0, H = 0;
  if (Encoded.size() > 3 && uint8_t(Encoded[0]) == 0xFF && uint8_t(Encoded[1]) == 0xD8) {
    int Comps = 0;
    JpegGeometry(Encoded, W, H, Comps);
    Stream.replaceStreamData(Encoded, QOH::newName("/DCTDecode"), QOH::newNull());
    Dict.replaceKey("/BitsPerComponent", QOH::newInteger(8));
    Dict.replaceKey("/ColorSpace", QOH::newName(Comps == 3   ? "/DeviceRGB"
                                                : Comps == 4 ? "/DeviceCMYK"
                                                             : "/DeviceGray"));
  } else {
    TPixPtr Pix(pixReadMemTiff(reinterpret_cast<const l_uint8*>(Encoded.data()), Encoded.size(), 0));
    if (!Pix || pixGetDepth(Pix.get()) != 1) throw std::runtime_error("not a 1-bit TIFF");
    L_COMP_DATA* Cid = nullptr;
    if (pixGenerateCIData(Pix.get(), L_G4_ENCODE, 0, 0, &Cid) != 0) throw std::runtime_error("G4 failed");
    W = Cid->w;
    H = Cid->h;
    std::string G4(reinterpret_cast<char*>(Cid->datacomp), Cid->nbytescomp);
    const bool MinIsBlack = Cid->minisblack;
    l_CIDataDestroy(&Cid);
    // K -1 selects pure two-dimensional G4 coding; Columns and Rows must match the image.
    QOH Parms = QOH::parse("<< /K -1 >>");
    Parms.replaceKey("/Columns", QOH::newInteger(W));
    Parms.replaceKey("/Rows", QOH::newInteger(H));
    Stream.replaceStreamData(G4, QOH::newName("/CCITTFaxDecode"), Parms);
    Dict.replaceKey("/BitsPerComponent", QOH::newInteger(1));
    Dict.replaceKey("/ColorSpace", QOH::newName("/DeviceGray"));
    // Leptonica's minisblack flag decides whether the gray values are inverted with /Decode [1 0].
    if (MinIsBlack) Dict.replaceKey("/Decode", QOH::parse("[1 0]"));
  }
  Dict.replaceKey("/Width", QOH::newInteger(W));
  Dict.replaceKey("/Height", QOH::newInteger(H));
  const double PW = W * 72.0 / Dpi, PH = H * 72.0 / Dpi;
  QOH Res = QOH::parse("<< /XObject << >> >>");
  Res.getKey("/XObject").replaceKey("/Im0", Stream);
  FImpl->AddPage(PW, PH, "q " + Num(PW) + " 0 0 " + Num(PH) + " 0 0 cm /Im0 Do Q\n", Res);
  return *this;
}

// The page is twice the image height: the RGB pattern fills the upper half and the 1-bit pattern
// of the same size fills the lower half.
TPdfBuilder& TPdfBuilder::MixedImagePage(int Width, int Height, int Dpi) {
  const double W = Width * 72.0 / Dpi, H = Height * 72.0 / Dpi;
  QOH Res = QOH::parse("<< /XObject << >> >>");
  Res.getKey("/XObject").replaceKey("/Im0", FImpl->ImageXObject(TRawImage::Pattern(Width, Height, 24)));
  Res.getKey("/XObject").replaceKey("/Im1", FImpl->ImageXObject(TRawImage::Pattern(Width, Height, 1)));
  const std::string Size = Num(W) + " 0 0 " + Num(H);
  FImpl->AddPage(W, 2 * H, "q " + Size + " 0 " + Num(H) + " cm /Im0 Do Q\nq " + Size + " 0 0 cm /Im1 Do Q\n", Res);
  return *this;
}

// Adds an A4 page of 595 by 842 pt with one text field whose widget and field are the same
// dictionary, pointing back to the page through /P. The catalog's AcroForm is made on the first
// call with Helv in its default resources, and later fields are appended to it.
TPdfBuilder& TPdfBuilder::TextFieldPage(const std::string& Name, const std::string& Value, bool WithAppearance) {
  QOH Page = FImpl->AddPage(595, 842, "BT /F1 12 Tf 72 770 Td (Formular) Tj ET\n", FImpl->FontResources());
  QPDF& Doc = FImpl->Doc;
  QOH Field = QOH::parse(
      "<< /Type /Annot /Subtype /Widget /FT /Tx /F 4 /Rect [72 700 372 724] "
      "/DA (/Helv 12 Tf 0 g) >>");
  Field.replaceKey("/T", QOH::newUnicodeString(Name));
  Field.replaceKey("/V", QOH::newUnicodeString(Value));
  Field.replaceKey("/P", Page);
  if (WithAppearance) {
    // The appearance draws the value 2 pt in and 7 pt up inside a 300 by 24 box. That matches the
    // widget rectangle: 372 - 72 = 300 and 724 - 700 = 24.
    QOH Ap = Doc.newStream("/Tx BMC q BT /Helv 12 Tf 0 g 2 7 Td " + PdfLiteral(QUtil::utf8_to_win_ansi(Value)) +
                           " Tj ET Q EMC\n");
    Ap.getDict().replaceKey("/Type", QOH::newName("/XObject"));
    Ap.getDict().replaceKey("/Subtype", QOH::newName("/Form"));
    Ap.getDict().replaceKey("/BBox", Rect(300, 24));
    QOH ApRes = QOH::parse("<< /Font << >> >>");
    ApRes.getKey("/Font").replaceKey("/Helv", FImpl->Helvetica);
    Ap.getDict().replaceKey("/Resources", ApRes);
    QOH ApDict = QOH::newDictionary();
    ApDict.replaceKey("/N", Ap);
    Field.replaceKey("/AP", ApDict);
  }
  Field = Doc.makeIndirectObject(Field);
  QOH Annots = Page.getKey("/Annots");
  if (!Annots.isArray()) {
    Annots = QOH::newArray();
    Page.replaceKey("/Annots", Annots);
  }
  Annots.appendItem(Field);
  QOH Root = Doc.getRoot();
  if (!Root.hasKey("/AcroForm")) {
    QOH Form = QOH::parse("<< /Fields [] /DA (/Helv 12 Tf 0 g) /DR << /Font << >> >> >>");
    Form.getKey("/DR").getKey("/Font").replaceKey("/Helv", FImpl->Helvetica);
    Root.replaceKey("/AcroForm", Doc.makeIndirectObject(Form));
  }
  Root.getKey("/AcroForm").getKey("/Fields").appendItem(Field);
  return *this;
}

// Uses the shared resources, so names made by Image, Form, Resource or IccColorSpace can be used
// in Content.
TPdfBuilder& TPdfBuilder::ContentPage(const std::string& Content, double WidthPt, double HeightPt) {
  FImpl->AddPage(WidthPt, HeightPt, Content, FImpl->SharedResources());
  return *this;
}

// Dict is parsed against Doc, so it may hold references such as those from Ref or IccColorSpace.
// /Type and /Subtype are set after the copy, so Dict cannot change them.
std::string TPdfBuilder::Image(const std::string& Dict, const std::string& Data) {
  QOH Image = FImpl->Doc.newStream(Data);
  QOH Entries = QOH::parse(&FImpl->Doc, Dict);
  for (const std::string& Key : Entries.getKeys()) Image.getDict().replaceKey(Key, Entries.getKey(Key));
  Image.getDict().replaceKey("/Type", QOH::newName("/XObject"));
  Image.getDict().replaceKey("/Subtype", QOH::newName("/Image"));
  return FImpl->AddXObject("/Im", Image);
}

// The form gets a fixed 1000 by 1000 BBox, the given matrix and the shared resources, so it sees
// the same names as content pages.
std::string TPdfBuilder::Form(const std::string& Content, const std::string& Matrix) {
  QOH Form = FImpl->Doc.newStream(Content);
  Form.getDict().replaceKey("/Type", QOH::newName("/XObject"));
  Form.getDict().replaceKey("/Subtype", QOH::newName("/Form"));
  Form.getDict().replaceKey("/BBox", Rect(1000, 1000));
  Form.getDict().replaceKey("/Matrix", QOH::parse(Matrix));
  Form.getDict().replaceKey("/Resources", FImpl->SharedResources());
  return FImpl->AddXObject("/Fm", Form);
}

// Answers the "id 0 R" text for an XObject already named in the shared resources, for use in later
// Dict or Value strings.
std::string TPdfBuilder::Ref(const std::string& Name) {
  return std::to_string(FImpl->SharedResources().getKey("/XObject").getKey(Name).getObjectID()) + " 0 R";
}

// Value is parsed against Doc, so it may hold indirect references.
void TPdfBuilder::Resource(const std::string& Kind, const std::string& Name, const std::string& Value) {
  FImpl->ResourceGroup(Kind).replaceKey(Name, QOH::parse(&FImpl->Doc, Value));
}

// The profile stream holds only placeholder bytes and its /N. The space is registered under Name,
// and its array is returned as text for use in image dictionaries.
std::string TPdfBuilder::IccColorSpace(const std::string& Name, int N) {
  QOH Profile = FImpl->Doc.newStream("profile");
  Profile.getDict().replaceKey("/N", QOH::newInteger(N));
  QOH Space = QOH::newArray();
  Space.appendItem(QOH::newName("/ICCBased"));
  Space.appendItem(Profile);
  FImpl->ResourceGroup("/ColorSpace").replaceKey(Name, Space);
  return "[/ICCBased " + std::to_string(Profile.getObjectID()) + " 0 R]";
}

TPdfBuilder& TPdfBuilder::FontToUnicode(const std::string& CMap) {
  // Changing the shared font object gives every page and field that uses it the ToUnicode map.
  FImpl->Helvetica.replaceKey("/ToUnicode", FImpl->Doc.newStream(CMap));
  return *this;
}

TPdfBuilder& TPdfBuilder::Info(const std::string& Key, const std::string& Value) {
  QOH Trailer = FImpl->Doc.getTrailer();
  // The Info dictionary is made indirect on the first call; later calls add or replace keys in it.
  if (!Trailer.getKey("/Info").isDictionary())
    Trailer.replaceKey("/Info", FImpl->Doc.makeIndirectObject(QOH::newDictionary()));
  Trailer.getKey("/Info").replaceKey(Key, QOH::newUnicodeString(Value));
  return *this;
}

TPdfBuilder& TPdfBuilder::Metadata(const std::string& Xmp) {
  QOH S = FImpl->Doc.newStream(Xmp);
  S.getDict().replaceKey("/Type", QOH::newName("/Metadata"));
  S.getDict().replaceKey("/Subtype", QOH::newName("/XML"));
  FImpl->Doc.getRoot().replaceKey("/Metadata", S);
  return *this;
}

TPdfBuilder& TPdfBuilder::Outline(const std::string& Title, int Page) {
  FImpl->Outlines.emplace_back(Title, Page);
  return *this;
}

TPdfBuilder& TPdfBuilder::Link(int FromPage, int ToPage, bool AsAction) {
  FImpl->Links.push_back({FromPage, ToPage, AsAction});
  return *this;
}

// FirstPage is 1-based and stored zero-based, e.g. PageLabel(3, 'r', "", 1) gives key 2 with /S
// /r. A zero Style, an empty Prefix and Start 1 leave their keys out, and the same FirstPage again
// replaces the label.
TPdfBuilder& TPdfBuilder::PageLabel(int FirstPage, char Style, const std::string& Prefix, int Start) {
  QOH L = QOH::newDictionary();
  if (Style) L.replaceKey("/S", QOH::newName(std::string("/") + Style));
  if (!Prefix.empty()) L.replaceKey("/P", QOH::newUnicodeString(Prefix));
  if (Start != 1) L.replaceKey("/St", QOH::newInteger(Start));
  FImpl->Labels[FirstPage - 1] = L;
  return *this;
}

TPdfBuilder& TPdfBuilder::Attachment(const std::string& Name, const std::string& Bytes) {
  QPDFEmbeddedFileDocumentHelper Files(FImpl->Doc);
  auto Ef = QPDFEFStreamObjectHelper::createEFStream(FImpl->Doc, Bytes);
  auto Spec = QPDFFileSpecObjectHelper::createFileSpec(FImpl->Doc, Name, Ef);
  // A file of the same name is replaced.
  Files.replaceEmbeddedFile(Name, Spec);
  return *this;
}

TPdfBuilder& TPdfBuilder::Encrypt(const std::string& UserPassword, const std::string& OwnerPassword) {
  // Only recorded; SetEncryption applies it when the writer is set up.
  FImpl->Encrypted = true;
  FImpl->UserPassword = UserPassword;
  FImpl->OwnerPassword = OwnerPassword;
  return *this;
}

int TPdfBuilder::PageCount() const { return int(FImpl->Doc.getAllPages().size()); }

// Outlines and page labels are removed and rebuilt from the recorded lists on every call, while
// links are added only once through Made. A page number outside 1 to the page count throws
// out_of_range.
void TPdfBuilder::ResolvePageReferences() {
  QPDF& Doc = FImpl->Doc;
  const auto& Pages = Doc.getAllPages();
  auto PageRef = [&](int Page) {
    if (Page < 1 || size_t(Page) > Pages.size()) throw std::out_of_range("no such page");
    return Pages[Page - 1];
  };
  QOH Root = Doc.getRoot();
  Root.removeKey("/Outlines");
  if (!FImpl->Outlines.empty()) {
    // Items form one flat level chained by /Prev and /Next, and /Count gives their number.
    QOH Outlines = Doc.makeIndirectObject(QOH::parse("<< /Type /Outlines >>"));
    std::vector<QOH> Items;
    for (auto& [Title, Page] : FImpl->Outlines) {
      QOH Item = Doc.makeIndirectObject(QOH::newDictionary());
      Item.replaceKey("/Title", QOH::newUnicodeString(Title));
      Item.replaceKey("/Parent", Outlines);
      QOH Dest = QOH::newArray();
      Dest.appendItem(PageRef(Page));
      Dest.appendItem(QOH::newName("/Fit"));
      Item.replaceKey("/Dest", Dest);
      if (!Items.empty()) {
        Item.replaceKey("/Prev", Items.back());
        Items.back().replaceKey("/Next", Item);
      }
      Items.push_back(Item);
    }
    Outlines.replaceKey("/First", Items.front());
    Outlines.replaceKey("/Last", Items.back());
    Outlines.replaceKey("/Count", QOH::newInteger(int(Items.size())));
    Root.replaceKey("/Outlines", Outlines);
  }
  for (auto& L : FImpl->Links) {
    if (L.Made) continue;
    QOH From = PageRef(L.From), Dest = QOH::newArray();
    Dest.appendItem(PageRef(L.To));
    Dest.appendItem(QOH::newName("/Fit"));
    QOH Annot = QOH::parse("<< /Type /Annot /Subtype /Link /F 4 /Border [0 0 0] >>");
    // The link rectangle depends on the target page, e.g. To 3 gives y from 640 to 655, so links
    // to different pages do not overlap.
    Annot.replaceKey("/Rect", QOH::newArray(QOH::Rectangle(72, 700 - 20 * L.To, 300, 715 - 20 * L.To)));
    Annot.replaceKey("/P", From);
    if (L.AsAction) {
      QOH Action = QOH::parse("<< /S /GoTo >>");
      Action.replaceKey("/D", Dest);
      Annot.replaceKey("/A", Action);
    } else {
      Annot.replaceKey("/Dest", Dest);
    }
    if (!From.getKey("/Annots").isArray()) From.replaceKey("/Annots", QOH::newArray());
    From.getKey("/Annots").appendItem(Doc.makeIndirectObject(Annot));
    L.Made = true;
  }
  Root.removeKey("/PageLabels");
  if (!FImpl->Labels.empty()) {
    QOH Nums = QOH::newArray();
    // The map is ordered by page index, so /Nums lists its keys in ascending order as a number
    // tree requires.
    for (auto& [Index, Label] : FImpl->Labels) {
      Nums.appendItem(QOH::newInteger(Index));
      Nums.appendItem(Label);
    }
    QOH Tree = QOH::newDictionary();
    Tree.replaceKey("/Nums", Nums);
    Root.replaceKey("/PageLabels", Tree);
  }
}

void TPdfBuilder::Write(const std::string& Path) {
  // References are resolved first, so the written file holds the current outlines, links and
  // labels.
  ResolvePageReferences();
  QPDFWriter W(FImpl->Doc, Path.c_str());
  SetEncryption(W);
  W.write();
}

std::string TPdfBuilder::Bytes() {
  ResolvePageReferences();
  QPDFWriter W(FImpl->Doc);
  // Same as Write, but the writer keeps its output in memory, which is copied out below.
  W.setOutputMemory();
  SetEncryption(W);
  W.write();
  const auto Buffer = W.getBufferSharedPointer();
  return std::string(reinterpret_cast<const char*>(Buffer->getBuffer()), Buffer->getSize());
}

void TPdfBuilder::SetEncryption(QPDFWriter& W) {
  // Revision 6 encryption only when Encrypt was called. It allows accessibility and extraction,
  // forbids assembly, annotation, form filling and other changes, allows full printing, and
  // encrypts the metadata.
  if (FImpl->Encrypted)
    W.setR6EncryptionParameters(FImpl->UserPassword.c_str(), FImpl->OwnerPassword.c_str(), true, true, false, false,
                                false, false, qpdf_r3p_full, true);
}

void TruncateFile(const std::string& Path, size_t KeepBytes) {
  // Cuts the file to its first KeepBytes bytes and throws when truncate fails.
  if (truncate(Path.c_str(), off_t(KeepBytes)) != 0) throw std::runtime_error("truncate failed: " + Path);
}

std::string ReadFileBytes(const std::string& Path) {
  // Binary mode, so bytes such as CR reach the caller unchanged.
  std::ifstream In(Path, std::ios::binary);
  if (!In) throw std::runtime_error("cannot read " + Path);
  return std::string(std::istreambuf_iterator<char>(In), {});
}

std::string RunCommand(const std::string& Command, int* ExitCode) {
  std::string Out;
  FILE* P = popen(Command.c_str(), "r");
  // Only the command's standard output is captured, read until it ends.
  if (!P) throw std::runtime_error("popen failed: " + Command);
  std::array<char, 4096> Buf;
  size_t N;
  while ((N = fread(Buf.data(), 1, Buf.size(), P)) > 0) Out.append(Buf.data(), N);
  const int Status = pclose(P);
  // The exit code is -1 when the command did not exit normally. A null ExitCode leaves the status
  // unreported.
  if (ExitCode) *ExitCode = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
  return Out;
}

std::string ShellQuote(const std::string& S) {
  std::string Out = "'";
  // Wraps S in single quotes and writes each inner quote as '\'', e.g. it's becomes 'it'\''s'.
  for (char C : S) Out += C == '\'' ? std::string("'\\''") : std::string(1, C);
  return Out + "'";
}

}  // namespace fvtest
