#include "PdfA1Checks_fixture.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include <pugixml.hpp>
#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFTokenizer.hh>

#include <cmath>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>

namespace fvtest {

namespace {

using QOH = QPDFObjectHandle;

std::string Quote(const std::string& S) {
  std::string Q = "'";
  for (char C : S) Q += C == '\'' ? std::string("'\\''") : std::string(1, C);
  return Q + "'";
}

std::string Capture(const std::string& Command) {
  std::string Out;
  std::unique_ptr<FILE, int (*)(FILE*)> P(popen(Command.c_str(), "r"), pclose);
  if (!P) return Out;
  char Buf[4096];
  size_t N;
  while ((N = fread(Buf, 1, sizeof Buf, P.get())) > 0) Out.append(Buf, N);
  return Out;
}

std::string Bytes(QOH Stream, qpdf_stream_decode_level_e Level = qpdf_dl_all) {
  auto B = Stream.getStreamData(Level);
  return std::string(reinterpret_cast<const char*>(B->getBuffer()), B->getSize());
}

void Walk(QPDF& Doc, const std::function<void(QOH)>& Visit) {
  std::set<QPDFObjGen> Seen;
  std::vector<QOH> Stack{Doc.getTrailer()};
  while (!Stack.empty()) {
    QOH H = Stack.back();
    Stack.pop_back();
    if (H.isIndirect() && !Seen.insert(H.getObjGen()).second) continue;
    if (H.isStream() || H.isDictionary()) {
      Visit(H);
      for (auto Item : (H.isStream() ? H.getDict() : H).ditems()) Stack.push_back(Item.second);
    } else if (H.isArray()) {
      for (auto Item : H.aitems()) Stack.push_back(Item);
    }
  }
}

struct TChecker {
  QPDF Doc;
  std::vector<std::string> Findings;
  void Add(const std::string& Rule, const std::string& What) { Findings.push_back(Rule + ": " + What); }

  void FileStructure(const std::string& Path) {
    std::ifstream F(Path, std::ios::binary);
    std::string Head(64, '\0');
    F.read(Head.data(), 64);
    if (Head.compare(0, 8, "%PDF-1.4") != 0) Add("header", "not a PDF 1.4 header: " + Head.substr(0, 8));
    const size_t Eol = Head.find_first_of("\r\n");
    size_t High = 0;
    if (Eol != std::string::npos && Eol + 2 < Head.size() && (Head[Eol + 1] == '%' || Head[Eol + 2] == '%'))
      for (size_t I = Eol + 1; I < Head.size() && Head[I] != '\n' && Head[I] != '\r'; ++I)
        if (static_cast<unsigned char>(Head[I]) > 127) ++High;
    if (High < 4) Add("header", "no binary comment after the header");
    for (auto& [Og, Entry] : Doc.getXRefTable())
      if (Entry.getType() == 2) {
        Add("xref", "objects in object streams");
        break;
      }
    Walk(Doc, [&](QOH H) {
      if (H.isStream() && (H.getDict().getKey("/Type").isNameAndEquals("/XRef") ||
                           H.getDict().getKey("/Type").isNameAndEquals("/ObjStm")))
        Add("xref", "cross-reference or object stream");
    });
    F.clear();
    F.seekg(0, std::ios::end);
    const auto Size = static_cast<long long>(F.tellg());
    std::string Tail(static_cast<size_t>(std::min<long long>(Size, 1024)), '\0');
    F.seekg(Size - static_cast<long long>(Tail.size()));
    F.read(Tail.data(), static_cast<std::streamsize>(Tail.size()));
    const size_t Sx = Tail.rfind("startxref");
    if (Sx != std::string::npos) {
      const long long Offset = std::atoll(Tail.c_str() + Sx + 9);
      std::string At(4, '\0');
      F.seekg(Offset);
      F.read(At.data(), 4);
      if (At != "xref") Add("xref", "startxref does not point to a cross-reference table");
    }
    QOH Id = Doc.getTrailer().getKey("/ID");
    if (!Id.isArray() || Id.getArrayNItems() != 2 || !Id.getArrayItem(0).isString()) Add("id", "trailer without /ID");
    if (Doc.isEncrypted() || Doc.getTrailer().hasKey("/Encrypt")) Add("encryption", "the file is encrypted");
  }

