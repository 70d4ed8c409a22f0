// Walks a page's content for the images it draws and where it places them.
#include "TPDF.Limits.h"
#include "TPDF.Parse.h"

#include <qpdf/QPDFObjGen.hh>

#include <exception>
#include <map>
#include <set>
#include <string>

namespace dynapdf {

TMatrix TMatrix::Then(const TMatrix& m) const {
  return {a * m.a + b * m.c, a * m.b + b * m.d,       c * m.a + d * m.c,
          c * m.b + d * m.d, e * m.a + f * m.c + m.e, e * m.b + f * m.d + m.f};
}

namespace {

// Guards against documents built to explode: forms nested deeper than this are
// not followed, and a page reports at most this many image draws.
constexpr int MaxFormDepth = 32;
constexpr size_t MaxDraws = 1'000'000;

// A parsed form: its draws in form space and what executing it once costs.
struct TFormWalk {
  std::vector<TImageDraw> Draws;
  uint64_t Tokens = 0;
  uint64_t TextBytes = 0;
};

struct TWalkContext {
  std::map<QPDFObjGen, TFormWalk> Forms;  // each form parsed so far
  std::set<QPDFObjGen> Open;              // forms being parsed now
  size_t Draws = 0;
  // What executing the page costs so far, each form counted every time it is
  // drawn, against the limits of TPDF.Limits.h; text only when ForText.
  uint64_t Tokens = 0;
  uint64_t TextBytes = 0;
  bool ForText = false;

  void Count(uint64_t MoreTokens, uint64_t MoreTextBytes) {
    Tokens += MoreTokens;
    TextBytes += MoreTextBytes;
    if (Tokens > MaxContentTokens)
      throw ELimitExceeded("content: more than " + std::to_string(MaxContentTokens) + " operators and operands");
    if (ForText && TextBytes > MaxTextBytes)
      throw ELimitExceeded("content: more than " + std::to_string(MaxTextBytes) + " bytes of text");
  }
};

// Parses Streams (the content of a page or a form) with Walker, after making
// sure their decoded data stays within MaxContentBytes.
void ParseWithin(std::vector<QPDFObjectHandle> Streams, QPDFObjectHandle::ParserCallbacks& Walker, const char* What) {
  size_t Size = 0;
  for (QPDFObjectHandle& Stream : Streams) Size += RequireDecodedSizeWithin(Stream, MaxContentBytes - Size, What);
  QPDFObjectHandle::parseContentStream(QPDFObjectHandle::newArray(Streams), &Walker);
}

// Bytes of text a text-showing operator shows, from its operands.
uint64_t ShownBytes(std::vector<QPDFObjectHandle>& Operands) {
  uint64_t Bytes = 0;
  for (QPDFObjectHandle Operand : Operands) {
    if (Operand.isString()) Bytes += Operand.getStringValue().size();
    if (Operand.isArray())
      for (auto& Item : Operand.aitems())
        if (Item.isString()) Bytes += Item.getStringValue().size();
  }
  return Bytes;
}

// Inline image keys and names may be abbreviated.
std::string InlineKey(const std::string& k) {
  static const std::map<std::string, std::string> full = {
      {"/W", "/Width"},        {"/H", "/Height"},     {"/BPC", "/BitsPerComponent"},
      {"/CS", "/ColorSpace"},  {"/IM", "/ImageMask"}, {"/F", "/Filter"},
      {"/DP", "/DecodeParms"}, {"/D", "/Decode"},     {"/I", "/Interpolate"}};
  auto it = full.find(k);
  return it == full.end() ? k : it->second;
}

class TContentWalker : public QPDFObjectHandle::ParserCallbacks {
public:
  TContentWalker(TWalkContext& Context, QPDFObjectHandle Resources, int Depth, std::vector<TImageDraw>& Out)
      : FContext(Context), FResources(Resources), FDepth(Depth), FOut(Out) {}

  void handleObject(QPDFObjectHandle obj) override {
    Spend(1, 0);
    if (!obj.isOperator()) {
      if (FOperands.size() >= MaxOperands)
        throw ELimitExceeded("content: more than " + std::to_string(MaxOperands) + " operands for one operator");
      if (!obj.isInlineImage()) FOperands.push_back(obj);
      return;
    }
    const std::string op = obj.getOperatorValue();
    if (op == "Tj" || op == "TJ" || op == "'" || op == "\"") Spend(0, ShownBytes(FOperands));
    if (op == "q") {
      if (FStack.size() >= MaxGraphicsStateDepth)
        throw ELimitExceeded("content: graphics states saved more than " + std::to_string(MaxGraphicsStateDepth) +
                             " deep");
      FStack.push_back(FCtm);
    } else if (op == "Q") {
      if (!FStack.empty()) {
        FCtm = FStack.back();
        FStack.pop_back();
      }
    } else if (op == "cm")
      Concat();
    else if (op == "Do")
      Draw();
    else if (op == "ID")
      InlineImage();
    FOperands.clear();
  }
  void handleEOF() override {}

  // What executing this content once costs, the forms it draws included.
  uint64_t Tokens() const { return FTokens; }
  uint64_t TextBytes() const { return FTextBytes; }

private:
  // Adds to what this content and the whole page cost.
  void Spend(uint64_t Tokens, uint64_t TextBytes) {
    FTokens += Tokens;
    FTextBytes += TextBytes;
    FContext.Count(Tokens, TextBytes);
  }

  bool Number(size_t i, double& v) {
    if (i >= FOperands.size() || !FOperands[i].isNumber()) return false;
    v = FOperands[i].getNumericValue();
    return true;
  }

