// File structure as written: header, trailer, cross-reference tables, the
// spacing of objects and streams, hexadecimal strings and the limits of the
// tokens outside streams.
#include "PdfA1Checker_fixture.h"

#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDFTokenizer.hh>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace fvtest::pdfa1 {

namespace {

bool IsEol(char C) { return C == '\r' || C == '\n'; }

// Length of the end-of-line marker at Pos (0 when there is none).
size_t EolAt(const std::string& S, size_t Pos) {
  // CR LF counts as 2 bytes, and a lone CR or LF as 1.
  if (Pos < S.size() && S[Pos] == '\r') return Pos + 1 < S.size() && S[Pos + 1] == '\n' ? 2 : 1;
  return Pos < S.size() && S[Pos] == '\n' ? 1 : 0;
}

// Advances Pos past a run of digits and returns whether there was at least one.
bool Digits(const std::string& S, size_t& Pos) {
  const size_t Start = Pos;
  while (Pos < S.size() && std::isdigit(static_cast<unsigned char>(S[Pos]))) ++Pos;
  return Pos > Start;
}

}  // namespace

// Limits and hexadecimal strings of one token, in the file or in a content stream.
void CheckToken(TChecker& C, const QPDFTokenizer::Token& T) {
  const std::string& Raw = T.getRawValue();
  switch (T.getType()) {
    case QPDFTokenizer::tt_integer: {
      // strtod still gives a value for integers too long for a long long, and the range checked is
      // that of a 32-bit signed integer.
      const double V = std::strtod(Raw.c_str(), nullptr);
      if (V > 2147483647.0 || V < -2147483648.0) C.Add("limits", "6.1.12-t01", "integer out of range: " + Raw);
      break;
    }
    case QPDFTokenizer::tt_real:
      if (std::fabs(std::strtod(Raw.c_str(), nullptr)) > 32767.0)
        C.Add("limits", "6.1.12-t02", "real above 32767: " + Raw);
      break;
    case QPDFTokenizer::tt_name:
      // The raw value includes the leading '/', so 128 raw bytes allow 127 bytes of name.
      if (Raw.size() > 128) C.Add("limits", "6.1.12-t04", "name longer than 127 bytes");
      break;
    case QPDFTokenizer::tt_string:
    // Bad tokens go through the hexadecimal check too, so a hexadecimal string the tokenizer
    // rejects is still examined.
    case QPDFTokenizer::tt_bad:
      if (T.getType() == QPDFTokenizer::tt_string && T.getValue().size() > 65535)
        C.Add("limits", "6.1.12-t03", "string longer than 65535 bytes");
      // A '<' not followed by '<' starts a hexadecimal string rather than a dictionary.
      if (!Raw.empty() && Raw[0] == '<' && (Raw.size() < 2 || Raw[1] != '<')) {
        size_t Count = 0;
        bool Hex = true;
        // Counts the non-space characters up to '>'. For example, "<1 2 3>" counts 3 and is
        // reported as odd.
        for (size_t I = 1; I < Raw.size() && Raw[I] != '>'; ++I) {
          const unsigned char Ch = static_cast<unsigned char>(Raw[I]);
          if (std::isspace(Ch)) continue;
          ++Count;
          if (!std::isxdigit(Ch)) Hex = false;
        }
        if (!Hex) C.Add("syntax", "6.1.6-t02", "hexadecimal string with a character outside 0-9, A-F");
        if (Count % 2) C.Add("syntax", "6.1.6-t01", "hexadecimal string with an odd number of digits");
      }
      break;
    default: break;
  }
}