  static std::string CanonicalPdfDate(std::string S) {
    if (S.rfind("D:", 0) == 0) S = S.substr(2);
    std::string Digits, Zone;
    size_t I = 0;
    for (; I < S.size() && std::isdigit(static_cast<unsigned char>(S[I])); ++I) Digits += S[I];
    for (; I < S.size(); ++I)
      if (S[I] != '\'') Zone += S[I];
    while (Digits.size() < 14) Digits += Digits.size() < 8 ? "01" : "00";
    if (Zone.empty() || Zone == "Z" || Zone == "+0000" || Zone == "-0000") Zone = "Z";
    return Digits + Zone;
  }
  static std::string CanonicalXmpDate(const std::string& S) {
    std::string Digits, Zone;
    size_t I = 0;
    for (; I < S.size() && S[I] != 'Z' && S[I] != '+' && (S[I] != '-' || I < 10); ++I)
      if (std::isdigit(static_cast<unsigned char>(S[I]))) Digits += S[I];
    for (; I < S.size(); ++I)
      if (S[I] != ':') Zone += S[I];
    while (Digits.size() < 14) Digits += Digits.size() < 8 ? "01" : "00";
    if (Zone.empty() || Zone == "Z" || Zone == "+0000" || Zone == "-0000") Zone = "Z";
    return Digits + Zone;
  }

  void Metadata() {
    QOH M = Doc.getRoot().getKey("/Metadata");
    if (!M.isStream()) return Add("xmp", "no metadata stream");
    if (!M.getDict().getKey("/Filter").isNull()) Add("xmp", "the metadata stream is compressed");
    const std::string Xml = Bytes(M);
    pugi::xml_document X;
    if (!X.load_buffer(Xml.data(), Xml.size())) return Add("xmp", "metadata is not well-formed XML");
    auto Property = [&](const char* Name) -> std::string {
      // Element form or attribute form, anywhere below rdf:Description.
      for (auto N : X.select_nodes((std::string("//*[local-name()='") + Name + "']").c_str())) {
        pugi::xml_node Li = N.node().select_node(".//*[local-name()='li']").node();
        return Li ? Li.text().get() : N.node().text().get();
      }
      for (auto N : X.select_nodes("//*[local-name()='Description']"))
        for (auto A : N.node().attributes()) {
          std::string Attr = A.name();
          if (Attr.size() > std::strlen(Name) && Attr.substr(Attr.find(':') + 1) == Name) return A.value();
        }
      return "\x01";  // absent
    };
    if (Property("part") != "1") Add("xmp", "pdfaid:part is not 1");
    if (Property("conformance") != "B") Add("xmp", "pdfaid:conformance is not B");
    QOH Info = Doc.getTrailer().getKey("/Info");
    const std::pair<const char*, const char*> Pairs[] = {{"/Title", "title"},         {"/Author", "creator"},
                                                         {"/Subject", "description"}, {"/Keywords", "Keywords"},
                                                         {"/Creator", "CreatorTool"}, {"/Producer", "Producer"}};
    for (auto& [Key, Prop] : Pairs) {
      if (!Info.isDictionary() || !Info.getKey(Key).isString()) continue;
      const std::string V = Info.getKey(Key).getUTF8Value(), P = Property(Prop);
      if (V != P) Add("xmp", std::string(Key) + " \"" + V + "\" differs from its metadata \"" + P + "\"");
    }
    for (auto [Key, Prop] : {std::pair{"/CreationDate", "CreateDate"}, std::pair{"/ModDate", "ModifyDate"}}) {
      if (!Info.isDictionary() || !Info.getKey(Key).isString()) continue;
      const std::string P = Property(Prop);
      if (P == "\x01" || CanonicalPdfDate(Info.getKey(Key).getUTF8Value()) != CanonicalXmpDate(P))
        Add("xmp", std::string(Key) + " differs from its metadata");
    }
  }

