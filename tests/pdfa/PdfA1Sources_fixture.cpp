/*
 * Builds small PDF documents, each carrying something PDF/A-1 does not allow, and picks the
 * document by a short name. WritePdfA1Source turns the name into Dir/Name.pdf and passes it to
 * Write, whose branches either let TPdfBuilder write the file directly or go through TextPageThen.
 * TextPageThen writes a plain text page to a side file, loads it with qpdf, lets a lambda edit the
 * first page and writes the result. The Image, Gradient, SubDict and AppendContent helpers add
 * resources and drawing to that page, and LzwEncode and Jp2Image supply encoded data. PdfA1Sources
 * lists the names Write accepts, and WriteImageDocument and WriteFontDocument build further
 * one-image and one-font variants.
 */
#include "PdfA1Sources_fixture.h"

#include "PdfFixtures.h"
#include "TestPaths.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <leptonica/allheaders.h>

#include <functional>
#include <map>
#include <stdexcept>

namespace fvtest {

namespace {

using QOH = QPDFObjectHandle;

// Writes a one-page text document, lets Change alter it, and writes the result.
void TextPageThen(const std::string& Text, const std::string& Path,
                  const std::function<void(QPDF&, QOH Page)>& Change) {
  // The side file sits next to the target and is removed only after a successful write, so an
  // exception from loading, Change or writing leaves it behind.
  const std::string Plain = Path + ".plain.pdf";
  TPdfBuilder().TextPage(Text).Write(Plain);
  QPDF Doc;
  Doc.processFile(Plain.c_str());
  // at(0) throws std::out_of_range if the builder produced no page; the handle refers into Doc, so
  // whatever Change does to it is what the writer emits.
  Change(Doc, Doc.getAllPages().at(0));
  QPDFWriter W(Doc, Path.c_str());
  W.setObjectStreamMode(qpdf_o_generate);  // PDF 1.5 structure, which PDF/A-1 forbids
  W.setDecodeLevel(qpdf_dl_none);          // streams stay as the change left them
  // Together with the decode level, this writes each stream exactly as stored: raw streams stay
  // raw and a stream with a filter such as LZWDecode keeps its filter and bytes.
  W.setCompressStreams(false);
  W.write();
  std::remove(Plain.c_str());
}

// Reads only the page's own /Resources key; resources inherited from a parent Pages node are not
// looked at.
QOH Resources(QOH Page) { return Page.getKey("/Resources"); }

// Turns /Contents into an array with the old stream or streams first and the new one last, so the
// added drawing is painted over the builder's text.
void AppendContent(QPDF& Doc, QOH Page, const std::string& Content) {
  QOH Old = Page.getKey("/Contents");
  QOH Array = QOH::newArray();
  if (Old.isArray()) {
    for (auto Item : Old.aitems()) Array.appendItem(Item);
  } else {
    Array.appendItem(Old);
  }
  // The new content stream is stored without a filter.
  Array.appendItem(Doc.newStream(Content));
  Page.replaceKey("/Contents", Array);
}

// A missing key, or one holding anything other than a dictionary, is replaced by an empty
// dictionary; the value is fetched again so callers edit the entry that lives inside Dict.
QOH SubDict(QOH Dict, const std::string& Key) {
  if (!Dict.getKey(Key).isDictionary()) Dict.replaceKey(Key, QOH::newDictionary());
  return Dict.getKey(Key);
}

// Produces W*H*Components bytes, row by row with the components of each pixel next to each other;
// with Alpha it ignores Components and gives one byte per pixel.
std::string Gradient(int W, int H, int Components, bool Alpha) {
  std::string Data;
  for (int Y = 0; Y < H; ++Y)
    for (int X = 0; X < W; ++X) {
      if (Alpha) {
        // A horizontal ramp from 0 at X=0 to 255 at X=W-1, so it needs W of at least 2; for W=64,
        // X=32 gives 32*255/63=129.
        Data += static_cast<char>(X * 255 / (W - 1));
        continue;
      }
      // For example X=1, Y=2, C=1 gives (3*2*40)%256=240, and X=3, Y=0, C=0 gives 120.
      for (int C = 0; C < Components; ++C) Data += static_cast<char>(((X + Y) * (C + 1) * 40) % 256);
    }
  return Data;
}

// An unfiltered 8-bit image XObject; Components must match the colour space's component count, or
// the data length will not fit Width*Height.
QOH Image(QPDF& Doc, int W, int H, const std::string& Space, int Components) {
  QOH I = Doc.newStream(Gradient(W, H, Components, false));
  I.getDict().replaceKey("/Type", QOH::newName("/XObject"));
  I.getDict().replaceKey("/Subtype", QOH::newName("/Image"));
  I.getDict().replaceKey("/Width", QOH::newInteger(W));
  I.getDict().replaceKey("/Height", QOH::newInteger(H));
  I.getDict().replaceKey("/ColorSpace", QOH::newName(Space));
  I.getDict().replaceKey("/BitsPerComponent", QOH::newInteger(8));
  return I;
}

// Each branch writes the document for one name in PdfA1Sources.
void Write(const std::string& Name, const std::string& Path) {
  if (Name == "standard-font") {
    // Written by the builder alone, without the qpdf rewrite that TextPageThen adds.
    TPdfBuilder().TextPage("Standard font not embedded").Write(Path);
  } else if (Name == "truetype-font") {
    TextPageThen("TrueType font not embedded", Path, [](QPDF& Doc, QOH Page) {
      // Arial Bold without its program and with widths that fit no font.
      QOH Widths = QOH::newArray();
      // 95 entries, one for each code from FirstChar 32 to LastChar 126.
      for (int C = 32; C <= 126; ++C) Widths.appendItem(QOH::newInteger(500));
      QOH Font = Doc.makeIndirectObject(QOH::parse(
          "<< /Type /Font /Subtype /TrueType /BaseFont /Arial,Bold /Encoding /WinAnsiEncoding /FirstChar 32 "
          "/LastChar 126 /FontDescriptor << /Type /FontDescriptor /FontName /Arial,Bold /Flags 32 "
          "/FontBBox [-628 -376 2000 1018] /ItalicAngle 0 /Ascent 905 /Descent -212 /CapHeight 716 /StemV 153 >> >>"));
      Font.replaceKey("/Widths", Widths);
      SubDict(Resources(Page), "/Font").replaceKey("/F1", Font);
    });
  } else if (Name == "soft-mask") {
    TextPageThen("Image with soft mask", Path, [](QPDF& Doc, QOH Page) {
      QOH I = Image(Doc, 64, 32, "/DeviceRGB", 3);
      QOH Mask = Image(Doc, 64, 32, "/DeviceGray", 1);
      // The mask keeps the 64x32 gray dictionary but gets the horizontal alpha ramp as data, again
      // 2048 bytes; null filter and parameters store it unfiltered.
      Mask.replaceStreamData(Gradient(64, 32, 1, true), QOH::newNull(), QOH::newNull());
      I.getDict().replaceKey("/SMask", Mask);
      SubDict(Resources(Page), "/XObject").replaceKey("/Im1", I);
      // The cm scales the unit image to 200 by 100 with its lower left corner at (100, 300).
      AppendContent(Doc, Page, "q 200 0 0 100 100 300 cm /Im1 Do Q");
    });
  } else if (Name == "constant-alpha") {
    TextPageThen("Constant alpha and blend mode", Path, [](QPDF& Doc, QOH Page) {
      SubDict(Resources(Page), "/ExtGState")
          .replaceKey("/GS1", QOH::parse("<< /Type /ExtGState /ca 0.5 /CA 0.5 /BM /Multiply >>"));
      Page.replaceKey("/Group", QOH::parse("<< /Type /Group /S /Transparency /CS /DeviceRGB >>"));
      // Fills a 200 by 100 red rectangle while GS1 is in force, so the alpha and Multiply blend
      // settings are actually used.
      AppendContent(Doc, Page, "q /GS1 gs 1 0 0 rg 100 300 200 100 re f Q");
    });
  } else if (Name == "javascript") {
    TextPageThen("Document with JavaScript", Path, [](QPDF& Doc, QOH Page) {
      QOH Js = QOH::parse("<< /Type /Action /S /JavaScript /JS (app.alert\\('hi'\\);) >>");
      Doc.getRoot().replaceKey("/OpenAction", Js);
      QOH Tree = QOH::newDictionary();
      QOH Names = QOH::newArray();
      Names.appendItem(QOH::newString("init"));
      // The names array alternates a string key with its value; the value is a separate indirect
      // copy, not the OpenAction dictionary itself.
      Names.appendItem(Doc.makeIndirectObject(Js.shallowCopy()));
      Tree.replaceKey("/Names", Names);
      SubDict(Doc.getRoot(), "/Names").replaceKey("/JavaScript", Tree);
      Page.replaceKey("/AA", QOH::parse("<< /O << /S /JavaScript /JS (1;) >> >>"));
      // Besides JavaScript, this adds a Launch action reached from a link annotation.
      QOH Link = QOH::parse(
          "<< /Type /Annot /Subtype /Link /Rect [50 700 200 720] /Border [0 0 0] "
          "/A << /S /Launch /F (cmd.exe) >> >>");
      QOH Annots = QOH::newArray();
      Annots.appendItem(Doc.makeIndirectObject(Link));
      Page.replaceKey("/Annots", Annots);
    });
  } else if (Name == "embedded-file") {
    // Does not use TextPageThen because the base document needs an attachment, and it writes with
    // qpdf's default writer settings.
    const std::string Plain = Path + ".plain.pdf";
    TPdfBuilder().TextPage("Document with an attachment").Attachment("notes.txt", "attached text").Write(Plain);
    QPDF Doc;
    Doc.processFile(Plain.c_str());
    QOH Page = Doc.getAllPages().at(0);
    QOH File = Doc.newStream(std::string("more text"));
    File.getDict().replaceKey("/Type", QOH::newName("/EmbeddedFile"));
    QOH Spec = QOH::parse("<< /Type /Filespec /F (more.txt) >>");
    Spec.replaceKey("/EF", QOH::parse("<< >>"));
    Spec.getKey("/EF").replaceKey("/F", File);
    // The annotation carries a second embedded file stream beside the builder's attachment.
    QOH Annot = QOH::parse("<< /Type /Annot /Subtype /FileAttachment /Rect [50 600 70 620] /F 4 >>");
    Annot.replaceKey("/FS", Spec);
    QOH Annots = QOH::newArray();
    Annots.appendItem(Doc.makeIndirectObject(Annot));
    Page.replaceKey("/Annots", Annots);
    QPDFWriter W(Doc, Path.c_str());
    W.write();
    std::remove(Plain.c_str());
  } else if (Name == "cmyk-and-rgb") {
    TextPageThen("CMYK and RGB images", Path, [](QPDF& Doc, QOH Page) {
      SubDict(Resources(Page), "/XObject").replaceKey("/ImC", Image(Doc, 40, 20, "/DeviceCMYK", 4));
      SubDict(Resources(Page), "/XObject").replaceKey("/ImR", Image(Doc, 40, 20, "/DeviceRGB", 3));
      // Besides the two images, the k operator fills a rectangle in DeviceCMYK directly.
      AppendContent(Doc, Page,
                    "q 200 0 0 100 100 500 cm /ImC Do Q q 200 0 0 100 100 350 cm /ImR Do Q "
                    "q 0 1 1 0 k 350 350 100 100 re f Q");
    });
  } else if (Name == "encrypted") {
    // Encryption is left entirely to the builder; no qpdf pass follows.
    TPdfBuilder().TextPage("Encrypted with an owner password").Encrypt("", "owner-secret").Write(Path);
  } else if (Name == "annotation") {
    TextPageThen("Annotations without appearance", Path, [](QPDF& Doc, QOH Page) {
      QOH Annots = QOH::newArray();
      Annots.appendItem(Doc.makeIndirectObject(
          QOH::parse("<< /Type /Annot /Subtype /Square /Rect [100 400 300 500] /C [1 0 0] /BS << /W 3 >> /F 2 >>")));
      Annots.appendItem(Doc.makeIndirectObject(
          QOH::parse("<< /Type /Annot /Subtype /Text /Rect [400 400 420 420] /Contents (A note) /CA 0.5 >>")));
      Page.replaceKey("/Annots", Annots);
    });
  } else if (Name == "wrong-widths") {
    TextPageThen("Embedded font with wrong widths", Path, [](QPDF& Doc, QOH Page) {
      // The font program comes from a fixed system path, so this source can only be written where
      // that file is installed.
      QOH Program = Doc.newStream(ReadFileBytes("/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf"));
      QOH Widths = QOH::newArray();
      // Every code gets 500, whatever the embedded program's real advance widths are.
      for (int C = 32; C <= 126; ++C) Widths.appendItem(QOH::newInteger(500));
      QOH Font = QOH::parse(
          "<< /Type /Font /Subtype /TrueType /BaseFont /LiberationSans /Encoding /WinAnsiEncoding "
          "/FirstChar 32 /LastChar 126 /FontDescriptor << /Type /FontDescriptor /FontName "
          "/LiberationSans /Flags 32 /FontBBox [-544 -303 1302 980] /ItalicAngle 0 /Ascent 905 "
          "/Descent -212 /CapHeight 688 /StemV 80 >> >>");
      Font.replaceKey("/Widths", Widths);
      Font.getKey("/FontDescriptor").replaceKey("/FontFile2", Program);
      SubDict(Resources(Page), "/Font").replaceKey("/F1", Doc.makeIndirectObject(Font));
    });
  } else if (Name == "cid-widths") {
    // Tesseract's page with a default width that its glyph-less font does not have.
    QPDF Doc;
    // Loads a page from the source tree instead of building one; no side file is involved.
    Doc.processFile((SourceDir() + "/tests/pdfa/data/tesseract-page.pdf").c_str());
    Doc.getAllPages();
    // Sets /DW on every dictionary whose /Subtype is /CIDFontType2.
    for (auto& Object : Doc.getAllObjects())
      if (Object.isDictionary() && Object.getKey("/Subtype").isNameAndEquals("/CIDFontType2"))
        Object.replaceKey("/DW", QOH::newInteger(1000));
    QPDFWriter W(Doc, Path.c_str());
    W.write();
  } else if (Name == "lzw") {
    TextPageThen("Content compressed with LZW", Path, [](QPDF& Doc, QOH Page) {
      QOH Stream = Doc.newStream();
      // Because TextPageThen writes with no decoding, the LZW bytes and the /LZWDecode filter
      // reach the file unchanged.
      Stream.replaceStreamData(LzwEncode("q 0 0 1 rg 100 300 200 100 re f Q"), QOH::newName("/LZWDecode"),
                               QOH::newNull());
      QOH Contents = QOH::newArray();
      // The existing /Contents value becomes the first element and the new stream follows it, so
      // the blue rectangle is drawn after the text.
      Contents.appendItem(Page.getKey("/Contents"));
      Contents.appendItem(Stream);
      Page.replaceKey("/Contents", Contents);
    });
  } else if (Name == "optional-content") {
    TextPageThen("Optional content", Path, [](QPDF& Doc, QOH Page) {
      QOH Group = Doc.makeIndirectObject(QOH::parse("<< /Type /OCG /Name (Layer) >>"));
      // The default configuration has an empty /Order; the group is listed only in /OCGs.
      QOH Props = QOH::parse("<< /D << /Order [] >> >>");
      QOH Groups = QOH::newArray();
      Groups.appendItem(Group);
      Props.replaceKey("/OCGs", Groups);
      Doc.getRoot().replaceKey("/OCProperties", Props);
      QOH I = Image(Doc, 40, 20, "/DeviceGray", 1);
      // The image's /OC entry points at the same indirect group object that /OCGs lists.
      I.getDict().replaceKey("/OC", Group);
      SubDict(Resources(Page), "/XObject").replaceKey("/Im1", I);
      AppendContent(Doc, Page, "q 200 0 0 100 100 500 cm /Im1 Do Q");
    });
  } else if (Name == "form-field") {
    TPdfBuilder().TextFieldPage("Name", "Erika Mustermann", false).Write(Path + ".plain.pdf");
    QPDF Doc;
    Doc.processFile((Path + ".plain.pdf").c_str());
    // Only the /NeedAppearances flag is added to the builder's form.
    Doc.getRoot().getKey("/AcroForm").replaceKey("/NeedAppearances", QOH::newBool(true));
    QPDFWriter W(Doc, Path.c_str());
    W.write();
    std::remove((Path + ".plain.pdf").c_str());
  } else if (Name == "image-options") {
    TextPageThen("Interpolation, alternates, transfer and PostScript", Path, [](QPDF& Doc, QOH Page) {
      QOH I = Image(Doc, 40, 20, "/DeviceGray", 1);
      I.getDict().replaceKey("/Interpolate", QOH::newBool(true));
      QOH Alternates = QOH::newArray();
      Alternates.appendItem(QOH::parse("<< /DefaultForPrinting true >>"));
      // The alternate is a second, separate gray image stream.
      Alternates.getArrayItem(0).replaceKey("/Image", Image(Doc, 40, 20, "/DeviceGray", 1));
      I.getDict().replaceKey("/Alternates", Alternates);
      QOH Ps = Doc.newStream(std::string("0 0 moveto"));
      Ps.getDict().replaceKey("/Type", QOH::newName("/XObject"));
      Ps.getDict().replaceKey("/Subtype", QOH::newName("/PS"));
      SubDict(Resources(Page), "/XObject").replaceKey("/Im1", I);
      SubDict(Resources(Page), "/XObject").replaceKey("/Ps1", Ps);
      SubDict(Resources(Page), "/ExtGState").replaceKey("/GS1", QOH::parse("<< /TR /Identity >>"));
      // The PostScript XObject is drawn after Q, outside the saved graphics state.
      AppendContent(Doc, Page, "q /GS1 gs 200 0 0 100 100 500 cm /Im1 Do Q /Ps1 Do");
    });
  } else if (Name == "jpeg2000") {
    TextPageThen("JPEG 2000 image", Path, [](QPDF& Doc, QOH Page) {
      QOH I = Doc.newStream(Jp2Image(64, 32));
      for (auto [K, V] :
           {std::pair{"/Type", "/XObject"}, std::pair{"/Subtype", "/Image"}, std::pair{"/Filter", "/JPXDecode"}})
        I.getDict().replaceKey(K, QOH::newName(V));
      I.getDict().replaceKey("/Width", QOH::newInteger(64));
      I.getDict().replaceKey("/Height", QOH::newInteger(32));
      SubDict(Resources(Page), "/XObject").replaceKey("/Im1", I);
      AppendContent(Doc, Page, "q 200 0 0 100 100 500 cm /Im1 Do Q");
    });
  } else {
    // Unknown names throw before any file is created.
    throw std::invalid_argument("unknown PDF/A source " + Name);
  }
}

}  // namespace

// LZW as PDF writes it: 9-bit codes after a clear code, ending with EOD. The
// data must stay short enough for the code width never to grow.
std::string LzwEncode(const std::string& In) {
  std::map<std::string, int> Table;
  // Codes 0 to 255 stand for single bytes; 256 and 257 are taken by clear and EOD, so new strings
  // start at 258.
  for (int C = 0; C < 256; ++C) Table[std::string(1, static_cast<char>(C))] = C;
  int Next = 258;
  std::string Out;
  unsigned Bits = 0;
  int Count = 0;
  // Packs each 9-bit code after the pending bits and sends out every complete high-order byte;
  // fewer than 8 bits stay pending in the low end of Bits.
  auto Emit = [&](int Code) {
    Bits = (Bits << 9) | static_cast<unsigned>(Code);
    Count += 9;
    while (Count >= 8) {
      Out += static_cast<char>((Bits >> (Count - 8)) & 0xFF);
      Count -= 8;
    }
  };
  Emit(256);
  std::string W;
  for (char C : In) {
    // Grows W while W+C is already known; on the first miss the code for W is emitted and W+C gets
    // the next free code.
    if (Table.count(W + C)) {
      W += C;
      continue;
    }
    Emit(Table[W]);
    Table[W + C] = Next++;
    W = std::string(1, C);
  }
  // Empty input emits no data code, only clear and EOD.
  if (!W.empty()) Emit(Table[W]);
  Emit(257);
  // The check runs after encoding, so input too long for 9-bit codes yields an exception and no
  // output.
  if (Next >= 511) throw std::length_error("LZW fixture data too long");
  // Pads the last bits with zeros on the right. For input "a" the codes 256, 97, 257 give the
  // bytes 80 18 60 20 in hex.
  if (Count > 0) Out += static_cast<char>((Bits << (8 - Count)) & 0xFF);
  return Out;
}

// A JPEG 2000 file of an RGB test pattern (leptonica with OpenJPEG).
std::string Jp2Image(int W, int H) {
  // Red grows with X and green with Y, dividing by W and H, so for W=64 red tops out at
  // 63*255/64=251; blue is fixed at 128.
  PIX* Pix = pixCreate(W, H, 32);
  for (int Y = 0; Y < H; ++Y)
    for (int X = 0; X < W; ++X) pixSetRGBPixel(Pix, X, Y, X * 255 / W, Y * 255 / H, 128);
  l_uint8* Data = nullptr;
  size_t Size = 0;
  pixWriteMemJp2k(&Data, &Size, Pix, 34, 0, 0, 0);
  pixDestroy(&Pix);
  std::string Out(reinterpret_cast<char*>(Data), Size);
  // The encoded bytes are copied into the string before leptonica's buffer is freed.
  lept_free(Data);
  return Out;
}

const std::vector<TPdfA1Source>& PdfA1Sources() {
  // Built once on first call. Each name matches a branch in Write, and the third string equals the
  // text on the page, except cid-widths, whose page is loaded from a file, and form-field, where
  // it is the field value.
  static const std::vector<TPdfA1Source> Sources = {
      {"standard-font", "font", "Standard font not embedded"},
      {"truetype-font", "font", "TrueType font not embedded"},
      {"soft-mask", "transparency", "Image with soft mask"},
      {"constant-alpha", "transparency", "Constant alpha and blend mode"},
      {"javascript", "action", "Document with JavaScript"},
      {"embedded-file", "embedded", "Document with an attachment"},
      {"cmyk-and-rgb", "colour", "CMYK and RGB images"},
      {"encrypted", "encryption", "Encrypted with an owner password"},
      {"annotation", "annotation", "Annotations without appearance"},
      {"wrong-widths", "widths", "Embedded font with wrong widths"},
      {"cid-widths", "widths", "Searchable page made by Tesseract"},
      {"lzw", "lzw", "Content compressed with LZW"},
      {"optional-content", "optional", "Optional content"},
      {"form-field", "form", "Erika Mustermann"},
      {"image-options", "image", "Interpolation, alternates, transfer and PostScript"},
      {"jpeg2000", "image", "JPEG 2000 image"},
  };
  return Sources;
}

void WriteImageDocument(const std::string& Path, const std::string& Space, const std::string& IccProfile) {
  TextPageThen("Image document", Path, [&](QPDF& Doc, QOH Page) {
    // Any Space other than /DeviceCMYK or /DeviceGray, for example /DeviceRGB, gets 3 components.
    int Components = Space == "/DeviceCMYK" ? 4 : Space == "/DeviceGray" ? 1 : 3;
    QOH I = Image(Doc, 40, 20, "/DeviceRGB", 3);
    if (Space == "/ICCBased") {
      const std::string Profile = ReadFileBytes(IccProfile);
      // Bytes 16 to 19 of an ICC header hold the colour space signature; CMYK gives 4, GRAY gives
      // 1 and anything else 3. A profile shorter than 16 bytes makes compare throw
      // std::out_of_range.
      Components = Profile.compare(16, 4, "CMYK") == 0 ? 4 : Profile.compare(16, 4, "GRAY") == 0 ? 1 : 3;
      QOH Stream = Doc.newStream(Profile);
      Stream.getDict().replaceKey("/N", QOH::newInteger(Components));
      QOH CS = QOH::newArray();
      CS.appendItem(QOH::newName("/ICCBased"));
      CS.appendItem(Stream);
      // The name passed here is only a placeholder; the next line replaces /ColorSpace with the
      // [/ICCBased stream] array, whose /N matches Components.
      I = Image(Doc, 40, 20, "/DeviceRGB", Components);
      I.getDict().replaceKey("/ColorSpace", CS);
    } else {
      I = Image(Doc, 40, 20, Space, Components);
    }
    SubDict(Resources(Page), "/XObject").replaceKey("/Im1", I);
    AppendContent(Doc, Page, "q 200 0 0 100 100 500 cm /Im1 Do Q");
  });
}

void WriteFontDocument(const std::string& Path, const std::string& BaseFont) {
  TextPageThen("Font document", Path, [&](QPDF& Doc, QOH Page) {
    // BaseFont is pasted into parsed text, so it must be a valid name token; the bare Type1
    // dictionary replaces any /F1 the builder put there.
    SubDict(Resources(Page), "/Font")
        .replaceKey("/F1", Doc.makeIndirectObject(QOH::parse("<< /Type /Font /Subtype /Type1 /BaseFont /" + BaseFont +
                                                             " /Encoding /WinAnsiEncoding >>")));
  });
}

std::string WritePdfA1Source(const std::string& Name, const std::string& Dir) {
  // Dir must already exist; an unknown Name makes Write throw before anything is written there.
  const std::string Path = Dir + "/" + Name + ".pdf";
  Write(Name, Path);
  return Path;
}

}  // namespace fvtest
