// Content streams as a viewer runs them: pages, the forms they paint and the
// appearance streams of annotations. Operators, nesting, colour, rendering
// intents, inline images, and the codes each font shows.
#include "PdfA1Checker_fixture.h"

#include <qpdf/BufferInputSource.hh>

#include <memory>

namespace fvtest::pdfa1 {

namespace {

// Built once on first call, then shared. Any word token that is not in this set is reported as an
// operator not defined in PDF 1.4, so a misspelt operator is reported and its operands are
// dropped.
const std::set<std::string>& Operators() {
  static const std::set<std::string> Known = {
      "b",  "B",  "b*", "B*", "BDC", "BI",  "BMC", "BT", "BX", "c",  "cm", "CS", "cs", "d",  "d0",
      "d1", "Do", "DP", "EI", "EMC", "ET",  "EX",  "f",  "F",  "f*", "G",  "g",  "gs", "h",  "i",
      "ID", "j",  "J",  "K",  "k",   "l",   "m",   "M",  "MP", "n",  "q",  "Q",  "re", "RG", "rg",
      "ri", "s",  "S",  "SC", "sc",  "SCN", "scn", "sh", "T*", "Tc", "Td", "TD", "Tf", "Tj", "TJ",
      "TL", "Tm", "Tr", "Ts", "Tw",  "Tz",  "v",   "w",  "W",  "W*", "y",  "'",  "\""};
  return Known;
}

// The four intent names are matched with their leading slash, as QPDF name values carry it. An
// empty string, which is what a missing name operand gives, fails the test.
bool IsRenderingIntent(const std::string& Name) {
  return Name == "/RelativeColorimetric" || Name == "/AbsoluteColorimetric" || Name == "/Perceptual" ||
         Name == "/Saturation";
}

// Content builds one TScan for the whole document, so Done persists across pages. A resource
// dictionary, pattern or Type 3 font reached from many pages is scanned once, while forms are
// scanned again at every use.
struct TScan {
  TChecker& C;
  // Only indirect forms are entered, and each is removed once it has been painted. This makes the
  // set the current nesting path, not a record of every form seen.
  std::set<QPDFObjGen> Active;  // forms being painted, against cycles
  // Holds indirect resource dictionaries, tiling patterns and Type 3 fonts. Direct ones are not
  // recorded and are scanned each time they are reached.
  std::set<QPDFObjGen> Done;    // resources whose patterns and glyphs were painted

