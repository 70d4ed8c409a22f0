// Annotations, actions, interactive forms, embedded files and optional content.
#include "PdfA1Checker_fixture.h"

namespace fvtest::pdfa1 {

namespace {

// A field's entry, inherited from its parents.
QOH Inherited(QOH Field, const char* Key) {
  // Follows /Parent up to 32 levels and returns the entry from the first dictionary that holds
  // Key, so the depth cap also ends a /Parent cycle. For example, a widget without /FT whose
  // parent field has /FT /Btn yields /Btn.
  for (int Depth = 0; Field.isDictionary() && Depth < 32; ++Depth, Field = Field.getKey("/Parent"))
    if (Field.hasKey(Key)) return Field.getKey(Key);
  // A null handle when no ancestor has the key or the chain reaches a non-dictionary.
  return QOH();
}

}  // namespace

void TChecker::Interactive() {
  QOH Root = Doc.getRoot();
  QOH Names = Root.getKey("/Names");
  // Catalog entries are reported on their presence alone, whatever their value.
  if (Names.isDictionary() && Names.hasKey("/EmbeddedFiles")) Add("embedded", "6.1.11-t02", "EmbeddedFiles name tree");
  if (Names.isDictionary() && Names.hasKey("/JavaScript")) Add("action", "6.6.1-t01", "JavaScript name tree");
  if (Root.hasKey("/AF")) Add("embedded", "6.1.11-t01", "associated files");
  if (Root.hasKey("/OCProperties")) Add("optional", "6.1.13-t01", "optional content");
  if (Root.hasKey("/AA")) Add("action", "6.6.2-t03", "additional actions in the catalog");
  QOH Form = Root.getKey("/AcroForm");
  // Only a boolean true counts, so a false or non-boolean /NeedAppearances passes.
  if (Form.isDictionary() && Form.getKey("/NeedAppearances").isBool() && Form.getKey("/NeedAppearances").getBoolValue())
    Add("form", "6.9-t01", "NeedAppearances true");

  // Actions wherever they can be triggered.
  static const std::set<std::string> Allowed = {"/GoTo", "/GoToR", "/Thread", "/URI", "/Named", "/SubmitForm"};
  // A /Named action passes only with one of these four page-navigation names; any other /N is
  // reported under 6.6.1-t02.
  static const std::set<std::string> Named = {"/NextPage", "/PrevPage", "/FirstPage", "/LastPage"};
  // Records indirect actions already checked, so an action shared by several triggers, or a /Next
  // chain that loops back, is visited once. Direct actions are not recorded.
  std::set<QPDFObjGen> SeenActions;
  // Held in a std::function so the lambda can call itself for /Next.
  std::function<void(QOH)> Action = [&](QOH A) {
    if (!A.isDictionary() || (A.isIndirect() && !SeenActions.insert(A.getObjGen()).second)) return;
    const std::string S = NameOf(A.getKey("/S"));
    // An action without a name in /S gives "", which is not allowed, so it is reported with an
    // empty type.
    if (!Allowed.count(S)) Add("action", "6.6.1-t01", "forbidden action " + S);
    if (S == "/Named" && !Named.count(NameOf(A.getKey("/N"))))
      Add("action", "6.6.1-t02", "named action " + NameOf(A.getKey("/N")));
    QOH Next = A.getKey("/Next");
    // /Next may be one action or an array of them. A missing /Next becomes a one-element vector
    // holding null, which the recursive call drops.
    for (auto N : Next.isArray() ? Next.getArrayAsVector() : std::vector<QOH>{Next}) Action(N);
  };
  // Walk reaches each dictionary and stream once, and DictOf turns a stream into its dictionary,
  // so actions in stream dictionaries are found too.
  Walk(Doc, [&](QOH H) {
    QOH D = DictOf(H);
    if (D.hasKey("/EF")) Add("embedded", "6.1.11-t01", "embedded file stream");
    if (D.getKey("/Type").isNameAndEquals("/Action")) Action(D);
    if (D.getKey("/A").isDictionary()) Action(D.getKey("/A"));
    if (D.getKey("/OpenAction").isDictionary()) Action(D.getKey("/OpenAction"));
    // Each trigger in an /AA dictionary holds one action.
    if (D.getKey("/AA").isDictionary())
      for (auto Item : D.getKey("/AA").ditems()) Action(Item.second);
  });

  // Fields.
  std::set<QPDFObjGen> SeenFields;
  // Descends the field tree from /AcroForm /Fields through /Kids. SeenFields keeps a cycle of
  // indirect kids from recursing forever.
  std::function<void(QOH)> Field = [&](QOH F) {
    if (!F.isDictionary() || (F.isIndirect() && !SeenFields.insert(F.getObjGen()).second)) return;
    if (F.hasKey("/AA")) {
      // One finding is filed under both rule ids.
      Add("form", "6.6.2-t02", "field with additional actions");
      Add("form", "6.9-t03", "field with additional actions");
    }
    if (F.getKey("/Kids").isArray())
      for (auto K : F.getKey("/Kids").aitems()) Field(K);
  };
  if (Form.isDictionary() && Form.getKey("/Fields").isArray())
    for (auto F : Form.getKey("/Fields").aitems()) Field(F);

  static const std::set<std::string> Types = {
      "/Text",     "/Link",      "/FreeText", "/Line", "/Square", "/Circle", "/Highlight",   "/Underline",
      "/Squiggly", "/StrikeOut", "/Stamp",    "/Ink",  "/Popup",  "/Widget", "/PrinterMark", "/TrapNet"};
  // Annotations are checked per page through /Annots, so an annotation listed on no page is not
  // checked here.
  for (QOH Page : Doc.getAllPages()) {
    QOH Annots = Page.getKey("/Annots");
    if (!Annots.isArray()) continue;
    for (auto A : Annots.aitems()) {
      if (!A.isDictionary()) continue;
      const std::string Type = NameOf(A.getKey("/Subtype"));
      // A missing /Subtype gives "", which is not in Types and is reported.
      if (!Types.count(Type)) Add("annotation", "6.5.2-t01", Type + " annotation");
      // Only a numeric /CA other than 1.0 is reported; a missing /CA passes.
      if (A.getKey("/CA").isNumber() && A.getKey("/CA").getNumericValue() != 1.0)
        Add("transparency", "6.5.3-t01", "annotation /CA");
      // A missing or non-integer /F counts as 0, which lacks Print. For example, F=4 passes, F=6
      // fails on Hidden (bit 2), and F=0 fails.
      const long long F = A.getKey("/F").isInteger() ? A.getKey("/F").getIntValue() : 0;
      if (!(F & 4) || (F & (1 | 2 | 32)))
        Add("annotation", "6.5.3-t02", Type + " flags without Print or with Hidden/Invisible/NoView");
      // IntentComponents is the output intent's component count, 0 when there is none, so colour
      // entries pass only with a three-component intent.
      if ((A.hasKey("/C") || A.hasKey("/IC")) && IntentComponents != 3)
        Add("annotation", "6.5.3-t03", Type + " with /C or /IC without an RGB output intent");
      QOH AP = A.getKey("/AP");
      // The appearance dictionary must hold /N and nothing else; /N together with /D has two keys
      // and is reported.
      if (AP.isDictionary() && (AP.getKeys().size() != 1 || !AP.hasKey("/N")))
        Add("annotation", "6.5.3-t04", Type + " appearance with more than /N");
      // /FT is inherited because a widget merged with its field, or hanging below a parent field,
      // may not carry it itself.
      const bool Button = Type == "/Widget" && Inherited(A, "/FT").isNameAndEquals("/Btn");
      QOH N = AP.isDictionary() ? AP.getKey("/N") : QOH();
      // A button's /N must be a dictionary of appearance states; every other annotation needs a
      // stream. Both checks apply only when /AP exists.
      if (AP.isDictionary() && Button && !N.isDictionary())
        Add("annotation", "6.5.3-t05", "button appearance that is no subdictionary");
      if (AP.isDictionary() && !Button && !N.isStream())
        Add("annotation", "6.5.3-t06", Type + " appearance that is no stream");
      // Only /Link and /Popup may omit /AP.
      if (Type != "/Link" && Type != "/Popup" && !AP.isDictionary())
        Add("annotation", "6.5.3-ap", Type + " without appearance");
      if (Type == "/Widget") {
        if (A.hasKey("/A")) {
          Add("form", "6.6.1-t03", "widget with an action");
          Add("form", "6.9-t02", "widget with an action");
        }
        if (A.hasKey("/AA")) {
          Add("form", "6.6.2-t01", "widget with additional actions");
          Add("form", "6.9-t02", "widget with additional actions");
        }
        // A widget is a form field when it or an ancestor has /FT.
        if (!Inherited(A, "/FT").isNull() && !AP.isDictionary())
          Add("form", "6.9-t04", "form field without appearance");
      }
    }
  }
}

}  // namespace fvtest::pdfa1