  void Concat() {
    if (FOperands.size() != 6) return;
    TMatrix m;
    if (!Number(0, m.a) || !Number(1, m.b) || !Number(2, m.c) || !Number(3, m.d) || !Number(4, m.e) || !Number(5, m.f))
      return;
    FCtm = m.Then(FCtm);
  }

  void Add(TImageDraw d) {
    if (FContext.Draws >= MaxDraws) return;
    ++FContext.Draws;
    FOut.push_back(std::move(d));
  }

  void Draw() {
    if (FOperands.empty() || !FOperands.back().isName() || !FResources.isDictionary()) return;
    QPDFObjectHandle xobjects = FResources.getKey("/XObject");
    if (!xobjects.isDictionary()) return;
    QPDFObjectHandle x = xobjects.getKey(FOperands.back().getName());
    if (!x.isStream()) return;
    QPDFObjectHandle dict = x.getDict();
    QPDFObjectHandle subtype = dict.getKey("/Subtype");
    if (subtype.isNameAndEquals("/Image")) {
      TImageDraw d;
      d.Image = x;
      d.Info = Describe(dict, false);
      d.Ctm = FCtm;
      Add(std::move(d));
    } else if (subtype.isNameAndEquals("/Form")) {
      DrawForm(x);
    }
  }

  void DrawForm(QPDFObjectHandle form) {
    const QPDFObjGen og = form.getObjGen();
    if (FDepth >= MaxFormDepth || FContext.Open.count(og)) return;
    auto cached = FContext.Forms.find(og);
    if (cached == FContext.Forms.end()) {
      TFormWalk walk;
      QPDFObjectHandle resources = form.getDict().getKey("/Resources");
      // Forms without resources of their own use those of the content drawing them.
      if (!resources.isDictionary()) resources = FResources;
      FContext.Open.insert(og);
      TContentWalker inner(FContext, resources, FDepth + 1, walk.Draws);
      try {
        ParseWithin({form}, inner, "form content");
      } catch (const ELimitExceeded&) {
        throw;
      } catch (const std::exception&) {
        // Damaged form content: keep what was found before the damage.
      }
      FContext.Open.erase(og);
      // The page has paid for this first run of the form already.
      walk.Tokens = inner.Tokens();
      walk.TextBytes = inner.TextBytes();
      FTokens += walk.Tokens;
      FTextBytes += walk.TextBytes;
      cached = FContext.Forms.emplace(og, std::move(walk)).first;
    } else {
      Spend(cached->second.Tokens, cached->second.TextBytes);
    }
    TMatrix formMatrix;
    QPDFObjectHandle m = form.getDict().getKey("/Matrix");
    if (m.isArray() && m.getArrayNItems() == 6) {
      double v[6];
      bool ok = true;
      for (int i = 0; i < 6; ++i) {
        QPDFObjectHandle item = m.getArrayItem(i);
        ok = ok && item.isNumber();
        v[i] = ok ? item.getNumericValue() : 0;
      }
      if (ok) formMatrix = {v[0], v[1], v[2], v[3], v[4], v[5]};
    }
    const TMatrix toPage = formMatrix.Then(FCtm);
    for (const TImageDraw& inner : cached->second.Draws) {
      TImageDraw d = inner;
      d.Ctm = inner.Ctm.Then(toPage);
      Add(std::move(d));
    }
  }

  void InlineImage() {
    QPDFObjectHandle dict = QPDFObjectHandle::newDictionary();
    for (size_t i = 0; i + 1 < FOperands.size(); i += 2)
      if (FOperands[i].isName()) dict.replaceKey(InlineKey(FOperands[i].getName()), FOperands[i + 1]);
    TImageDraw d;
    d.Info = Describe(dict, true);
    d.Ctm = FCtm;
    Add(std::move(d));
  }

  TPDFImage Describe(QPDFObjectHandle dict, bool isInline) const {
    auto integer = [&](const char* key) -> uint32_t {
      QPDFObjectHandle v = dict.getKey(key);
      return v.isInteger() && v.getIntValue() > 0 ? static_cast<uint32_t>(v.getIntValue()) : 0;
    };
    TPDFImage info{};
    info.BitsPerPixel = DecodedBitsPerPixel(dict, FResources);
    info.BitsPerComponent = integer("/BitsPerComponent");
    info.Width = integer("/Width");
    info.Height = integer("/Height");
    info.Inline = isInline;
    return info;
  }

  TWalkContext& FContext;
  QPDFObjectHandle FResources;
  int FDepth;
  std::vector<TImageDraw>& FOut;
  std::vector<QPDFObjectHandle> FOperands;
  TMatrix FCtm;
  std::vector<TMatrix> FStack;
  uint64_t FTokens = 0;
  uint64_t FTextBytes = 0;
};

}  // namespace

namespace {

std::vector<TImageDraw> WalkPage(QPDFPageObjectHelper Page, bool ForText) {
  std::vector<TImageDraw> draws;
  TWalkContext context;
  context.ForText = ForText;
  TContentWalker walker(context, Page.getAttribute("/Resources", false), 0, draws);
  try {
    ParseWithin(Page.getPageContents(), walker, "content");
  } catch (const ELimitExceeded&) {
    throw;
  } catch (const std::exception&) {
    // Damaged page content: keep what was found before the damage.
  }
  return draws;
}

}  // namespace

std::vector<TImageDraw> CollectImageDraws(QPDFPageObjectHelper Page) { return WalkPage(Page, false); }

void RequirePageContentWithinLimits(QPDF& Doc, int32_t PageNum, bool ForText) {
  try {
    WalkPage(Doc.getAllPages().at(static_cast<size_t>(PageNum) - 1), ForText);
  } catch (const ELimitExceeded& E) {
    throw ELimitExceeded("page " + std::to_string(PageNum) + ": " + E.what());
  }
}

}  // namespace dynapdf