  void Stream(const std::string& Data, QOH Resources, int Depth, const std::string& Where);
  void InlineImage(const std::vector<QPDFTokenizer::Token>& Dict, QOH Resources, const std::string& Where);
  // A form, a tiling pattern or a Type 3 glyph: content painted with its own
  // resources, else those of where it is used.
  void Form(QOH Form, QOH Resources, int Depth, const std::string& Where) {
    // Stops on a non-stream, when more than 16 indirect forms are already open, or when this form
    // is already open higher up, which is a cycle.
    if (!Form.isStream() || Active.size() > 16 || (Form.isIndirect() && !Active.insert(Form.getObjGen()).second))
      return;
    QOH Own = Form.getDict().getKey("/Resources");
    // Depth is passed on, so q operators inside the form add to the caller's nesting count.
    Stream(StreamBytes(Form, qpdf_dl_generalized), Own.isDictionary() ? Own : Resources, Depth, Where);
    // Erasing here lets the same form be checked again when another page or form paints it.
    if (Form.isIndirect()) Active.erase(Form.getObjGen());
  }
  // Tiling patterns and Type 3 glyphs of Resources, each painted once.
  void PatternsAndGlyphs(QOH Resources, const std::string& Where) {
    // An indirect resource dictionary is handled only on its first visit. A direct one is handled
    // on every Stream call that receives it.
    if (!Resources.isDictionary() || (Resources.isIndirect() && !Done.insert(Resources.getObjGen()).second)) return;
    QOH Patterns = Resources.getKey("/Pattern");
    // Only PatternType 1 streams are painted, since only tiling patterns have content. Each starts
    // at depth 0 and falls back to the Resources that hold it.
    if (Patterns.isDictionary())
      for (auto P : Patterns.ditems())
        if (P.second.isStream() && P.second.getDict().getKey("/PatternType").isInteger() &&
            P.second.getDict().getKey("/PatternType").getIntValue() == 1 &&
            (!P.second.isIndirect() || Done.insert(P.second.getObjGen()).second))
          Form(P.second, Resources, 0, "pattern in " + Where);
    QOH Fonts = Resources.getKey("/Font");
    if (Fonts.isDictionary())
      for (auto F : Fonts.ditems()) {
        // Procs stays a null handle unless the font is a Type 3 font with /CharProcs, so the other
        // fonts are skipped on the next line.
        QOH Procs = F.second.isDictionary() && F.second.getKey("/Subtype").isNameAndEquals("/Type3")
                        ? F.second.getKey("/CharProcs")
                        : QOH();
        // Each indirect Type 3 font has its glyphs painted once. Glyphs use the font's own
        // /Resources if present, else the resources that list the font.
        if (!Procs.isDictionary() || (F.second.isIndirect() && !Done.insert(F.second.getObjGen()).second)) continue;
        QOH Own = F.second.getKey("/Resources");
        for (auto G : Procs.ditems())
          Form(G.second, Own.isDictionary() ? Own : Resources, 0, "Type 3 glyph in " + Where);
      }
  }
};

// Returns a null handle when Resources or its Kind subdictionary is not a dictionary, so callers
// can test the result's type without checking first.
QOH Resource(QOH Resources, const char* Kind, const std::string& Name) {
  QOH Dict = Resources.isDictionary() ? Resources.getKey(Kind) : QOH();
  return Dict.isDictionary() ? Dict.getKey(Name) : QOH();
}

// Dict holds the tokens between BI and ID as key/value pairs. A token other than a name where a
// key is expected is skipped.
void TScan::InlineImage(const std::vector<QPDFTokenizer::Token>& Dict, QOH Resources, const std::string& Where) {
  std::string Key;
  bool Mask = false;
  // -1 means no bits-per-component value was seen, and then neither bit check at the end applies.
  long long Bits = -1;
  for (size_t I = 0; I < Dict.size(); ++I) {
    const auto& T = Dict[I];
    if (Key.empty()) {
      if (T.getType() == QPDFTokenizer::tt_name) Key = T.getValue();
      continue;
    }
    const std::string V = T.getValue();
    if ((Key == "/I" || Key == "/Interpolate") && T.getType() == QPDFTokenizer::tt_bool && V == "true")
      C.Add("image", "6.2.4-t03", "inline image with /I true");
    if ((Key == "/F" || Key == "/Filter") && (V == "/LZW" || V == "/LZWDecode"))
      C.Add("lzw", "6.1.10-t02", "LZW-compressed inline image");
    if ((Key == "/CS" || Key == "/ColorSpace") && T.getType() == QPDFTokenizer::tt_name)
      C.DeviceColour(C.SpaceFamily(QOH::newName(V), Resources), Resources, "inline image in " + Where);
    // For an indexed space given as an array, the base space is two tokens after the opening
    // bracket. In "[ /I /DeviceRGB 255 <...> ]", Dict[I+2] is /DeviceRGB.
    if ((Key == "/CS" || Key == "/ColorSpace") && T.getType() == QPDFTokenizer::tt_array_open && I + 2 < Dict.size() &&
        Dict[I + 2].getType() == QPDFTokenizer::tt_name)  // [/I base hival lookup]
      C.DeviceColour(C.SpaceFamily(QOH::newName(Dict[I + 2].getValue()), Resources), Resources,
                     "inline image in " + Where);
    if ((Key == "/IM" || Key == "/ImageMask") && V == "true") Mask = true;
    if ((Key == "/BPC" || Key == "/BitsPerComponent") && T.getType() == QPDFTokenizer::tt_integer) Bits = std::stoll(V);
    if (Key == "/Intent" && !IsRenderingIntent(V))
      C.Add("rendering", "6.2.9-t01", "inline image with an unknown rendering intent");
    if (T.getType() == QPDFTokenizer::tt_array_open)
      while (I + 1 < Dict.size() && Dict[I + 1].getType() != QPDFTokenizer::tt_array_close) ++I;
    Key.clear();
  }
  // Checked after all pairs, so /IM and /BPC count in either order. For example, /BPC 16 without
  // /IM gives "16 bits per component".
  if (!Mask && Bits != -1 && Bits != 1 && Bits != 2 && Bits != 4 && Bits != 8)
    C.Add("image", "6.2.4-t04", "inline image with " + std::to_string(Bits) + " bits per component");
  if (Mask && Bits != -1 && Bits != 1) C.Add("image", "6.2.4-t05", "inline image mask with more than 1 bit");
}

void TScan::Stream(const std::string& Data, QOH Resources, int Depth, const std::string& Where) {
  // Patterns and glyphs of these resources are checked before the content itself.
  PatternsAndGlyphs(Resources, Where);
  auto Input = std::make_shared<BufferInputSource>("content", Data);
  QPDFTokenizer Tok;
  // Lets running out of data end the loop with tt_eof.
  Tok.allowEOF();
  std::vector<QPDFTokenizer::Token> Operands;
  QOH Font;
  int Mode = 0;
  for (;;) {
    auto T = Tok.readToken(Input, "content", true);
    if (T.getType() == QPDFTokenizer::tt_eof) break;
    CheckToken(C, T);
    // Each non-word token is kept as an operand until the next operator; bad tokens are still
    // checked but are not kept.
    if (T.getType() != QPDFTokenizer::tt_word) {
      if (T.getType() != QPDFTokenizer::tt_bad) Operands.push_back(T);
      continue;
    }
    const std::string Op = T.getValue();
    // Gives the last name operand, or an empty string when there is none. For "/CS0 cs" it gives
    // "/CS0".
    auto LastName = [&]() -> std::string {
      for (auto I = Operands.rbegin(); I != Operands.rend(); ++I)
        if (I->getType() == QPDFTokenizer::tt_name) return I->getValue();
      return "";
    };
    if (!Operators().count(Op)) C.Add("content", "6.2.10-t01", "operator '" + Op + "' not defined in PDF 1.4");
    // Depth counts q minus Q, starting from the caller's depth. Every q that reaches 29 or more is
    // reported.
    if (Op == "q" && ++Depth > 28) C.Add("limits", "6.1.12-t08", "q nesting deeper than 28 in " + Where);
    if (Op == "Q") --Depth;
    if (Op == "g" || Op == "G") C.DeviceColour(1, Resources, Op + " in " + Where);
    if (Op == "rg" || Op == "RG") C.DeviceColour(3, Resources, Op + " in " + Where);
    if (Op == "k" || Op == "K") C.DeviceColour(4, Resources, Op + " in " + Where);
    if (Op == "cs" || Op == "CS")
      C.DeviceColour(C.SpaceFamily(QOH::newName(LastName()), Resources), Resources, Op + " in " + Where);
    if (Op == "ri" && !IsRenderingIntent(LastName()))
      C.Add("rendering", "6.2.9-t01", "ri with an unknown rendering intent");
    if (Op == "Tf") Font = Resource(Resources, "/Font", LastName());
    // The text render mode lasts until the end of this stream; each Stream call starts at 0. Mode
    // 3 is invisible, so a font is marked Visible once any show uses another mode.
    if (Op == "Tr" && !Operands.empty()) Mode = std::atoi(Operands.back().getValue().c_str());
    // Only indirect font dictionaries are recorded, keyed by object in C.FontUses. Fonts reads
    // them later, so it relies on Content having run first.
    if ((Op == "Tj" || Op == "TJ" || Op == "'" || Op == "\"") && Font.isDictionary() && Font.isIndirect()) {
      auto& Use = C.FontUses[Font.getObjGen()];
      Use.Font = Font;
      Use.Visible = Use.Visible || Mode != 3;
      // Type 0 strings are read as big-endian two-byte codes: the bytes 0x01 0x2C give code 300.
      // An odd trailing byte is ignored.
      const bool Wide = Font.getKey("/Subtype").isNameAndEquals("/Type0");
      for (auto& O : Operands) {
        if (O.getType() != QPDFTokenizer::tt_string) continue;
        const std::string& S = O.getValue();
        for (size_t I = 0; I + (Wide ? 1 : 0) < S.size(); I += Wide ? 2 : 1)
          Use.Codes.insert(Wide ? (static_cast<unsigned char>(S[I]) << 8 | static_cast<unsigned char>(S[I + 1]))
                                : static_cast<unsigned char>(S[I]));
      }
    }
    // Only form XObjects are entered. They use the current Resources as the fallback and the
    // current q depth.
    if (Op == "Do") {
      QOH X = Resource(Resources, "/XObject", LastName());
      if (X.isStream() && X.getDict().getKey("/Subtype").isNameAndEquals("/Form"))
        Form(X, Resources, Depth, "form in " + Where);
    }
    // Reads dictionary tokens up to ID and skips the single byte after it. expectInlineImage then
    // makes the next readToken take the binary data up to EI, so that data is never tokenized as
    // operators.
    if (Op == "BI") {
      std::vector<QPDFTokenizer::Token> Dict;
      for (;;) {
        auto D = Tok.readToken(Input, "content", true);
        if (D.getType() == QPDFTokenizer::tt_eof) break;
        if (D.getType() == QPDFTokenizer::tt_word && D.getValue() == "ID") break;
        CheckToken(C, D);
        Dict.push_back(D);
      }
      InlineImage(Dict, Resources, Where);
      char Space;
      Input->read(&Space, 1);
      Tok.expectInlineImage(Input);
      Tok.readToken(Input, "content", true);
    }
    // Operands belong to one operator only, so they are cleared after every word token, known or
    // not.
    Operands.clear();
  }
}

}  // namespace

// Page numbers count from 1 in the order QPDF lists the pages.
void TChecker::Content() {
  TScan Scan{*this, {}, {}};
  int Number = 0;
  for (QOH Page : Doc.getAllPages()) {
    const std::string Where = "page " + std::to_string(++Number);
    QOH R;
    // Resources are inherited: the first /Resources dictionary found going up the /Parent chain
    // applies, and R stays null if none is found.
    for (QOH N = Page; N.isDictionary(); N = N.getKey("/Parent"))
      if (N.getKey("/Resources").isDictionary()) {
        R = N.getKey("/Resources");
        break;
      }
    QOH Contents = Page.getKey("/Contents");
    std::string Data;
    for (auto S : Contents.isArray() ? Contents.getArrayAsVector() : std::vector<QOH>{Contents})
      if (S.isStream()) Data += StreamBytes(S, qpdf_dl_generalized) + "\n";
    Scan.Stream(Data, R, 0, Where);
    QOH Annots = Page.getKey("/Annots");
    if (!Annots.isArray()) continue;
    for (auto A : Annots.aitems()) {
      QOH N = A.isDictionary() && A.getKey("/AP").isDictionary() ? A.getKey("/AP").getKey("/N") : QOH();
      // Appearance streams get no fallback resources, so only their own /Resources apply. /N may
      // be one stream or a dictionary of state streams.
      if (N.isStream()) Scan.Form(N, QOH(), 0, "appearance on " + Where);  // appearances are forms
      if (N.isDictionary())
        for (auto State : N.ditems()) Scan.Form(State.second, QOH(), 0, "appearance on " + Where);
    }
  }
}

}  // namespace fvtest::pdfa1