  int OutputIntentComponents() {
    QOH Intents = Doc.getRoot().getKey("/OutputIntents");
    if (!Intents.isArray()) return 0;
    int N = 0;
    for (auto I : Intents.aitems()) {
      if (!I.getKey("/S").isNameAndEquals("/GTS_PDFA1")) continue;
      QOH P = I.getKey("/DestOutputProfile");
      if (!P.isStream()) {
        Add("intent", "output intent without destination profile");
        continue;
      }
      const std::string Icc = Bytes(P);
      const std::string Space = Icc.size() > 20 ? Icc.substr(16, 4) : "";
      const int Actual = Space == "RGB " ? 3 : Space == "CMYK" ? 4 : Space == "GRAY" ? 1 : 0;
      QOH PN = P.getDict().getKey("/N");
      if (!PN.isInteger() || PN.getIntValue() != Actual) Add("intent", "/N does not match the profile");
      if (Icc.size() < 132 || static_cast<unsigned char>(Icc[8]) > 2)
        Add("intent", "profile is newer than ICC version 2");
      const std::string Class = Icc.size() > 16 ? Icc.substr(12, 4) : "";
      if (Class != "prtr" && Class != "mntr") Add("intent", "profile is neither output nor monitor class");
      N = Actual;
    }
    return N;
  }

  // Device colour: explicit spaces and operators, each needing an intent of its
  // family or a default space in the resources it is used with.
  void Colour() {
    const int Intent = OutputIntentComponents();
    auto Family = [](const std::string& Name) {
      if (Name == "/DeviceRGB" || Name == "/RGB") return 3;
      if (Name == "/DeviceCMYK" || Name == "/CMYK") return 4;
      if (Name == "/DeviceGray" || Name == "/G") return 1;
      return 0;
    };
    auto Allowed = [&](int F, QOH Resources) {
      if (F == 0) return true;
      if (F == 1 ? Intent != 0 : Intent == F) return true;
      QOH CS = Resources.isDictionary() ? Resources.getKey("/ColorSpace") : QOH();
      const char* Key = F == 4 ? "/DefaultCMYK" : F == 3 ? "/DefaultRGB" : "/DefaultGray";
      return CS.isDictionary() && CS.hasKey(Key);
    };
    std::function<int(QOH, int)> SpaceFamily = [&](QOH CS, int Depth) -> int {
      if (CS.isName()) return Family(CS.getName());
      if (Depth > 5 || !CS.isArray() || CS.getArrayNItems() < 2) return 0;
      const std::string F = CS.getArrayItem(0).isName() ? CS.getArrayItem(0).getName() : "";
      if (F == "/ICCBased") {
        if (CS.getArrayItem(1).isStream()) {
          const std::string Icc = Bytes(CS.getArrayItem(1));
          if (Icc.size() < 132 || static_cast<unsigned char>(Icc[8]) > 2)
            Add("colour", "ICC profile newer than version 2");
        }
        return 0;
      }
      if (F == "/Indexed") return SpaceFamily(CS.getArrayItem(1), Depth + 1);
      if ((F == "/Separation" || F == "/DeviceN") && CS.getArrayNItems() > 2)
        return SpaceFamily(CS.getArrayItem(2), Depth + 1);
      return 0;
    };
    Walk(Doc, [&](QOH H) {
      QOH D = H.isStream() ? H.getDict() : H;
      QOH CS = D.getKey("/ColorSpace");
      if (H.isStream() && D.getKey("/Subtype").isNameAndEquals("/Image") && !CS.isNull()) {
        const int F = SpaceFamily(CS, 0);
        if (F == 1 ? Intent == 0 : (F != 0 && Intent != F))
          Add("colour", "image in a device space without matching intent");
      }
    });
    auto ScanContent = [&](QOH Stream, QOH Resources) {
      auto Input = std::make_shared<BufferInputSource>("content", Bytes(Stream, qpdf_dl_generalized));
      QPDFTokenizer Tok;
      Tok.allowEOF();
      std::string LastName;
      for (;;) {
        auto T = Tok.readToken(Input, "content", true);
        if (T.getType() == QPDFTokenizer::tt_eof || T.getType() == QPDFTokenizer::tt_bad) break;
        if (T.getType() == QPDFTokenizer::tt_name) LastName = T.getValue();
        if (T.getType() != QPDFTokenizer::tt_word) continue;
        const std::string& Op = T.getValue();
        int F = 0;
        if (Op == "g" || Op == "G") F = 1;
        if (Op == "rg" || Op == "RG") F = 3;
        if (Op == "k" || Op == "K") F = 4;
        if (Op == "cs" || Op == "CS") F = Family(LastName);
        if (!Allowed(F, Resources)) Add("colour", "operator " + Op + " without matching intent or default space");
        if (Op == "ID") {
          char C;
          Input->read(&C, 1);
          Tok.expectInlineImage(Input);
          Tok.readToken(Input, "content", true);
        }
      }
    };
    for (QOH Page : Doc.getAllPages()) {
      QOH R;
      for (QOH N = Page; N.isDictionary(); N = N.getKey("/Parent"))
        if (N.getKey("/Resources").isDictionary()) {
          R = N.getKey("/Resources");
          break;
        }
      QOH C = Page.getKey("/Contents");
      if (C.isStream())
        ScanContent(C, R);
      else if (C.isArray())
        for (auto S : C.aitems()) ScanContent(S, R);
    }
    Walk(Doc, [&](QOH H) {
      if (H.isStream() && H.getDict().getKey("/Subtype").isNameAndEquals("/Form"))
        ScanContent(H, H.getDict().getKey("/Resources"));
    });
  }

