// Walks over the document's object graph for the conformance steps.
#include "TPDF.Conformance.h"

#include <qpdf/QPDF.hh>

#include <set>

namespace dynapdf::conformance {

// Depth-first walk from the trailer. Each indirect object is visited at most once, while direct
// objects are visited every time they are reached. The visitor pushes the children it wants
// followed, so it decides how far the walk goes.
void WalkGraph(QPDF& Doc, const TGraphVisit& Visit) {
  std::set<QPDFObjGen> Seen;
  // An explicit stack: outline and annotation chains can be far deeper than the
  // call stack allows.
  std::vector<QPDFObjectHandle> Stack{Doc.getTrailer()};
  // The last object pushed is visited next.
  const std::function<void(QPDFObjectHandle)> Push = [&Stack](QPDFObjectHandle H) { Stack.push_back(std::move(H)); };
  while (!Stack.empty()) {
    QPDFObjectHandle H = Stack.back();
    Stack.pop_back();
    // Seen is checked when an object is popped, so it may be pushed many times but is visited only
    // once.
    if (H.isIndirect() && !Seen.insert(H.getObjGen()).second) continue;
    Visit(H, Push);
  }
}

// Visits every reachable dictionary and stream and follows all of their values and array items;
// stream data is not read.
void ForEachDictionary(QPDF& Doc, const std::function<void(QPDFObjectHandle&)>& Visit) {
  WalkGraph(Doc, [&Visit](QPDFObjectHandle& H, const std::function<void(QPDFObjectHandle)>& Push) {
    if (H.isStream() || H.isDictionary()) {
      Visit(H);
      QPDFObjectHandle Dict = H.isStream() ? H.getDict() : H;
      for (auto Item : Dict.ditems()) Push(Item.second);
    } else if (H.isArray()) {
      for (auto Item : H.aitems()) Push(Item);
    }
  });
}

namespace {

// Direct objects are always added; indirect ones only the first time.
void AddOnce(std::vector<QPDFObjectHandle>& List, std::set<QPDFObjGen>& Seen, QPDFObjectHandle H) {
  if (H.isIndirect() && !Seen.insert(H.getObjGen()).second) return;
  List.push_back(H);
}

}  // namespace

// Collects each dictionary found as a /Resources value anywhere in the graph, with an indirect one
// listed once.
std::vector<QPDFObjectHandle> AllResourceDictionaries(QPDF& Doc) {
  std::vector<QPDFObjectHandle> Result;
  std::set<QPDFObjGen> Seen;
  ForEachDictionary(Doc, [&](QPDFObjectHandle& H) {
    QPDFObjectHandle Dict = H.isStream() ? H.getDict() : H;
    QPDFObjectHandle R = Dict.getKey("/Resources");
    if (R.isDictionary()) AddOnce(Result, Seen, R);
  });
  return Result;
}

// Page entries come first, only for pages with at least one content stream. Form XObjects, stream
// patterns with a numeric /PatternType, and Type 3 glyph procedures follow.
std::vector<TContentStream> AllContentStreams(QPDF& Doc) {
  std::vector<TContentStream> Result;
  std::set<QPDFObjGen> Pages;
  for (QPDFObjectHandle Page : Doc.getAllPages()) {
    Pages.insert(Page.getObjGen());
    TContentStream C;
    C.Page = Page;
    QPDFObjectHandle Contents = Page.getKey("/Contents");
    if (Contents.isStream()) {
      C.Streams.push_back(Contents);
    } else if (Contents.isArray()) {
      for (auto Item : Contents.aitems())
        if (Item.isStream()) C.Streams.push_back(Item);
    }
    // Resources are inherited through the page tree.
    for (QPDFObjectHandle Node = Page; Node.isDictionary(); Node = Node.getKey("/Parent")) {
      if (Node.getKey("/Resources").isDictionary()) {
        C.Resources = Node.getKey("/Resources");
        break;
      }
    }
    if (!C.Streams.empty()) Result.push_back(std::move(C));
  }
  ForEachDictionary(Doc, [&](QPDFObjectHandle& H) {
    if (H.isStream()) {
      QPDFObjectHandle D = H.getDict();
      // Resources is taken as it stands and may be null.
      if (D.getKey("/Subtype").isNameAndEquals("/Form") || D.getKey("/PatternType").isNumber())
        Result.push_back(TContentStream{{H}, D.getKey("/Resources"), {}});
    } else if (H.getKey("/Subtype").isNameAndEquals("/Type3") && H.getKey("/CharProcs").isDictionary()) {
      for (auto Item : H.getKey("/CharProcs").ditems())
        if (Item.second.isStream()) Result.push_back(TContentStream{{Item.second}, H.getKey("/Resources"), {}});
    }
  });
  return Result;
}

}  // namespace dynapdf::conformance
