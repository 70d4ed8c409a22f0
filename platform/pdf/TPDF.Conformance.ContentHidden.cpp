// PDF/A-1 has no optional content and shows every annotation, so what a viewer
// hides would appear after the conversion: content marked with optional content
// that is off, forms and images that belong to it, annotations that belong to it
// and annotations flagged hidden or not to be viewed are removed instead.
#include "TPDF.Conformance.Content.h"

#include <qpdf/QPDF.hh>

#include <algorithm>
#include <set>

namespace dynapdf::conformance {

namespace {

using Token = QPDFTokenizer::Token;

constexpr int FlagHidden = 2, FlagNoView = 32;

// The groups that the default configuration turns off.
std::set<QPDFObjGen> GroupsOff(QPDF& Doc) {
  std::set<QPDFObjGen> Off;
  QPDFObjectHandle Props = Doc.getRoot().getKey("/OCProperties");
  QPDFObjectHandle Config = Props.isDictionary() ? Props.getKey("/D") : QPDFObjectHandle::newNull();
  if (!Config.isDictionary()) return Off;
  QPDFObjectHandle All = Props.getKey("/OCGs");
  if (Config.getKey("/BaseState").isNameAndEquals("/OFF") && All.isArray()) {
    for (auto G : All.aitems())
      if (G.isIndirect()) Off.insert(G.getObjGen());
    QPDFObjectHandle On = Config.getKey("/ON");
    if (On.isArray())
      for (auto G : On.aitems())
        if (G.isIndirect()) Off.erase(G.getObjGen());
  }
  QPDFObjectHandle Listed = Config.getKey("/OFF");
  if (Listed.isArray())
    for (auto G : Listed.aitems())
      if (G.isIndirect()) Off.insert(G.getObjGen());
  return Off;
}

class TVisibility {
public:
  explicit TVisibility(std::set<QPDFObjGen> Off) : FOff(std::move(Off)) {}
  bool AnyOff() const { return !FOff.empty(); }

  // A group or membership dictionary hides its content.
  bool Hidden(QPDFObjectHandle OC, int Depth = 0) const {
    if (!OC.isDictionary() || Depth > 32) return false;
    if (OC.getKey("/Type").isNameAndEquals("/OCG")) return OC.isIndirect() && FOff.count(OC.getObjGen());
    QPDFObjectHandle VE = OC.getKey("/VE");
    if (VE.isArray()) return !Visible(VE, Depth + 1);
    QPDFObjectHandle Groups = OC.getKey("/OCGs");
    std::vector<bool> On;
    if (Groups.isDictionary()) On.push_back(!Hidden(Groups, Depth + 1));
    if (Groups.isArray())
      for (auto G : Groups.aitems())
        if (G.isDictionary()) On.push_back(!Hidden(G, Depth + 1));
    if (On.empty()) return false;
    const std::string Policy = OC.getKey("/P").isName() ? OC.getKey("/P").getName() : "/AnyOn";
    const auto Count = std::count(On.begin(), On.end(), true);
    const auto Size = static_cast<long>(On.size());
    if (Policy == "/AllOn") return Count != Size;
    if (Policy == "/AnyOff") return Count == Size;
    if (Policy == "/AllOff") return Count != 0;
    return Count == 0;  // AnyOn
  }

private:
  // A visibility expression: [/And ...], [/Or ...], [/Not x] over groups.
  bool Visible(QPDFObjectHandle E, int Depth) const {
    if (E.isDictionary()) return !Hidden(E, Depth);
    if (!E.isArray() || E.getArrayNItems() == 0 || Depth > 32) return true;
    const std::string Op = E.getArrayItem(0).isName() ? E.getArrayItem(0).getName() : "";
    if (Op == "/Not") return E.getArrayNItems() < 2 || !Visible(E.getArrayItem(1), Depth + 1);
    const bool And = Op == "/And";
    for (int I = 1; I < E.getArrayNItems(); ++I)
      if (Visible(E.getArrayItem(I), Depth + 1) != And) return !And;
    return And;
  }