  // Fonts: embedded, and simple TrueType and CID widths equal to the program's.
  void Fonts() {
    FT_Library Lib;
    FT_Init_FreeType(&Lib);
    Walk(Doc, [&](QOH H) {
      if (!H.isDictionary() || !H.getKey("/Type").isNameAndEquals("/Font")) return;
      const std::string Sub = H.getKey("/Subtype").isName() ? H.getKey("/Subtype").getName() : "";
      if (Sub == "/Type3" || Sub == "/Type0") return;  // Type 0: checked at the descendant
      const std::string Name = H.getKey("/BaseFont").isName() ? H.getKey("/BaseFont").getName() : "?";
      QOH D = H.getKey("/FontDescriptor");
      QOH File2 = D.isDictionary() ? D.getKey("/FontFile2") : QOH();
      if (!D.isDictionary() ||
          !(D.getKey("/FontFile").isStream() || File2.isStream() || D.getKey("/FontFile3").isStream()))
        return Add("font", Name + " is not embedded");
      if (!File2.isStream()) return;
      const std::string Program = Bytes(File2);
      FT_Face Face;
      if (FT_New_Memory_Face(Lib, reinterpret_cast<const FT_Byte*>(Program.data()),
                             static_cast<FT_Long>(Program.size()), 0, &Face))
        return Add("font", Name + ": unreadable program");
      auto Width = [&](unsigned G) {
        FT_Fixed A = 0;
        FT_Get_Advance(Face, G, FT_LOAD_NO_SCALE, &A);
        return static_cast<int>(std::lround(A * 1000.0 / Face->units_per_EM));
      };
      if (Sub == "/CIDFontType2") {
        if (!H.getKey("/CIDToGIDMap").isName() && !H.getKey("/CIDToGIDMap").isStream())
          Add("font", Name + ": no CIDToGIDMap");
        const std::string Map = H.getKey("/CIDToGIDMap").isStream() ? Bytes(H.getKey("/CIDToGIDMap")) : "";
        const int DW = H.getKey("/DW").isNumber() ? static_cast<int>(H.getKey("/DW").getNumericValue()) : 1000;
        std::map<unsigned, int> W;
        QOH WA = H.getKey("/W");
        for (int I = 0; WA.isArray() && I + 1 < WA.getArrayNItems();) {
          unsigned C = static_cast<unsigned>(WA.getArrayItem(I).getIntValue());
          if (WA.getArrayItem(I + 1).isArray()) {
            for (auto V : WA.getArrayItem(I + 1).aitems()) W[C++] = static_cast<int>(std::lround(V.getNumericValue()));
            I += 2;
          } else {
            for (long long E = WA.getArrayItem(I + 1).getIntValue(); C <= E; ++C)
              W[C] = static_cast<int>(std::lround(WA.getArrayItem(I + 2).getNumericValue()));
            I += 3;
          }
        }
        const size_t Cids = Map.empty() ? static_cast<size_t>(Face->num_glyphs) : Map.size() / 2;
        for (size_t C = 0; C < Cids && C < 70000; ++C) {
          const unsigned G =
              Map.empty() ? static_cast<unsigned>(C)
                          : (static_cast<unsigned char>(Map[2 * C]) << 8 | static_cast<unsigned char>(Map[2 * C + 1]));
          if (G == 0 || G >= static_cast<unsigned>(Face->num_glyphs)) continue;
          const int Stated = W.count(static_cast<unsigned>(C)) ? W[static_cast<unsigned>(C)] : DW;
          if (std::abs(Stated - Width(G)) > 1) {
            Add("widths", Name + ": CID " + std::to_string(C) + " is " + std::to_string(Stated) + ", glyph " +
                              std::to_string(Width(G)));
            break;
          }
        }
      } else if (H.getKey("/Encoding").isNameAndEquals("/WinAnsiEncoding") && H.getKey("/Widths").isArray()) {
        FT_Select_Charmap(Face, FT_ENCODING_UNICODE);
        const int First = static_cast<int>(H.getKey("/FirstChar").getIntValue());
        QOH Ws = H.getKey("/Widths");
        for (int I = 0; I < Ws.getArrayNItems(); ++I) {
          const int Code = First + I;
          if (Code < 0x20 || Code > 0x7E) continue;  // ASCII agrees in every encoding
          const unsigned G = FT_Get_Char_Index(Face, static_cast<FT_ULong>(Code));
          if (G && std::abs(static_cast<int>(std::lround(Ws.getArrayItem(I).getNumericValue())) - Width(G)) > 1) {
            Add("widths", Name + ": code " + std::to_string(Code));
            break;
          }
        }
      }
      FT_Done_Face(Face);
    });
    FT_Done_FreeType(Lib);
  }