void TChecker::Syntax() {
  // Header and binary comment.
  const std::string Head = File.substr(0, 64);
  // Only the first 64 bytes are examined. They must start with %PDF-1.0 to %PDF-1.4.
  if (Head.size() < 8 || Head.compare(0, 7, "%PDF-1.") != 0 || Head[7] < '0' || Head[7] > '4')
    Add("header", "6.1.2-t01", "no PDF 1.0 to 1.4 header at offset 0: " + Head.substr(0, 8));
  // Skips the rest of the header line from index 8 and then its end-of-line marker.
  size_t Line = 8;
  while (Line < Head.size() && !IsEol(Head[Line])) ++Line;
  Line += EolAt(Head, Line);
  size_t High = 0;
  // The next line must be a comment with at least four bytes above 127, and it must fall within
  // the first 64 bytes.
  if (Line < Head.size() && Head[Line] == '%')
    for (size_t I = Line + 1; I < Head.size() && !IsEol(Head[I]); ++I)
      if (static_cast<unsigned char>(Head[I]) > 127) ++High;
  if (High < 4) Add("header", "6.1.2-t02", "no binary comment after the header");

  // Trailer.
  QOH Id = Doc.getTrailer().getKey("/ID");
  // /ID must be a two-item array whose first item is a string.
  if (!Id.isArray() || Id.getArrayNItems() != 2 || !Id.getArrayItem(0).isString())
    Add("id", "6.1.3-t01", "trailer without /ID");
  if (Doc.isEncrypted() || Doc.getTrailer().hasKey("/Encrypt")) Add("encryption", "6.1.3-t02", "the file is encrypted");
  const size_t Eof = File.rfind("%%EOF");
  // %%EOF must end the file, followed by at most one end-of-line marker. "%%EOF\r\n" at the end
  // passes; a trailing space fails.
  if (Eof == std::string::npos || Eof + 5 + EolAt(File, Eof + 5) != File.size())
    Add("syntax", "6.1.3-t03", "data after the last end-of-file marker");
  const size_t FirstTrailer = File.find("trailer"), LastTrailer = File.rfind("trailer");
  // A file counts as linearized when "/Linearized" occurs in its first 1024 bytes. It is checked
  // only when two trailer keywords exist, by comparing the /ID text after the first and the last
  // one up to ']'.
  if (File.find("/Linearized", 0) < 1024 && FirstTrailer != LastTrailer && FirstTrailer != std::string::npos) {
    auto IdText = [&](size_t From) {
      const size_t I = File.find("/ID", From);
      return I == std::string::npos ? std::string() : File.substr(I, File.find(']', I) - I);
    };
    const std::string First = IdText(FirstTrailer), Last = IdText(LastTrailer);
    if (!First.empty() && !Last.empty() && First != Last)
      Add("id", "6.1.3-t04", "linearized file with different first-page and last /ID");
  }

  // Cross-reference tables and streams.
  for (auto& [Og, Entry] : Doc.getXRefTable())
    if (Entry.getType() == 2) {
      Add("xref", "6.1.4-t03", "objects in object streams");
      break;
    }
  Walk(Doc, [&](QOH H) {
    if (H.isStream() && (H.getDict().getKey("/Type").isNameAndEquals("/XRef") ||
                         H.getDict().getKey("/Type").isNameAndEquals("/ObjStm")))
      Add("xref", "6.1.4-t03", "cross-reference or object stream");
  });
  const size_t Sx = File.rfind("startxref");
  if (Sx != std::string::npos) {
    // strtoull skips the whitespace after "startxref" and reads the offset.
    const size_t Offset = std::strtoull(File.c_str() + Sx + 9, nullptr, 10);
    if (File.compare(Offset, 4, "xref") != 0)
      Add("xref", "6.1.4-t03", "startxref does not point to a cross-reference table");
  }
  // Visits every "xref" in the file. Occurrences not at the start of a line, or that end
  // "startxref", are skipped.
  for (size_t X = File.find("xref"); X != std::string::npos; X = File.find("xref", X + 4)) {
    if (X == 0 || !IsEol(File[X - 1]) || (X >= 5 && File.compare(X - 5, 5, "start") == 0)) continue;
    size_t P = X + 4;
    const size_t Eol = EolAt(File, P);
    // After xref there must be exactly one end-of-line marker, followed by neither another marker
    // nor a space.
    if (Eol == 0 || IsEol(File[P + Eol]) || File[P + Eol] == ' ') {
      Add("xref", "6.1.4-t02", "xref keyword not followed by a single end-of-line marker");
      continue;
    }
    // Each subsection header reads "first count" with a single space, ended by an end-of-line
    // marker or a space and one. The count entries of 20 bytes each are then skipped. For example,
    // "0 6\r\n" is followed by 120 bytes.
    for (P += Eol; P < File.size() && std::isdigit(static_cast<unsigned char>(File[P]));) {
      Digits(File, P);
      const bool OneSpace = P < File.size() && File[P] == ' ';
      P += OneSpace;
      const size_t CountAt = P;
      if (!OneSpace || !Digits(File, P)) {
        Add("xref", "6.1.4-t01", "subsection header without a single space");
        break;
      }
      const long long Count = std::atoll(File.c_str() + CountAt);
      const size_t After = EolAt(File, P) + (P < File.size() && File[P] == ' ' ? 1 + EolAt(File, P + 1) : 0);
      if (After == 0) {
        Add("xref", "6.1.4-t01", "subsection header not ended by an end-of-line marker");
        break;
      }
      P += After + static_cast<size_t>(Count) * 20;
    }
  }

  // Indirect objects and streams, read as written.
  auto Input = std::make_shared<BufferInputSource>("file", File);
  QPDFTokenizer Tok;
  // Lets the tokenizer return tt_eof at the end of input instead of failing.
  Tok.allowEOF();
  for (auto& [Og, Entry] : Doc.getXRefTable()) {
    if (Entry.getType() != 1) continue;
    const size_t At = static_cast<size_t>(Entry.getOffset());
    const std::string Object = std::to_string(Og.getObj()) + " " + std::to_string(Og.getGen()) + " obj";
    // The header must start a line, read exactly "obj gen obj" with single spaces, and be followed
    // by an end-of-line marker.
    if (At == 0 || At >= File.size() || !IsEol(File[At - 1]) || File.compare(At, Object.size(), Object) != 0 ||
        EolAt(File, At + Object.size()) == 0) {
      Add("syntax", "6.1.8-t01", "object " + std::to_string(Og.getObj()) + " header spacing");
      // When the header text is not at the offset and " obj" is not within 24 bytes of it, the
      // token scan is skipped.
      if (File.compare(At, Object.size(), Object) != 0 && File.find(" obj", At) > At + 24) continue;
    }
    Input->seek(static_cast<qpdf_offset_t>(At + Object.size()), SEEK_SET);
    size_t Keyword = std::string::npos;
    bool Stream = false;
    for (;;) {
      // Reads the object's tokens up to its stream or endobj keyword and checks each one's limits.
      const auto T = Tok.readToken(Input, "file", true);
      if (T.getType() == QPDFTokenizer::tt_eof) break;
      if (T.getType() == QPDFTokenizer::tt_word && (T.getValue() == "stream" || T.getValue() == "endobj")) {
        Stream = T.getValue() == "stream";
        // Keyword is the offset where the keyword starts.
        Keyword = static_cast<size_t>(Input->tell()) - T.getValue().size();
        break;
      }
      CheckToken(*this, T);
    }
    if (Keyword == std::string::npos) continue;
    size_t EndObj = Keyword;
    if (Stream) {
      QOH S = Doc.getObjectByObjGen(Og);
      const size_t AfterKeyword = Keyword + 6;
      // The stream keyword must be followed by CR LF or by LF; a lone CR fails.
      const bool Lf = File.compare(AfterKeyword, 2, "\r\n") == 0 || File.compare(AfterKeyword, 1, "\n") == 0;
      const size_t Data = AfterKeyword + (File.compare(AfterKeyword, 2, "\r\n") == 0 ? 2 : 1);
      const size_t End = File.find("endstream", Data);
      if (End == std::string::npos) continue;
      const size_t Length = S.isStream() && S.getDict().getKey("/Length").isInteger()
                                ? static_cast<size_t>(S.getDict().getKey("/Length").getIntValue())
                                : 0;
      // The offset where the data ends if /Length is right. A missing /Length counts as 0.
      const size_t Expected = Data + Length;
      // Data may itself end in CR or LF: when the stated length lands on an
      // end-of-line marker and endstream, it is right.
      const bool AtLength =
          EolAt(File, Expected) != 0 && File.compare(Expected + EolAt(File, Expected), 9, "endstream") == 0;
      // When /Length does not land on an end-of-line marker and endstream, the first endstream
      // after the data is used instead.
      const size_t EndAt = AtLength ? Expected + EolAt(File, Expected) : End;
      const bool EolBefore = EndAt > Data && IsEol(File[EndAt - 1]);
      if (!Lf || !EolBefore)
        Add("syntax", "6.1.7-t02", "stream " + std::to_string(Og.getObj()) + ": stream/endstream spacing");
      // The measured length excludes the end-of-line marker before endstream. For example, 100
      // data bytes followed by CR LF and endstream give 100.
      size_t Actual = AtLength ? Length : EndAt - Data;
      if (!AtLength && EolBefore)
        Actual -= File[EndAt - 1] == '\n' && EndAt - 2 >= Data && File[EndAt - 2] == '\r' ? 2 : 1;
      if (Actual != Length)
        Add("syntax", "6.1.7-t01",
            "stream " + std::to_string(Og.getObj()) + ": /Length " + std::to_string(Length) + " for " +
                std::to_string(Actual) + " bytes");
      if (S.isStream())
        for (auto Key : {"/F", "/FFilter", "/FDecodeParms"})
          if (S.getDict().hasKey(Key)) Add("syntax", "6.1.7-t03", std::string("stream with ") + Key);
      EndObj = File.find("endobj", EndAt);
    }
    if (EndObj == std::string::npos) continue;
    // endobj must follow an end-of-line marker and be followed by one, unless it ends the file.
    if (EndObj == 0 || !IsEol(File[EndObj - 1]) || (EndObj + 6 < File.size() && EolAt(File, EndObj + 6) == 0))
      Add("syntax", "6.1.8-t01", "object " + std::to_string(Og.getObj()) + ": endobj spacing");
  }
}

void TChecker::Limits() {
  if (Doc.getObjectCount() > 8388607) Add("limits", "6.1.12-t07", "more than 8388607 indirect objects");
  // WalkAll reaches arrays too. Because of the else, each object yields at most one finding.
  WalkAll(Doc, [&](QOH H) {
    if (H.isArray() && H.getArrayNItems() > 8191)
      Add("limits", "6.1.12-t05", "array with more than 8191 elements");
    else if ((H.isDictionary() || H.isStream()) && DictOf(H).getKeys().size() > 4095)
      Add("limits", "6.1.12-t06", "dictionary with more than 4095 entries");
  });
}

}  // namespace fvtest::pdfa1