  std::set<QPDFObjGen> FOff;
};

// Drops what lies between "/OC /name BDC" and its EMC when the group is off.
class THiddenContentEditor : public TContentEditor {
public:
  THiddenContentEditor(const TVisibility& V, QPDFObjectHandle Resources) : FVisibility(V), FResources(Resources) {}
  bool Changed = false;

protected:
  bool Operator(const std::string& Op, std::vector<Token>& Operands) override {
    const bool Opens = Op == "BDC" || Op == "BMC";
    if (FSkipDepth > 0) {
      if (Opens) ++FSkipDepth;
      if (Op == "EMC") --FSkipDepth;
      return false;
    }
    if (Op == "BDC" && HidesContent(Operands)) {
      FSkipDepth = 1;
      Changed = true;
      return false;
    }
    return true;
  }

private:
  bool HidesContent(std::vector<Token>& Operands) {
    Token* Tag = OperandFromEnd(Operands, 1);
    Token* Name = OperandFromEnd(Operands, 0);
    if (!Tag || !Name || Tag->getValue() != "/OC" || Name->getType() != QPDFTokenizer::tt_name) return false;
    QPDFObjectHandle Props = FResources.isDictionary() ? FResources.getKey("/Properties") : QPDFObjectHandle::newNull();
    return Props.isDictionary() && FVisibility.Hidden(Props.getKey(Name->getValue()));
  }

  const TVisibility& FVisibility;
  QPDFObjectHandle FResources;
  int FSkipDepth = 0;
};

bool AnnotationHidden(QPDFObjectHandle Annot, const TVisibility& V) {
  const int Flags = Annot.getKey("/F").isInteger() ? static_cast<int>(Annot.getKey("/F").getIntValue()) : 0;
  return (Flags & (FlagHidden | FlagNoView)) != 0 || V.Hidden(Annot.getKey("/OC"));
}

void RemoveHiddenAnnotations(QPDF& Doc, const TVisibility& V) {
  for (QPDFObjectHandle Page : Doc.getAllPages()) {
    QPDFObjectHandle Annots = Page.getKey("/Annots");
    if (!Annots.isArray()) continue;
    QPDFObjectHandle Kept = QPDFObjectHandle::newArray();
    bool Dropped = false;
    for (auto Annot : Annots.aitems()) {
      if (Annot.isDictionary() && AnnotationHidden(Annot, V)) {
        Dropped = true;
        continue;
      }
      Kept.appendItem(Annot);
    }
    if (Dropped) Page.replaceKey("/Annots", Kept);
  }
}

}  // namespace

void RemoveHiddenContent(TPDFState& S) {
  QPDF& Doc = *S.Doc;
  const TVisibility Visibility(GroupsOff(Doc));
  RemoveHiddenAnnotations(Doc, Visibility);
  if (!Visibility.AnyOff()) return;
  ForEachDictionary(Doc, [&](QPDFObjectHandle& H) {
    if (!H.isStream()) return;
    QPDFObjectHandle D = H.getDict();
    const bool Paints = D.getKey("/Subtype").isNameAndEquals("/Form") || D.getKey("/Subtype").isNameAndEquals("/Image");
    // A form or image that belongs to hidden content paints nothing wherever it is used.
    if (Paints && Visibility.Hidden(D.getKey("/OC"))) EmptyXObject(H);
  });
  for (const TContentStream& C : AllContentStreams(Doc)) {
    try {
      const std::string Data = ContentData(C.Streams);
      if (Data.find("BDC") == std::string::npos) continue;
      THiddenContentEditor Editor(Visibility, C.Resources);
      const std::string Edited = EditContent(Data, Editor);
      if (Editor.Changed) ReplaceContent(Doc, C, Edited);
    } catch (const std::exception&) {
      // Content that cannot be decoded is kept as it is; no viewer reads it either.
    }
  }
}

}  // namespace dynapdf::conformance