  void Transparency() {
    Walk(Doc, [&](QOH H) {
      QOH D = H.isStream() ? H.getDict() : H;
      QOH G = D.getKey("/Group");
      if (G.isDictionary() && G.getKey("/S").isNameAndEquals("/Transparency"))
        Add("transparency", "transparency group");
      if (H.isStream() && D.getKey("/Subtype").isNameAndEquals("/Image")) {
        if (D.hasKey("/SMask")) Add("transparency", "image with a soft mask");
        if (D.getKey("/Interpolate").isBool() && D.getKey("/Interpolate").getBoolValue())
          Add("image", "/Interpolate true");
        if (D.hasKey("/Alternates") || D.hasKey("/OPI")) Add("image", "/Alternates or /OPI");
      }
      if (H.isStream() && D.getKey("/Subtype").isNameAndEquals("/PS")) Add("image", "PostScript XObject");
      for (auto Filter : {D.getKey("/Filter")})
        for (auto F : Filter.isArray() ? Filter.getArrayAsVector() : std::vector<QOH>{Filter}) {
          if (F.isNameAndEquals("/LZWDecode")) Add("lzw", "LZW-compressed stream");
          if (F.isNameAndEquals("/JPXDecode")) Add("image", "JPEG 2000 image");
        }
      QOH GS = D.getKey("/ExtGState");
      if (GS.isDictionary())
        for (auto Item : GS.ditems()) {
          QOH E = Item.second;
          if (!E.isDictionary()) continue;
          if (E.hasKey("/SMask") && !E.getKey("/SMask").isNameAndEquals("/None"))
            Add("transparency", "soft mask in a graphics state");
          for (auto Key : {"/CA", "/ca"})
            if (E.getKey(Key).isNumber() && E.getKey(Key).getNumericValue() != 1.0)
              Add("transparency", std::string(Key) + " below 1");
          QOH BM = E.getKey("/BM");
          if (!BM.isNull() && !BM.isNameAndEquals("/Normal") && !BM.isNameAndEquals("/Compatible"))
            Add("transparency", "blend mode");
          if (E.hasKey("/TR") || (E.hasKey("/TR2") && !E.getKey("/TR2").isNameAndEquals("/Default")))
            Add("image", "transfer function");
        }
    });
  }

