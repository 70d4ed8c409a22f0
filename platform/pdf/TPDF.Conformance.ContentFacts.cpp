// What a page's look depends on: the graphics states its content selects, the
// forms and tiling patterns it paints (read in turn), its annotations, and the
// implementation limits of PDF/A-1 (those of PDF 1.4).
//
// A transparency group, or a soft-masked image, alone does not count: with every
// alpha 1 and the Normal blend mode a group paints what its content paints, and
// a soft-masked image is composited over white where it lies.
#include "TPDF.Conformance.Content.h"

#include <qpdf/QPDF.hh>

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace dynapdf::conformance {

namespace {

using Token = QPDFTokenizer::Token;

// Each of these limits is checked on one token at a time in Seen. Exceeding any of them marks the
// stream as beyond the limits: a real number above 32767 in magnitude, a string over 65535 bytes,
// a name over 127 bytes, an array over 8191 items or a dictionary over 4095 entries.
constexpr double MaxReal = 32767;
constexpr size_t MaxString = 65535, MaxName = 127, MaxArray = 8191, MaxDictionary = 4095;
// MaxSaveDepth is checked against the summed q depth, counted from the page down through every
// form and pattern it paints. MaxFormDepth only bounds how deep Paint follows forms.
constexpr int MaxSaveDepth = 28;
constexpr int MaxFormDepth = 32;  // forms painting forms: deeper is a loop or an attack

// A colour space with more components than PDF/A-1 allows (DeviceN of more than 8).
bool TooManyComponents(QPDFObjectHandle CS, int Depth = 0) {
  // Depth bounds the walk through the bases of Indexed and Pattern, so a space that names itself
  // as its own base stops after five levels. An array with fewer than two items has no base and
  // answers false.
  if (!CS.isArray() || CS.getArrayNItems() < 2 || Depth > 4) return false;
  QPDFObjectHandle Family = CS.getArrayItem(0);
  if (Family.isNameAndEquals("/DeviceN"))
    return CS.getArrayItem(1).isArray() && CS.getArrayItem(1).getArrayNItems() > 8;
  if (Family.isNameAndEquals("/Indexed") || Family.isNameAndEquals("/Pattern"))
    return TooManyComponents(CS.getArrayItem(1), Depth + 1);
  return false;
}

bool IntegerInRange(const std::string& V) {
  long long N = 0;
  // A leading '+' is skipped because from_chars accepts only '-'. A value too large even for long
  // long fails to parse and so also counts as out of range. 2147483648 parses, but it fails the
  // 32-bit check.
  auto [End, Err] = std::from_chars(V.data() + (V[0] == '+' ? 1 : 0), V.data() + V.size(), N);
  return Err == std::errc() && N >= -2147483648LL && N <= 2147483647LL;
}

class TFactsScanner : public TContentEditor {
public:
  TFactsScanner(QPDFObjectHandle Resources, std::map<QPDFObjGen, TStreamFacts>& Cache, int FormDepth)
      : FResources(Resources), FCache(Cache), FFormDepth(FormDepth) {}
  TStreamFacts Facts;

protected:
  // This runs for every token before its operator is known. It checks each number, string and
  // name, and it keeps in FItems the count of direct items of each open array or dictionary.
  void Seen(Token const& T) override {
    using QT = QPDFTokenizer;
    switch (T.getType()) {
      case QT::tt_space:
      case QT::tt_comment: return;
      case QT::tt_integer:
        if (!IntegerInRange(T.getValue())) Beyond("integer " + T.getValue());
        break;
      case QT::tt_real:
        if (std::fabs(std::strtod(T.getValue().c_str(), nullptr)) > MaxReal) Beyond("real " + T.getValue());
        break;
      case QT::tt_string:
        if (T.getValue().size() > MaxString) Beyond("string longer than 65535 bytes");
        break;
      case QT::tt_name:
        // A name's value keeps its leading slash (Named uses it directly as a key), hence the
        // minus one: /Abc counts as 3 bytes.
        if (T.getValue().size() - 1 > MaxName) Beyond("name longer than 127 bytes");
        break;
      default: break;
    }
    // A closing bracket settles the innermost count. Keys and values are counted as separate
    // items, so halving gives the number of entries: 8192 items make 4096 entries, one too many. A
    // closing bracket with no opening one is ignored.
    if (T.getType() == QT::tt_array_close || T.getType() == QT::tt_dict_close) {
      if (!FItems.empty()) {
        const bool Dict = T.getType() == QT::tt_dict_close;
        if (Dict ? FItems.back() / 2 > MaxDictionary : FItems.back() > MaxArray)
          Beyond(Dict ? "dictionary with more than 4095 entries" : "array with more than 8191 elements");
        FItems.pop_back();
      }
      return;
    }
    // An opening bracket counts as one item of its parent before its own count starts, so a nested
    // array counts once in the array that holds it.
    if (!FItems.empty()) ++FItems.back();
    if (T.getType() == QT::tt_array_open || T.getType() == QT::tt_dict_open) FItems.push_back(0);
  }

  bool Operator(const std::string& Op, std::vector<Token>& Operands) override {
    // Operands never span an operator, so any count left open by an unbalanced bracket is dropped
    // here.
    FItems.clear();
    if (Op == "q") {
      ++FDepth;
      Deeper(FDepth);
    } else if (Op == "Q") {
      // Excess Q operators do not take the depth below zero, so later nesting is still measured
      // from zero.
      if (FDepth > 0) --FDepth;
    } else if (Op == "gs") {
      if (ExtGStateIsTransparent(Named("/ExtGState", Operands))) Transparent("graphics state with transparency");
    } else if (Op == "cs" || Op == "CS") {
      if (TooManyComponents(Named("/ColorSpace", Operands))) Beyond("DeviceN with more than 8 components");
    } else if (Op == "sh") {
      QPDFObjectHandle Sh = Named("/Shading", Operands);
      QPDFObjectHandle ShD = Sh.isStream() ? Sh.getDict() : Sh;
      if (ShD.isDictionary() && TooManyComponents(ShD.getKey("/ColorSpace")))
        Beyond("DeviceN with more than 8 components");
    } else if (Op == "Do") {
      QPDFObjectHandle X = Named("/XObject", Operands);
      // Only forms are scanned as content. For an image, only its colour space is checked.
      if (X.isStream() && X.getDict().getKey("/Subtype").isNameAndEquals("/Form")) Paint(X, X.getDict());
      if (X.isStream() && TooManyComponents(X.getDict().getKey("/ColorSpace")))
        Beyond("DeviceN with more than 8 components");
    } else if (Op == "scn" || Op == "SCN") {
      QPDFObjectHandle P = Named("/Pattern", Operands);
      QPDFObjectHandle PD = P.isStream() ? P.getDict() : P;
      // Patterns held as plain dictionaries carry their own /ExtGState, which is checked here.
      // Patterns that are streams are scanned like forms.
      if (PD.isDictionary() && ExtGStateIsTransparent(PD.getKey("/ExtGState")))
        Transparent("shading pattern with transparency");
      if (P.isStream()) Paint(P, PD);
    }
    return true;
  }

private:
  // Looks up the last non-space operand, which must be a name, in the given category of
  // FResources. A wrong token, missing resources or a missing key all answer null, which every
  // check above treats as nothing found.
  QPDFObjectHandle Named(const char* Category, std::vector<Token>& Operands) {
    Token* Name = OperandFromEnd(Operands);
    if (!Name || Name->getType() != QPDFTokenizer::tt_name || !FResources.isDictionary())
      return QPDFObjectHandle::newNull();
    QPDFObjectHandle Dict = FResources.getKey(Category);
    return Dict.isDictionary() ? Dict.getKey(Name->getValue()) : QPDFObjectHandle::newNull();
  }

  // A form or tiling pattern: painted inside an implicit q.
  void Paint(QPDFObjectHandle Stream, QPDFObjectHandle Dict) {
    // A scanner already at depth 32 does not read the stream it would paint, and the content
    // counts as beyond the limits instead.
    if (FFormDepth >= MaxFormDepth) return Beyond("forms nested too deeply");
    // A form without its own /Resources draws with the resources of whatever paints it.
    QPDFObjectHandle Resources = Dict.getKey("/Resources").isDictionary() ? Dict.getKey("/Resources") : FResources;
    TStreamFacts Inner = ReadStream(Stream, Resources, FCache, FFormDepth + 1);
    if (Inner.Transparency) Transparent(Inner.Reason);
    if (Inner.BeyondLimits) Beyond(Inner.Reason);
    // The inner depth is relative to the form's start. For example, painted at FDepth 3, a form
    // nesting 5 deep reaches 3 + 1 + 5 = 9, where the 1 is the implicit q.
    Deeper(FDepth + 1 + Inner.MaxDepth);
  }

  void Deeper(int Depth) {
    Facts.MaxDepth = std::max(Facts.MaxDepth, Depth);
    if (Depth > MaxSaveDepth) Beyond("q nesting deeper than 28");
  }
  // Reason keeps only the first finding of either kind, so later findings only set their flag.
  void Beyond(const std::string& Why) {
    if (Facts.Reason.empty()) Facts.Reason = Why;
    Facts.BeyondLimits = true;
  }
  void Transparent(const std::string& Why) {
    if (Facts.Reason.empty()) Facts.Reason = Why;
    Facts.Transparency = true;
  }

public:
  static TStreamFacts ReadStream(QPDFObjectHandle Stream, QPDFObjectHandle Resources,
                                 std::map<QPDFObjGen, TStreamFacts>& Cache, int FormDepth) {
    // Only indirect streams are cached, keyed by object and generation. Direct streams are scanned
    // every time they are met.
    const bool Shared = Stream.isIndirect();
    if (Shared) {
      auto It = Cache.find(Stream.getObjGen());
      if (It != Cache.end()) return It->second;
      Cache[Stream.getObjGen()] = TStreamFacts{};  // a form that paints itself stops here
    }
    TFactsScanner Scanner(Resources, Cache, FormDepth);
    try {
      // Facts gathered before a decoding failure are kept.
      ScanContent(ContentData({Stream}), Scanner);
    } catch (const std::exception&) {
      // Undecodable content paints nothing in a viewer either.
    }
    if (Shared) Cache[Stream.getObjGen()] = Scanner.Facts;
    return Scanner.Facts;
  }

private:
  QPDFObjectHandle FResources;
  std::map<QPDFObjGen, TStreamFacts>& FCache;
  int FFormDepth;
  int FDepth = 0;
  std::vector<size_t> FItems;  // items of the open arrays and dictionaries
};

// The appearance an annotation shows: /N, or the state of /N that /AS selects.
QPDFObjectHandle NormalAppearance(QPDFObjectHandle Annot) {
  // /N may be a single stream or a dictionary of states. When /AS names a state, that entry is
  // taken. A dictionary of states without /AS stays a dictionary, which callers reject by testing
  // isStream.
  QPDFObjectHandle AP = Annot.getKey("/AP");
  QPDFObjectHandle N = AP.isDictionary() ? AP.getKey("/N") : QPDFObjectHandle::newNull();
  if (N.isDictionary() && Annot.getKey("/AS").isName()) N = N.getKey(Annot.getKey("/AS").getName());
  return N;
}

}  // namespace

bool ExtGStateIsTransparent(QPDFObjectHandle GS) {
  // An alpha below 1 under either key counts as transparent. A /BM array is judged by its first
  // entry. /SMask counts only when it is a dictionary, so a name such as /None passes.
  if (!GS.isDictionary()) return false;
  for (const char* Key : {"/CA", "/ca"}) {
    QPDFObjectHandle A = GS.getKey(Key);
    if (A.isNumber() && A.getNumericValue() < 1.0) return true;
  }
  QPDFObjectHandle BM = GS.getKey("/BM");
  if (BM.isArray() && BM.getArrayNItems() > 0) BM = BM.getArrayItem(0);
  if (BM.isName() && !BM.isNameAndEquals("/Normal") && !BM.isNameAndEquals("/Compatible")) return true;
  QPDFObjectHandle SMask = GS.getKey("/SMask");
  return SMask.isDictionary();
}

// The nearest node up the /Parent chain that has a /Resources dictionary wins. The result is null
// when no node has one.
QPDFObjectHandle PageResources(QPDFObjectHandle Page) {
  for (QPDFObjectHandle Node = Page; Node.isDictionary(); Node = Node.getKey("/Parent"))
    if (Node.getKey("/Resources").isDictionary()) return Node.getKey("/Resources");
  return QPDFObjectHandle::newNull();
}

TPageFacts TPageFactsReader::Read(QPDFObjectHandle Page) {
  TPageFacts Result;
  std::vector<QPDFObjectHandle> Streams;
  QPDFObjectHandle Contents = Page.getKey("/Contents");
  if (Contents.isStream()) Streams.push_back(Contents);
  if (Contents.isArray())
    for (auto Item : Contents.aitems())
      if (Item.isStream()) Streams.push_back(Item);
  // One scanner reads the joined streams, so q nesting and open arrays are counted across stream
  // boundaries. FCache is shared by every page this reader reads, so a form used on many pages is
  // scanned once.
  TFactsScanner Scanner(PageResources(Page), FCache, 0);
  try {
    ScanContent(ContentData(Streams), Scanner);
  } catch (const std::exception&) {
    // Undecodable content paints nothing in a viewer either.
  }
  Result.Transparency = Scanner.Facts.Transparency;
  Result.BeyondLimits = Scanner.Facts.BeyondLimits;
  Result.Reason = Scanner.Facts.Reason;
  QPDFObjectHandle Annots = Page.getKey("/Annots");
  for (int I = 0; Annots.isArray() && I < Annots.getArrayNItems(); ++I) {
    QPDFObjectHandle Annot = Annots.getArrayItem(I);
    if (!Annot.isDictionary()) continue;
    QPDFObjectHandle Type = Annot.getKey("/Subtype");
    // Widgets, links and popups are never listed, so they are never painted into the page image.
    if (Type.isNameAndEquals("/Widget") || Type.isNameAndEquals("/Link") || Type.isNameAndEquals("/Popup")) continue;
    QPDFObjectHandle CA = Annot.getKey("/CA");
    // An annotation's own /CA below 1 is enough on its own to list it.
    bool Flatten = CA.isNumber() && CA.getNumericValue() < 1.0;
    QPDFObjectHandle N = NormalAppearance(Annot);
    if (N.isStream()) {
      // The appearance is read at form depth 1 with only its own resources. Its q depth is not
      // added to the page's depth.
      const TStreamFacts F = TFactsScanner::ReadStream(N, N.getDict().getKey("/Resources"), FCache, 1);
      Flatten = Flatten || F.Transparency || F.BeyondLimits;
    }
    if (!Flatten) continue;
    Result.TransparentAnnotations.push_back(Annot);
    // An annotation's reason is recorded only when the page content produced none.
    if (Result.Reason.empty()) Result.Reason = "annotation with transparency";
  }
  return Result;
}

}  // namespace dynapdf::conformance
