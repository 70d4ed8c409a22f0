// Content streams for the conformance steps: a token-level editor that sees
// each operator with its operands, and what a page's look depends on.
// Shared by the TPDF.Conformance.Content*.cpp and TPDF.Conformance.Flatten*.cpp
// sources only.
#pragma once

#include "TPDF.Conformance.h"

#include <qpdf/QPDFTokenizer.hh>

#include <map>
#include <string>
#include <vector>

namespace dynapdf::conformance {

// Walks a content stream token by token. Operands are held back until their
// operator arrives, so an edit may change or drop both; everything kept is
// written as it was read. The data of an inline image is an operand of its EI.
class TContentEditor : public QPDFObjectHandle::TokenFilter {
public:
  void handleToken(QPDFTokenizer::Token const& T) override;
  void handleEOF() override;

protected:
  // Every token, before it is held back.
  virtual void Seen(QPDFTokenizer::Token const& /*T*/) {}
  // Operands holds the tokens since the previous operator, white space
  // included. Answers false to drop the operator with its operands.
  virtual bool Operator(const std::string& Op, std::vector<QPDFTokenizer::Token>& Operands) = 0;
  // The Back-th operand from the end (0 = the last), white space skipped; null
  // when there are fewer.
  static QPDFTokenizer::Token* OperandFromEnd(std::vector<QPDFTokenizer::Token>& Operands, size_t Back = 0);

private:
  std::vector<QPDFTokenizer::Token> FPending;
};

// The decoded data of the streams, joined as one content (a page may cut its
// content anywhere between tokens).
std::string ContentData(const std::vector<QPDFObjectHandle>& Streams);
// Runs Editor over Data and answers the edited content.
std::string EditContent(const std::string& Data, TContentEditor& Editor);
// Runs Editor over Data for what it learns; nothing is written.
void ScanContent(const std::string& Data, TContentEditor& Editor);
// Puts Data in place of the content: into its one stream, or, for a page that
// spreads it over several (which other pages may share), into a new stream.
void ReplaceContent(QPDF& Doc, const TContentStream& C, const std::string& Data);

// What a page's look depends on, read from its content, the forms and patterns
// it paints and its annotations' appearances.
struct TPageFacts {
  bool Transparency = false;  // constant alpha, blend modes or soft masks of a graphics state
  bool BeyondLimits = false;  // numbers, strings, names, arrays or q nesting beyond PDF/A-1's limits
  std::vector<QPDFObjectHandle> TransparentAnnotations;  // annotations painting with transparency or beyond the limits
  std::string Reason;                                    // the first finding, for the error log
};
// What one content stream paints with; forms and patterns are read once and
// then looked up.
struct TStreamFacts {
  bool Transparency = false;
  bool BeyondLimits = false;
  int MaxDepth = 0;  // deepest q nesting, relative to where the stream is painted
  std::string Reason;
};
class TPageFactsReader {
public:
  TPageFacts Read(QPDFObjectHandle Page);

private:
  std::map<QPDFObjGen, TStreamFacts> FCache;
};

// Graphics-state transparency that changes what is painted.
bool ExtGStateIsTransparent(QPDFObjectHandle GS);
// The resources a page draws with, inherited through the page tree.
QPDFObjectHandle PageResources(QPDFObjectHandle Page);

// A word of a page's text, in display space: the page as shown (rotated), in
// points, origin at the top left of the crop box, y down.
struct TTextWord {
  std::vector<uint32_t> Text;  // characters
  double X = 0, Y = 0, Width = 0, Height = 0;
  int Rotation = 0;  // direction of writing in quarter turns clockwise
};
// The operators of an invisible (render mode 3) text layer with Words, on a page
// PageHeight points high in display space, drawn with the font resource /F0,
// which Font receives; empty when there are no words.
std::string InvisibleText(TPDFState& S, const std::vector<TTextWord>& Words, double PageHeight, QPDFObjectHandle& Font);

}  // namespace dynapdf::conformance