  void Interactive() {
    QOH Root = Doc.getRoot();
    QOH Names = Root.getKey("/Names");
    if (Names.isDictionary() && Names.hasKey("/JavaScript")) Add("action", "JavaScript name tree");
    if (Names.isDictionary() && Names.hasKey("/EmbeddedFiles")) Add("embedded", "EmbeddedFiles name tree");
    if (Root.hasKey("/AF")) Add("embedded", "associated files");
    if (Root.hasKey("/OCProperties")) Add("optional", "optional content");
    QOH Form = Root.getKey("/AcroForm");
    if (Form.isDictionary() && Form.getKey("/NeedAppearances").isBool() &&
        Form.getKey("/NeedAppearances").getBoolValue())
      Add("form", "NeedAppearances true");
    static const std::set<std::string> Forbidden = {
        "/Launch",   "/Sound", "/Movie",     "/ResetForm",   "/ImportData", "/JavaScript", "/Hide",
        "/SetState", "/NoOp",  "/Rendition", "/SetOCGState", "/Trans",      "/GoTo3DView", "/GoToE"};
    Walk(Doc, [&](QOH H) {
      QOH D = H.isStream() ? H.getDict() : H;
      if (D.hasKey("/AA")) Add("action", "additional actions");
      if (D.hasKey("/EF")) Add("embedded", "embedded file stream");
      if (D.getKey("/S").isName() && Forbidden.count(D.getKey("/S").getName()) &&
          (D.getKey("/Type").isNameAndEquals("/Action") || D.hasKey("/JS") || D.hasKey("/F") || D.hasKey("/N") ||
           D.hasKey("/Next")))
        Add("action", "forbidden action " + D.getKey("/S").getName());
    });
    for (QOH Page : Doc.getAllPages()) {
      QOH Annots = Page.getKey("/Annots");
      if (!Annots.isArray()) continue;
      for (auto A : Annots.aitems()) {
        const std::string Type = A.getKey("/Subtype").isName() ? A.getKey("/Subtype").getName() : "";
        if (Type == "/FileAttachment" || Type == "/Sound" || Type == "/Movie") Add("annotation", Type + " annotation");
        const long long F = A.getKey("/F").isInteger() ? A.getKey("/F").getIntValue() : 0;
        if (!(F & 4) || (F & (1 | 2 | 32)))
          Add("annotation", Type + " flags without Print or with Hidden/Invisible/NoView");
        if (A.getKey("/CA").isNumber() && A.getKey("/CA").getNumericValue() != 1.0)
          Add("transparency", "annotation /CA");
        QOH AP = A.getKey("/AP");
        if (Type != "/Link" && Type != "/Popup" && !AP.isDictionary()) Add("annotation", Type + " without appearance");
        if (AP.isDictionary() && (AP.getKeys().size() != 1 || !AP.hasKey("/N")))
          Add("annotation", Type + " appearance with more than /N");
      }
    }
  }
};

}  // namespace

std::vector<std::string> PdfA1Violations(const std::string& Path) {
  TChecker C;
  try {
    C.Doc.setSuppressWarnings(true);
    C.Doc.processFile(Path.c_str());
    C.FileStructure(Path);
    if (C.Doc.anyWarnings()) C.Add("structure", "the file needed repair when read");
    C.Metadata();
    C.Colour();
    C.Fonts();
    C.Transparency();
    C.Interactive();
  } catch (const std::exception& E) {
    C.Add("structure", std::string("cannot be read: ") + E.what());
  }
  // pdffonts reads the fonts as a viewer would.
  std::istringstream Listing(PdfFontsListing(Path));
  std::string Line;
  for (int N = 0; std::getline(Listing, Line); ++N) {
    if (N < 2 || Line.size() < 70) continue;
    std::istringstream Cols(Line.substr(Line.size() > 37 ? 37 : 0));
    std::vector<std::string> W;
    for (std::string T; Cols >> T;) W.push_back(T);
    // name type [type] encoding emb sub uni object ID: "emb" is the fifth column from the end
    if (W.size() >= 6 && W[W.size() - 5] != "yes") C.Add("font", "pdffonts: not embedded: " + Line);
  }
  return C.Findings;
}

bool Breaks(const std::vector<std::string>& Findings, const std::string& Rule) {
  for (auto& F : Findings)
    if (F.rfind(Rule + ":", 0) == 0) return true;
  return false;
}

std::string Joined(const std::vector<std::string>& Findings) {
  std::string S;
  for (auto& F : Findings) S += F + "\n";
  return S;
}

int PageCountOf(const std::string& Path) {
  try {
    QPDF Doc;
    Doc.setSuppressWarnings(true);
    Doc.processFile(Path.c_str());
    return static_cast<int>(Doc.getAllPages().size());
  } catch (const std::exception&) {
    return -1;
  }
}

std::string TextOf(const std::string& Path) {
  const std::string Raw = Capture("pdftotext -q " + Quote(Path) + " - 2>/dev/null");
  std::string Out;
  for (char C : Raw) {
    const bool Space = std::isspace(static_cast<unsigned char>(C)) || C == '\f';
    if (Space) {
      if (!Out.empty() && Out.back() != ' ') Out += ' ';
    } else {
      Out += C;
    }
  }
  while (!Out.empty() && Out.back() == ' ') Out.pop_back();
  return Out;
}

std::string PdfFontsListing(const std::string& Path) { return Capture("pdffonts " + Quote(Path) + " 2>/dev/null"); }

namespace {

// A binary PGM (P5) rendered by pdftoppm.
bool RenderGrey(const std::string& Pdf, int Page, int Dpi, int& W, int& H, std::string& Pixels) {
  const std::string Data = Capture("pdftoppm -q -gray -r " + std::to_string(Dpi) + " -f " + std::to_string(Page) +
                                   " -l " + std::to_string(Page) + " " + Quote(Pdf) + " 2>/dev/null");
  std::istringstream In(Data);
  std::string Magic;
  int Max = 0;
  if (!(In >> Magic >> W >> H >> Max) || Magic != "P5") return false;
  In.get();
  Pixels.assign(static_cast<size_t>(W) * H, '\0');
  In.read(Pixels.data(), static_cast<std::streamsize>(Pixels.size()));
  return static_cast<size_t>(In.gcount()) == Pixels.size();
}

}  // namespace

double RenderDifference(const std::string& A, const std::string& B, int Page, int Dpi) {
  int Wa, Ha, Wb, Hb;
  std::string Pa, Pb;
  if (!RenderGrey(A, Page, Dpi, Wa, Ha, Pa) || !RenderGrey(B, Page, Dpi, Wb, Hb, Pb) || Wa != Wb || Ha != Hb) return -1;
  double Sum = 0;
  for (size_t I = 0; I < Pa.size(); ++I)
    Sum += std::abs(int(static_cast<unsigned char>(Pa[I])) - int(static_cast<unsigned char>(Pb[I])));
  return Sum / static_cast<double>(Pa.size());
}

}  // namespace fvtest
