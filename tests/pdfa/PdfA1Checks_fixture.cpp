/*
 * Runs a PDF/A-1b check of one file and provides helpers that inspect files through command-line
 * tools. PdfA1Violations reads the file's bytes and opens it with qpdf inside a TChecker. It runs
 * the checker's families in a fixed order and collects text findings through TChecker::Add, which
 * drops exact duplicates and caps repeats of one rule id. It then parses the pdffonts listing for
 * fonts that are not embedded. WalkAll and Walk visit every object reachable from the trailer,
 * each indirect object once. The other helpers run pdftotext, pdffonts and pdftoppm through a
 * shell with quoted paths and reduce their output to text, a listing or a grey-level difference.
 */
#include "PdfA1Checks_fixture.h"

#include "PdfA1Checker_fixture.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

namespace fvtest {

namespace pdfa1 {

// Returns the stream's data decoded to Level; the buffer's size sets the length, so zero bytes
// inside the data are kept.
std::string StreamBytes(QOH Stream, qpdf_stream_decode_level_e Level) {
  auto B = Stream.getStreamData(Level);
  return std::string(reinterpret_cast<const char*>(B->getBuffer()), B->getSize());
}

// Depth-first walk from the trailer on an explicit stack. Indirect objects are remembered by
// object and generation, so shared or cyclic references are visited once. Direct objects are
// visited each time they occur.
void WalkAll(QPDF& Doc, const std::function<void(QOH)>& Visit) {
  std::set<QPDFObjGen> Seen;
  std::vector<QOH> Stack{Doc.getTrailer()};
  while (!Stack.empty()) {
    QOH H = Stack.back();
    Stack.pop_back();
    // insert fails for an indirect object already seen, so that object and everything below it are
    // skipped.
    if (H.isIndirect() && !Seen.insert(H.getObjGen()).second) continue;
    Visit(H);
    if (H.isStream() || H.isDictionary()) {
      // A stream's children are the values of its dictionary; the stream data itself is not looked
      // into.
      for (auto Item : DictOf(H).ditems()) Stack.push_back(Item.second);
    } else if (H.isArray()) {
      for (auto Item : H.aitems()) Stack.push_back(Item);
    }
  }
}

// Same walk, but only dictionaries and streams reach Visit; arrays and scalars are still traversed
// so the walk can reach what lies below them.
void Walk(QPDF& Doc, const std::function<void(QOH)>& Visit) {
  WalkAll(Doc, [&](QOH H) {
    if (H.isStream() || H.isDictionary()) Visit(H);
  });
}

std::string NameOf(QOH H) { return H.isName() ? H.getName() : ""; }
// Lets callers treat a stream and its dictionary alike; any other object comes back unchanged.
QOH DictOf(QOH H) { return H.isStream() ? H.getDict() : H; }

// A finding reads "Family: What [Id]". SameRule counts earlier findings that end in "Id]".
// Example: five distinct findings for one id are stored. The sixth sees SameRule 5 and adds a
// single "more of the same" line. After that SameRule is at least 6, so later findings for that id
// are dropped.
void TChecker::Add(const std::string& Family, const std::string& Id, const std::string& What) {
  const std::string Finding = Family + ": " + What + " [" + Id + "]";
  int SameRule = 0;
  for (auto& F : Findings) {
    if (F == Finding) return;
    if (F.size() > Id.size() + 2 && F.compare(F.size() - Id.size() - 1, Id.size() + 1, Id + "]") == 0) ++SameRule;
  }
  // A fault repeated on every page is told a few times, not a thousand.
  if (SameRule < 5) Findings.push_back(Finding);
  if (SameRule == 5) Findings.push_back(Family + ": more of the same [" + Id + "]");
}

}  // namespace pdfa1

namespace {

// Wraps S in single quotes for the shell. Each embedded quote becomes '\'' (close, escaped quote,
// reopen), so it's becomes 'it'\''s'.
std::string Quote(const std::string& S) {
  std::string Q = "'";
  for (char C : S) Q += C == '\'' ? std::string("'\\''") : std::string(1, C);
  return Q + "'";
}

// Runs Command through popen and returns everything it wrote to standard output; pclose runs when
// P leaves scope. A failed popen and a command that prints nothing both give an empty string.
std::string Capture(const std::string& Command) {
  std::string Out;
  std::unique_ptr<FILE, int (*)(FILE*)> P(popen(Command.c_str(), "r"), pclose);
  if (!P) return Out;
  char Buf[4096];
  size_t N;
  while ((N = fread(Buf, 1, sizeof Buf, P.get())) > 0) Out.append(Buf, N);
  return Out;
}

}  // namespace

// Each check appends to C.Findings. An exception from processFile or from any check stops the
// remaining qpdf checks and is itself recorded under 6.1, but the pdffonts pass below still runs.
std::vector<std::string> PdfA1Violations(const std::string& Path) {
  pdfa1::TChecker C;
  C.Path = Path;
  try {
    std::ifstream In(Path, std::ios::binary);
    C.File.assign(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
    // Warnings stop being printed but are still recorded, so anyWarnings below can report a file
    // that qpdf had to repair.
    C.Doc.setSuppressWarnings(true);
    C.Doc.processFile(Path.c_str());
    C.Syntax();
    if (C.Doc.anyWarnings()) C.Add("structure", "6.1", "the file needed repair when read");
    C.Limits();
    C.OutputIntent();
    C.Graphics();
    C.Content();
    C.Fonts();
    C.Interactive();
    C.Metadata();
  } catch (const std::exception& E) {
    C.Add("structure", "6.1", std::string("cannot be read: ") + E.what());
  }
  // pdffonts reads the fonts as a viewer would.
  std::istringstream Listing(PdfFontsListing(Path));
  std::string Line;
  // The first two lines are pdffonts' heading and rule line; shorter lines, such as empty output,
  // are skipped.
  for (int N = 0; std::getline(Listing, Line); ++N) {
    if (N < 2 || Line.size() < 70) continue;
    // Only text after column 37 is split into words, so a font name containing spaces cannot shift
    // the counts. Counting from the end also copes with types of one or two words. Example:
    // "TrueType WinAnsi no no yes 12 0" gives seven words, and W[2] is "no", so the font is
    // reported.
    std::istringstream Cols(Line.substr(Line.size() > 37 ? 37 : 0));
    std::vector<std::string> W;
    for (std::string T; Cols >> T;) W.push_back(T);
    // name type [type] encoding emb sub uni object ID: "emb" is the fifth column from the end
    if (W.size() >= 6 && W[W.size() - 5] != "yes") C.Add("font", "6.3.4-t01", "pdffonts: not embedded: " + Line);
  }
  return C.Findings;
}

// Rule matches a finding that starts with "Rule:" (its family) or contains "[Rule]" (its id). Both
// "font" and "6.3.4-t01" match "font: ... [6.3.4-t01]".
bool Breaks(const std::vector<std::string>& Findings, const std::string& Rule) {
  for (auto& F : Findings)
    if (F.rfind(Rule + ":", 0) == 0 || F.find("[" + Rule + "]") != std::string::npos) return true;
  return false;
}

// One finding per line, each ending in a newline; no findings give an empty string.
std::string Joined(const std::vector<std::string>& Findings) {
  std::string S;
  for (auto& F : Findings) S += F + "\n";
  return S;
}

// Returns -1 when qpdf cannot open the file, which keeps that case apart from a document with zero
// pages.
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

// pdftotext writes to standard output with errors discarded. Every run of white space becomes one
// space, with none left at the start or end, so "A\n\n B\f" becomes "A B".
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

// Errors are discarded, so a missing tool or an unreadable file yields an empty listing.
std::string PdfFontsListing(const std::string& Path) { return Capture("pdffonts " + Quote(Path) + " 2>/dev/null"); }

namespace {

// A binary PGM (P5) rendered by pdftoppm.
bool RenderGrey(const std::string& Pdf, int Page, int Dpi, int& W, int& H, std::string& Pixels) {
  // Renders only page Page, in grey, at Dpi. Reading the header with >> skips the white space
  // between its fields.
  const std::string Data = Capture("pdftoppm -q -gray -r " + std::to_string(Dpi) + " -f " + std::to_string(Page) +
                                   " -l " + std::to_string(Page) + " " + Quote(Pdf) + " 2>/dev/null");
  std::istringstream In(Data);
  std::string Magic;
  int Max = 0;
  if (!(In >> Magic >> W >> H >> Max) || Magic != "P5") return false;
  // Consumes the single white-space byte after the maximum value, where the pixel bytes begin. One
  // byte per pixel is read, W*H bytes in all.
  In.get();
  Pixels.assign(static_cast<size_t>(W) * H, '\0');
  In.read(Pixels.data(), static_cast<std::streamsize>(Pixels.size()));
  // Output shorter than W*H pixels counts as a failed rendering.
  return static_cast<size_t>(In.gcount()) == Pixels.size();
}

}  // namespace

// The sum of absolute per-pixel differences divided by the pixel count. Identical pages give 0 and
// a white page against a black one gives 255; two pixels differing by 10 and by 0 give 5.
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
