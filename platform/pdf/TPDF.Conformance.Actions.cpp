// PDF/A-1b: actions, annotations and form fields.
#include "TPDF.Conformance.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QUtil.hh>

#include <set>

namespace dynapdf::conformance {

namespace {

// An action whose /S is not in this set is refused by ActionAllowed and removed.
const std::set<std::string> AllowedActions = {"/GoTo", "/GoToR", "/Thread", "/URI", "/Named", "/SubmitForm"};
// Named actions are kept only for these four page-navigation names.
const std::set<std::string> AllowedNamedActions = {"/NextPage", "/PrevPage", "/FirstPage", "/LastPage"};
// Annotation types of PDF 1.4 without FileAttachment, Sound and Movie.
const std::set<std::string> AllowedAnnotations = {"/Text",     "/Link",      "/FreeText",    "/Line",      "/Square",
                                                  "/Circle",   "/Polygon",   "/PolyLine",    "/Highlight", "/Underline",
                                                  "/Squiggly", "/StrikeOut", "/Stamp",       "/Caret",     "/Ink",
                                                  "/Popup",    "/Widget",    "/PrinterMark", "/TrapNet"};

// Bit values of the annotation /F flags.
constexpr int FlagInvisible = 1, FlagHidden = 2, FlagPrint = 4, FlagNoView = 32;

bool ActionAllowed(QPDFObjectHandle Action) {
  // Anything that is not a dictionary passes, so a missing or null value is never refused here.
  if (!Action.isDictionary()) return true;  // a destination array
  QPDFObjectHandle Type = Action.getKey("/S");
  // A dictionary without a name in /S is refused.
  if (!Type.isName() || !AllowedActions.count(Type.getName())) return false;
  if (Type.getName() == "/Named") {
    QPDFObjectHandle N = Action.getKey("/N");
    // A named action without a name in /N, or with a name outside the list, is refused.
    return N.isName() && AllowedNamedActions.count(N.getName());
  }
  return true;
}

void FixActionKeys(QPDFObjectHandle Dict) {
  // Applied to any dictionary; the key is removed only when its value is refused.
  for (const char* Key : {"/A", "/OpenAction"})
    if (Dict.hasKey(Key) && !ActionAllowed(Dict.getKey(Key))) Dict.removeKey(Key);
  QPDFObjectHandle Next = Dict.getKey("/Next");
  // /Next of an outline item is the next item, not an action.
  if (!Dict.hasKey("/S")) return;
  // A single following action that is refused removes /Next entirely. An array keeps its allowed
  // members in their order.
  if (Next.isDictionary() && !ActionAllowed(Next)) {
    Dict.removeKey("/Next");
  } else if (Next.isArray()) {
    QPDFObjectHandle Kept = QPDFObjectHandle::newArray();
    for (auto Item : Next.aitems())
      if (ActionAllowed(Item)) Kept.appendItem(Item);
    // Written back even when every member is kept, and it may end up an empty array.
    Dict.replaceKey("/Next", Kept);
  }
}

// ---- appearance streams for annotations that have none

std::string Num(double V) {
  // Formats with three decimal places, the precision of every coordinate and colour written into
  // appearance streams.
  std::string S = QUtil::double_to_string(V, 3);
  return S;
}

// Colour operators from an annotation colour array (0, 1, 3 or 4 numbers).
std::string ColourOps(QPDFObjectHandle C, bool Stroke) {
  // A missing colour gives no operator, and the graphics state's default colour applies.
  if (!C.isArray()) return "";
  std::string Values;
  for (auto Item : C.aitems())
    if (Item.isNumber()) Values += Num(Item.getNumericValue()) + " ";
  // The operator follows the array length. For example, [1 0 0] for stroking gives "1 0 0 RG". A
  // length of 0 or any length besides 1, 3 and 4 gives nothing.
  switch (C.getArrayNItems()) {
    case 1: return Values + (Stroke ? "G\n" : "g\n");
    case 3: return Values + (Stroke ? "RG\n" : "rg\n");
    case 4: return Values + (Stroke ? "K\n" : "k\n");
    default: return "";
  }
}

double BorderWidth(QPDFObjectHandle Annot) {
  QPDFObjectHandle BS = Annot.getKey("/BS");
  // The width in /BS /W takes precedence over the third element of /Border, and 1 is the default.
  if (BS.isDictionary() && BS.getKey("/W").isNumber()) return BS.getKey("/W").getNumericValue();
  QPDFObjectHandle Border = Annot.getKey("/Border");
  if (Border.isArray() && Border.getArrayNItems() >= 3 && Border.getArrayItem(2).isNumber())
    return Border.getArrayItem(2).getNumericValue();
  return 1.0;
}

std::string Ellipse(double X0, double Y0, double X1, double Y1) {
  // The usual factor for approximating a quarter ellipse with one cubic Bézier curve. The path
  // starts at the rightmost point and runs counter-clockwise in four curves.
  const double K = 0.5523;
  const double Cx = (X0 + X1) / 2, Cy = (Y0 + Y1) / 2, Rx = (X1 - X0) / 2, Ry = (Y1 - Y0) / 2;
  std::string S = Num(Cx + Rx) + " " + Num(Cy) + " m\n";
  S += Num(Cx + Rx) + " " + Num(Cy + K * Ry) + " " + Num(Cx + K * Rx) + " " + Num(Cy + Ry) + " " + Num(Cx) + " " +
       Num(Cy + Ry) + " c\n";
  S += Num(Cx - K * Rx) + " " + Num(Cy + Ry) + " " + Num(Cx - Rx) + " " + Num(Cy + K * Ry) + " " + Num(Cx - Rx) + " " +
       Num(Cy) + " c\n";
  S += Num(Cx - Rx) + " " + Num(Cy - K * Ry) + " " + Num(Cx - K * Rx) + " " + Num(Cy - Ry) + " " + Num(Cx) + " " +
       Num(Cy - Ry) + " c\n";
  S += Num(Cx + K * Rx) + " " + Num(Cy - Ry) + " " + Num(Cx + Rx) + " " + Num(Cy - K * Ry) + " " + Num(Cx + Rx) + " " +
       Num(Cy) + " c\n";
  return S;
}

// A polyline from a flat number array of page coordinates, moved to the box origin.
std::string Polyline(QPDFObjectHandle Points, double Ox, double Oy, bool Close) {
  std::string S;
  if (!Points.isArray()) return S;
  const int N = Points.getArrayNItems();
  // Coordinates are read in pairs, and an odd final number is ignored. For example, [10 20 30 40]
  // with origin (5, 5) gives "5 15 m" and "25 35 l".
  for (int I = 0; I + 1 < N; I += 2) {
    QPDFObjectHandle X = Points.getArrayItem(I), Y = Points.getArrayItem(I + 1);
    // A non-numeric coordinate discards the whole path.
    if (!X.isNumber() || !Y.isNumber()) return "";
    S += Num(X.getNumericValue() - Ox) + " " + Num(Y.getNumericValue() - Oy) + (I == 0 ? " m\n" : " l\n");
  }
  // "h" closes a polygon back to its first point.
  if (Close && !S.empty()) S += "h\n";
  return S;
}

// Text of /Contents in WinAnsi bytes, escaped for a PDF string.
std::string WinAnsiLiteral(const std::string& Utf8) {
  std::string Out;
  for (size_t I = 0; I < Utf8.size();) {
    unsigned char C = static_cast<unsigned char>(Utf8[I]);
    unsigned Cp = C;
    size_t Len = 1;
    // A two-byte UTF-8 sequence is decoded. For example, C3 A9 gives 0xE9, which is written as
    // that single byte.
    if (C >= 0xC0 && C < 0xE0 && I + 1 < Utf8.size()) {
      Cp = ((C & 0x1F) << 6) | (Utf8[I + 1] & 0x3F);
      Len = 2;
    } else if (C >= 0xE0) {
      // Three- and four-byte sequences are skipped as a whole and become '?'.
      Len = C >= 0xF0 ? 4 : 3;
      Cp = '?';
    }
    I += Len;
    // Control characters, such as tab, and code points above 0xFF become '?'.
    if (Cp > 0xFF || Cp < 0x20) Cp = '?';
    // Parentheses and backslash would end or escape the string literal, so they get a backslash.
    if (Cp == '(' || Cp == ')' || Cp == '\\') Out += '\\';
    Out += static_cast<char>(Cp);
  }
  return Out;
}

QPDFObjectHandle HelveticaResources() {
  // The resources of a /FreeText appearance, naming the font /Helv that its text operators select.
  return QPDFObjectHandle::parse(
      "<< /Font << /Helv << /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >> >> >>");
}

void GenerateAppearance(QPDF& Doc, QPDFObjectHandle Annot) {
  QPDFObjectHandle Rect = Annot.getKey("/Rect");
  // Without a valid rectangle no appearance is made, and the annotation keeps none.
  if (!Rect.isRectangle()) return;
  const auto R = Rect.getArrayAsRectangle();
  // The corners may come in any order, so the origin and size are taken from the minimum and the
  // differences.
  const double X0 = std::min(R.llx, R.urx), Y0 = std::min(R.lly, R.ury);
  const double W = std::abs(R.urx - R.llx), H = std::abs(R.ury - R.lly);
  const std::string Type = Annot.getKey("/Subtype").isName() ? Annot.getKey("/Subtype").getName() : "";
  QPDFObjectHandle C = Annot.getKey("/C"), IC = Annot.getKey("/IC");
  const double Bw = BorderWidth(Annot);
  // The stroke is inset by half its width to stay inside the box. For example, W 100, H 50 and
  // width 2 give "1 1 98 48 re".
  const std::string Half = Num(Bw / 2), Inner = Num(W - Bw) + " " + Num(H - Bw);
  std::string Content;
  QPDFObjectHandle Resources;
  if (Type == "/Square" || Type == "/Circle") {
    // The shape is filled only when /IC holds a colour; "B" then fills and strokes, while "S" only
    // strokes.
    const bool Fill = IC.isArray() && IC.getArrayNItems() > 0;
    Content = Num(Bw) + " w\n" + ColourOps(C, true) + (Fill ? ColourOps(IC, false) : "");
    Content +=
        Type == "/Square" ? Half + " " + Half + " " + Inner + " re\n" : Ellipse(Bw / 2, Bw / 2, W - Bw / 2, H - Bw / 2);
    Content += Fill ? "B\n" : "S\n";
  } else if (Type == "/Line") {
    // The /L end points are page coordinates, shifted to the form's origin at the rectangle's
    // lower left.
    Content = Num(Bw) + " w\n" + ColourOps(C, true) + Polyline(Annot.getKey("/L"), X0, Y0, false) + "S\n";
  } else if (Type == "/Polygon" || Type == "/PolyLine") {
    Content =
        Num(Bw) + " w\n" + ColourOps(C, true) + Polyline(Annot.getKey("/Vertices"), X0, Y0, Type == "/Polygon") + "S\n";
  } else if (Type == "/Ink") {
    // Round caps and joins (1 J 1 j) for the freehand strokes; each path in /InkList is stroked
    // separately.
    Content = Num(Bw) + " w 1 J 1 j\n" + ColourOps(C, true);
    QPDFObjectHandle Ink = Annot.getKey("/InkList");
    if (Ink.isArray())
      for (auto Path : Ink.aitems()) Content += Polyline(Path, X0, Y0, false) + "S\n";
  } else if (Type == "/Highlight" || Type == "/Underline" || Type == "/StrikeOut" || Type == "/Squiggly") {
    // Without transparency a filled highlight would hide the text, so every
    // markup is drawn as lines over the marked quadrilaterals.
    QPDFObjectHandle Q = Annot.getKey("/QuadPoints");
    Content = "1 w\n" + ColourOps(C, true);
    // Each quadrilateral takes 8 numbers, and an incomplete group at the end is ignored. A
    // non-numeric value counts as 0.
    for (int I = 0; Q.isArray() && I + 7 < Q.getArrayNItems(); I += 8) {
      std::vector<double> P;
      for (int J = 0; J < 8; ++J)
        P.push_back(Q.getArrayItem(I + J).isNumber() ? Q.getArrayItem(I + J).getNumericValue() : 0);
      // The horizontal extent and the bottom come from the third and fourth points, and the top
      // from the first and second.
      const double Lx = std::min(P[4], P[6]) - X0, Rx = std::max(P[4], P[6]) - X0;
      const double Bottom = std::min(P[5], P[7]) - Y0, Top = std::max(P[1], P[3]) - Y0;
      // Strike-out runs through the middle; underline and squiggly run half a point above the
      // bottom.
      const double Y = Type == "/StrikeOut" ? (Bottom + Top) / 2 : Bottom + 0.5;
      // A highlight is outlined as a rectangle instead of filled.
      if (Type == "/Highlight")
        Content += Num(Lx) + " " + Num(Bottom) + " " + Num(Rx - Lx) + " " + Num(Top - Bottom) + " re S\n";
      else
        Content += Num(Lx) + " " + Num(Y) + " m " + Num(Rx) + " " + Num(Y) + " l S\n";
    }
  } else if (Type == "/Text") {
    // A note symbol: a filled sheet with a few lines.
    QPDFObjectHandle Colour = C.isArray() && C.getArrayNItems() > 0 ? C : QPDFObjectHandle::parse("[1 1 0]");
    // The symbol is at most 20 points square and shrinks to fit a smaller box. For example, a 30
    // by 30 box gives S 20, with lines at heights 5, 10 and 15 running from x 4 to 16.
    const double S = std::min(std::min(W, H), 20.0);
    Content = "0.5 w 0 G\n" + ColourOps(Colour, false) + "0.5 0.5 " + Num(S - 1) + " " + Num(S - 1) + " re B\n";
    for (int L = 1; L <= 3; ++L)
      Content += Num(S * 0.2) + " " + Num(S * L / 4.0) + " m " + Num(S * 0.8) + " " + Num(S * L / 4.0) + " l S\n";
  } else if (Type == "/FreeText") {
    Resources = HelveticaResources();
    // The border is drawn only when its width is above 0.
    Content = ColourOps(C, true) + (Bw > 0 ? Num(Bw) + " w " + Half + " " + Half + " " + Inner + " re S\n" : "");
    // 10-point Helvetica with a 12-point line spacing. The first baseline sits 11 points below the
    // top inside the border; for example, H 50 and width 1 give "3 38 Td".
    Content += "BT 0 g /Helv 10 Tf 12 TL " + Num(Bw + 2) + " " + Num(H - Bw - 11) + " Td\n";
    std::string Text = Annot.getKey("/Contents").isString() ? Annot.getKey("/Contents").getUTF8Value() : "";
    size_t Start = 0;
    // Each line break ends a line, and CR LF counts as one break. Empty text still gives one empty
    // line, and a trailing break adds an empty last line.
    while (Start <= Text.size()) {
      size_t End = Text.find_first_of("\r\n", Start);
      if (End == std::string::npos) End = Text.size();
      Content += "(" + WinAnsiLiteral(Text.substr(Start, End - Start)) + ") Tj T*\n";
      Start = End + 1;
      if (End < Text.size() && Text[End] == '\r' && Start < Text.size() && Text[Start] == '\n') ++Start;
    }
    Content += "ET\n";
  } else if (Type == "/Stamp") {
    // A stamp gets only a red frame, 2 points wide, inset by 1.
    Content = "2 w 0.8 0 0 RG 1 1 " + Num(W - 2) + " " + Num(H - 2) + " re S\n";
  }
  // Anything else (carets, printer marks, widgets without a value) gets an empty
  // appearance: it prints nothing, as a viewer without an appearance would.
  QPDFObjectHandle Form = Doc.newStream(Content);
  QPDFObjectHandle D = Form.getDict();
  D.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
  D.replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
  // The box starts at 0 0 because the content was drawn relative to the rectangle's lower left.
  // Its size matches the rectangle, which lets a viewer map it onto /Rect.
  D.replaceKey("/BBox", QPDFObjectHandle::parse("[0 0 " + Num(W) + " " + Num(H) + "]"));
  if (Resources.isDictionary()) D.replaceKey("/Resources", Resources);
  QPDFObjectHandle AP = QPDFObjectHandle::newDictionary();
  AP.replaceKey("/N", Form);
  // Replaces any previous /AP, leaving only the normal appearance.
  Annot.replaceKey("/AP", AP);
}

QPDFObjectHandle InheritedFieldType(QPDFObjectHandle Field) {
  // Walks at most 64 ancestors, so a /Parent cycle cannot loop forever.
  for (int Depth = 0; Field.isDictionary() && Depth < 64; ++Depth, Field = Field.getKey("/Parent"))
    if (Field.hasKey("/FT")) return Field.getKey("/FT");
  return QPDFObjectHandle::newNull();
}

// A button shows one of its states, so its normal appearance is a subdictionary
// of states; every other annotation has a single appearance stream.
void SettleAppearanceStates(QPDFObjectHandle Annot) {
  QPDFObjectHandle AP = Annot.getKey("/AP");
  QPDFObjectHandle N = AP.isDictionary() ? AP.getKey("/N") : QPDFObjectHandle::newNull();
  QPDFObjectHandle State = Annot.getKey("/AS");
  const bool Button =
      Annot.getKey("/Subtype").isNameAndEquals("/Widget") && InheritedFieldType(Annot).isNameAndEquals("/Btn");
  // A button with a single stream has that stream wrapped under its state name, /AS or else /On,
  // and /AS is set to match.
  if (Button && N.isStream()) {
    const std::string Name = State.isName() ? State.getName() : "/On";
    QPDFObjectHandle States = QPDFObjectHandle::newDictionary();
    States.replaceKey(Name, N);
    AP.replaceKey("/N", States);
    Annot.replaceKey("/AS", QPDFObjectHandle::newName(Name));
  } else if (!Button && N.isDictionary()) {
    // Any other annotation with a dictionary of states keeps the stream of its /AS state, or else
    // the first stream in key order. Without any stream, /AP is removed.
    QPDFObjectHandle Shown = State.isName() ? N.getKey(State.getName()) : QPDFObjectHandle::newNull();
    for (auto Key : N.getKeys())
      if (!Shown.isStream()) Shown = N.getKey(Key);
    if (Shown.isStream())
      AP.replaceKey("/N", Shown);
    else
      Annot.removeKey("/AP");
  }
}

void FixAnnotation(QPDF& Doc, QPDFObjectHandle Annot) {
  const std::string Type = Annot.getKey("/Subtype").isName() ? Annot.getKey("/Subtype").getName() : "";
  int Flags = Annot.getKey("/F").isInteger() ? static_cast<int>(Annot.getKey("/F").getIntValue()) : 0;
  // The print flag is set and the invisible, hidden and no-view flags are cleared. For example, /F
  // 34 becomes 4.
  Flags = (Flags | FlagPrint) & ~(FlagInvisible | FlagHidden | FlagNoView);
  Annot.replaceKey("/F", QPDFObjectHandle::newInteger(Flags));
  RemoveKey(Annot, "/CA");
  QPDFObjectHandle AP = Annot.getKey("/AP");
  // An existing normal appearance is kept and the rollover and down appearances are dropped.
  // Without one, an appearance is generated, except for links and popups, which stay without.
  if (AP.isDictionary() && (AP.getKey("/N").isStream() || AP.getKey("/N").isDictionary())) {
    for (auto Key : AP.getKeys())
      if (Key != "/N") AP.removeKey(Key);
  } else if (Type != "/Link" && Type != "/Popup") {
    GenerateAppearance(Doc, Annot);
  }
  // Runs after generation, so a generated stream is also wrapped or picked as needed.
  SettleAppearanceStates(Annot);
  // A widget may not act; the field keeps its value and look.
  if (Type == "/Widget") RemoveKey(Annot, "/A");
}

void FixForms(QPDF& Doc) {
  QPDFObjectHandle Form = Doc.getRoot().getKey("/AcroForm");
  if (!Form.isDictionary()) return;
  QPDFAcroFormDocumentHelper Forms(Doc);
  // Generation is triggered when /NeedAppearances is already set or when any widget lacks an
  // appearance dictionary.
  bool Missing = Forms.getNeedAppearances();
  for (auto& Field : Forms.getFormFields())
    for (auto& Widget : Forms.getAnnotationsForField(Field))
      if (!Widget.getAppearanceDictionary().isDictionary()) Missing = true;
  if (Missing) {
    // qpdf generates appearances only while /NeedAppearances is true, so it is set before the
    // call.
    Forms.setNeedAppearances(true);
    Forms.generateAppearancesIfNeeded();
    // The field values are filled in by token filters when the stream is read;
    // they are made part of the data now, before the streams are rewritten.
    for (auto& Field : Forms.getFormFields())
      for (auto& Widget : Forms.getAnnotationsForField(Field)) {
        QPDFObjectHandle N = Widget.getAppearanceStream("/N");
        if (N.isStream())
          N.replaceStreamData(N.getStreamData(qpdf_dl_all), QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
      }
  }
  // Removed whether or not appearances were generated.
  RemoveKey(Form, "/NeedAppearances");
}

}  // namespace

void FixActionsAndAnnotations(TPDFState& S) {
  QPDF& Doc = *S.Doc;
  // Forms come first, so widgets get field appearances here before the annotation pass would give
  // them empty ones.
  FixForms(Doc);
  // Every dictionary of the document has its action keys filtered, not just those on pages.
  ForEachDictionary(Doc, [](QPDFObjectHandle& H) {
    if (H.isDictionary()) FixActionKeys(H);
  });
  for (QPDFObjectHandle Page : Doc.getAllPages()) {
    QPDFObjectHandle Annots = Page.getKey("/Annots");
    if (!Annots.isArray()) continue;
    QPDFObjectHandle Kept = QPDFObjectHandle::newArray();
    for (auto Annot : Annots.aitems()) {
      // Non-dictionary entries are dropped, and so are annotations with no /Subtype or one outside
      // the allowed set.
      if (!Annot.isDictionary()) continue;
      QPDFObjectHandle Type = Annot.getKey("/Subtype");
      if (!Type.isName() || !AllowedAnnotations.count(Type.getName())) continue;
      FixAnnotation(Doc, Annot);
      Kept.appendItem(Annot);
    }
    // Written back even when no annotation is kept, leaving an empty array.
    Page.replaceKey("/Annots", Kept);
  }
}

// Removes /C and /IC from every annotation on every page. Appearance streams already generated
// keep the colour operators they contain.
void DropAnnotationColours(TPDFState& S) {
  for (QPDFObjectHandle Page : S.Doc->getAllPages()) {
    QPDFObjectHandle Annots = Page.getKey("/Annots");
    for (int I = 0; Annots.isArray() && I < Annots.getArrayNItems(); ++I) {
      RemoveKey(Annots.getArrayItem(I), "/C");
      RemoveKey(Annots.getArrayItem(I), "/IC");
    }
  }
}

}  // namespace dynapdf::conformance
