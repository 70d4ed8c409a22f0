// PDF/A-1b: content streams are edited where a rule needs it. Inline images
// must not ask for interpolation, a rendering intent must be one of the four
// that PDF defines, in the content (ri) and in graphics states (/RI), and every
// operator must be one of PDF 1.4's, even between BX and EX (a viewer ignores
// the others there, so they go with their operands).
#include "TPDF.Conformance.Content.h"

#include <qpdf/Buffer.hh>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_Discard.hh>
#include <qpdf/Pl_QPDFTokenizer.hh>
#include <qpdf/QPDF.hh>

#include <set>

namespace dynapdf::conformance {

using Token = QPDFTokenizer::Token;

// Tokens that are not operators wait in FPending as operands. When an operator arrives, Operator
// decides whether it and its operands are written; a false result drops both. Seen is called for
// every token first.
void TContentEditor::handleToken(Token const& T) {
  Seen(T);
  if (T.getType() != QPDFTokenizer::tt_word) {
    FPending.push_back(T);
    return;
  }
  if (Operator(T.getValue(), FPending)) {
    for (const Token& P : FPending) writeToken(P);
    writeToken(T);
  }
  // Cleared whether the operator was kept or dropped.
  FPending.clear();
}

// Operands with no operator after them are written out unchanged.
void TContentEditor::handleEOF() {
  for (const Token& P : FPending) writeToken(P);
  FPending.clear();
}

// Space and comment tokens are skipped. Back 0 is the last real operand, and the result is null
// when there are fewer operands.
Token* TContentEditor::OperandFromEnd(std::vector<Token>& Operands, size_t Back) {
  for (auto It = Operands.rbegin(); It != Operands.rend(); ++It) {
    if (It->getType() == QPDFTokenizer::tt_space || It->getType() == QPDFTokenizer::tt_comment) continue;
    if (Back-- == 0) return &*It;
  }
  return nullptr;
}

std::string ContentData(const std::vector<QPDFObjectHandle>& Streams) {
  std::string Data;
  for (QPDFObjectHandle Stream : Streams) {
    auto B = Stream.getStreamData(qpdf_dl_generalized);
    Data.append(reinterpret_cast<const char*>(B->getBuffer()), B->getSize());
    // The newline keeps a token at the end of one stream from merging with the first token of the
    // next.
    Data += '\n';
  }
  return Data;
}

std::string EditContent(const std::string& Data, TContentEditor& Editor) {
  Pl_Buffer Out("edited content");
  Pl_QPDFTokenizer Tokenizer("content editor", &Editor, &Out);
  Tokenizer.write(reinterpret_cast<const unsigned char*>(Data.data()), Data.size());
  Tokenizer.finish();
  auto B = Out.getBufferSharedPointer();
  return std::string(reinterpret_cast<const char*>(B->getBuffer()), B->getSize());
}

// Tokenizes in the same way as EditContent but throws the output away, for editors that only read.
void ScanContent(const std::string& Data, TContentEditor& Editor) {
  Pl_Discard Out;
  Pl_QPDFTokenizer Tokenizer("content scan", &Editor, &Out);
  Tokenizer.write(reinterpret_cast<const unsigned char*>(Data.data()), Data.size());
  Tokenizer.finish();
}

void ReplaceContent(QPDF& Doc, const TContentStream& C, const std::string& Data) {
  QPDFObjectHandle Page = C.Page, First = C.Streams.front();
  // A page with several streams gets one new /Contents stream, because Data is all of them joined
  // together.
  if (C.Streams.size() == 1 || !Page.isDictionary())
    First.replaceStreamData(Data, QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
  else
    Page.replaceKey("/Contents", Doc.newStream(Data));
}

namespace {

bool IsRenderingIntent(const std::string& Name) {
  return Name == "/RelativeColorimetric" || Name == "/AbsoluteColorimetric" || Name == "/Perceptual" ||
         Name == "/Saturation";
}

const char* const DefaultIntent = "/RelativeColorimetric";

// Any operator not in this set is dropped together with its operands, even between BX and EX.
bool IsOperator(const std::string& Op) {
  static const std::set<std::string> Known = {
      "b",  "B",  "b*", "B*", "BDC", "BI",  "BMC", "BT", "BX", "c",  "cm", "CS", "cs", "d",  "d0",
      "d1", "Do", "DP", "EI", "EMC", "ET",  "EX",  "f",  "F",  "f*", "G",  "g",  "gs", "h",  "i",
      "ID", "j",  "J",  "K",  "k",   "l",   "m",   "M",  "MP", "n",  "q",  "Q",  "re", "RG", "rg",
      "ri", "s",  "S",  "SC", "sc",  "SCN", "scn", "sh", "T*", "Tc", "Td", "TD", "Tf", "Tj", "TJ",
      "TL", "Tm", "Tr", "Ts", "Tw",  "Tz",  "v",   "w",  "W",  "W*", "y",  "'",  "\""};
  return Known.count(Op) != 0;
}

class TRuleEditor : public TContentEditor {
public:
  explicit TRuleEditor(QPDF& Doc) : FDoc(Doc) {}
  bool Changed = false;

protected:
  bool Operator(const std::string& Op, std::vector<Token>& Operands) override {
    // Changed is set so that the stream is rewritten without the dropped operator.
    if (!IsOperator(Op)) {
      Changed = true;
      return false;
    }
    if (Op == "ri") {
      Token* Intent = OperandFromEnd(Operands);
      // Non-name operands are left as they are; only a name that is not one of the four intents is
      // replaced.
      if (Intent && Intent->getType() == QPDFTokenizer::tt_name && !IsRenderingIntent(Intent->getValue())) {
        *Intent = Token(QPDFTokenizer::tt_name, DefaultIntent);
        Changed = true;
      }
    } else if (Op == "ID") {
      // The inline image dictionary: a true /I (/Interpolate) becomes false.
      for (size_t I = 0; I + 1 < Operands.size(); ++I) {
        const Token& Key = Operands[I];
        if (Key.getType() != QPDFTokenizer::tt_name || (Key.getValue() != "/I" && Key.getValue() != "/Interpolate"))
          continue;
        // Only the first non-space token after the key is checked.
        for (size_t J = I + 1; J < Operands.size(); ++J) {
          if (Operands[J].getType() == QPDFTokenizer::tt_space) continue;
          if (Operands[J].getType() == QPDFTokenizer::tt_bool && Operands[J].getValue() == "true") {
            Operands[J] = Token(QPDFTokenizer::tt_bool, "false");
            Changed = true;
          }
          break;
        }
      }
      // The result is kept until the EI that closes this image.
      FDecodeLzw = DropLzwFilter(Operands);
    } else if (Op == "EI" && FDecodeLzw) {
      FDecodeLzw = false;
      for (Token& T : Operands)
        if (T.getType() == QPDFTokenizer::tt_inline_image) T = Token(T.getType(), DecodeLzw(T.getValue()) + "\n");
    }
    return true;
  }

private:
  // LZW is not allowed: an inline image compressed with LZW alone (no
  // parameters) is stored uncompressed; its data follows at EI.
  bool DropLzwFilter(std::vector<Token>& Dict) {
    // Dict.size() stands for not found, for both the filter key and its value.
    size_t Key = Dict.size(), Value = Dict.size();
    for (size_t I = 0; I < Dict.size(); ++I) {
      const Token& T = Dict[I];
      if (T.getType() != QPDFTokenizer::tt_name) continue;
      // Any decode parameters keep the image as it is.
      if (T.getValue() == "/DP" || T.getValue() == "/DecodeParms") return false;
      // Only the first /F or /Filter key counts. A filter array has [ as its value, not a name, so
      // it is kept.
      if ((T.getValue() == "/F" || T.getValue() == "/Filter") && Key == Dict.size()) {
        Key = I;
        for (Value = I + 1; Value < Dict.size() && Dict[Value].getType() == QPDFTokenizer::tt_space;) ++Value;
      }
    }
    if (Value >= Dict.size() || Dict[Value].getType() != QPDFTokenizer::tt_name ||
        (Dict[Value].getValue() != "/LZW" && Dict[Value].getValue() != "/LZWDecode"))
      return false;
    // Erases the key through its value. For example, /F, space, /LZW are all removed.
    Dict.erase(Dict.begin() + static_cast<long>(Key), Dict.begin() + static_cast<long>(Value) + 1);
    Changed = true;
    return true;
  }

  std::string DecodeLzw(const std::string& Data) {
    // A temporary stream with /LZWDecode lets qpdf do the decoding.
    QPDFObjectHandle S = FDoc.newStream(Data);
    S.getDict().replaceKey("/Filter", QPDFObjectHandle::newName("/LZWDecode"));
    auto B = S.getStreamData(qpdf_dl_generalized);
    return std::string(reinterpret_cast<const char*>(B->getBuffer()), B->getSize());
  }

  QPDF& FDoc;
  bool FDecodeLzw = false;
};

// Any /RI that is not a name among the four intents is set to the default, whatever its type.
void FixIntents(QPDF& Doc) {
  for (QPDFObjectHandle Resources : AllResourceDictionaries(Doc)) {
    QPDFObjectHandle GStates = Resources.getKey("/ExtGState");
    if (!GStates.isDictionary()) continue;
    for (auto Item : GStates.ditems()) {
      QPDFObjectHandle RI = Item.second.isDictionary() ? Item.second.getKey("/RI") : QPDFObjectHandle::newNull();
      if (RI.isNull() || (RI.isName() && IsRenderingIntent(RI.getName()))) continue;
      Item.second.replaceKey("/RI", QPDFObjectHandle::newName(DefaultIntent));
    }
  }
}

}  // namespace

void RewriteContent(TPDFState& S) {
  QPDF& Doc = *S.Doc;
  // Graphics states are fixed first, then each content stream is edited.
  FixIntents(Doc);
  for (const TContentStream& C : AllContentStreams(Doc)) {
    try {
      const std::string Data = ContentData(C.Streams);
      TRuleEditor Editor(Doc);
      const std::string Edited = EditContent(Data, Editor);
      // A stream is rewritten only when the editor changed something.
      if (Editor.Changed) ReplaceContent(Doc, C, Edited);
    } catch (const std::exception&) {
      // Content that cannot be decoded is kept as it is; no viewer reads it either.
    }
  }
}

}  // namespace dynapdf::conformance
