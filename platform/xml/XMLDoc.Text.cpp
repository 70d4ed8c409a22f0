/*
 * Turns a file's bytes into UTF-8 text and checks that text before pugixml sees it. DecodeDocument
 * picks the encoding from a byte-order mark, from a UTF-16 "<?" pattern or from the XML
 * declaration that ReadDeclaration reads. Where the text is not UTF-8, Convert translates it with
 * iconv. CheckText then checks each UTF-8 sequence against the Char production and passes the text
 * to CheckMarkup. CheckMarkup scans from one '<' to the next and hands comments, processing
 * instructions and start tags to their own checks. Each check answers the first failure, with a
 * reason and a byte offset into the text.
 */
#include "XMLDoc.Text.h"

#include "SysUtils.h"

#include <cerrno>
#include <algorithm>
#include <cstdint>
#include <iconv.h>
#include <string_view>

namespace xmldoc::detail {
namespace {

constexpr std::string_view Utf8Bom = "\xEF\xBB\xBF";

bool IsSpace(char C) { return C == ' ' || C == '\t' || C == '\r' || C == '\n'; }
bool IsAsciiLetter(char C) { return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z'); }

TCheckFailure Failure(std::string Reason, size_t Offset) {
  return {std::move(Reason), static_cast<std::ptrdiff_t>(Offset)};
}

// ---- the XML declaration

struct TDeclaration {
  // Set as soon as "<?xml" and a space are seen, even when the rest then fails.
  bool Present = false;
  std::string Encoding;  // empty when not declared
};

// Reads the declaration at the start of an ASCII-compatible text:
// "<?xml" S version [S encoding] [S standalone] [S] "?>".
std::optional<TCheckFailure> ReadDeclaration(std::string_view Text, TDeclaration& Decl) {
  // "<?xml" must be followed by a space. Without one (no declaration, or a target such as
  // "xml-stylesheet") nothing is read and the call succeeds.
  if (Text.substr(0, 5) != "<?xml" || Text.size() < 6 || !IsSpace(Text[5])) return std::nullopt;
  Decl.Present = true;
  // Every error in the form points at offset 0, where the declaration starts.
  const TCheckFailure Malformed = Failure("Malformed XML declaration.", 0);
  size_t I = 5;
  // Answers whether any space was skipped, because the pseudo-attributes must be separated by
  // space.
  auto SkipSpace = [&] {
    const size_t From = I;
    while (I < Text.size() && IsSpace(Text[I])) ++I;
    return I > From;
  };
  // name Eq quoted value; answers false when the text is not of that form.
  auto ReadPseudoAttribute = [&](std::string_view Name, std::string& Value) {
    if (Text.substr(I, Name.size()) != Name) return false;
    I += Name.size();
    SkipSpace();
    if (I >= Text.size() || Text[I] != '=') return false;
    ++I;
    SkipSpace();
    if (I >= Text.size() || (Text[I] != '"' && Text[I] != '\'')) return false;
    const size_t Close = Text.find(Text[I], I + 1);
    if (Close == std::string_view::npos) return false;
    Value = std::string(Text.substr(I + 1, Close - I - 1));
    I = Close + 1;
    return true;
  };
  std::string Version, Encoding, Standalone;
  SkipSpace();
  if (!ReadPseudoAttribute("version", Version)) return Malformed;
  // Accepts "1." followed by at least one digit, such as 1.0 or 1.1; "1." alone or "2.0" fails.
  const bool VersionOk = Version.size() > 2 && Version.compare(0, 2, "1.") == 0 &&
                         Version.find_first_not_of("0123456789", 2) == std::string::npos;
  if (!VersionOk) return Failure("Unsupported XML version '" + Version + "'.", 0);
  bool Spaced = SkipSpace();
  if (Spaced && ReadPseudoAttribute("encoding", Encoding)) {
    // The name must start with an ASCII letter and hold only letters, digits, '.', '_' and '-'.
    const bool NameOk = !Encoding.empty() && IsAsciiLetter(Encoding[0]) &&
                        Encoding.find_first_not_of(
                            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-") == std::string::npos;
    if (!NameOk) return Malformed;
    Decl.Encoding = Encoding;
    Spaced = SkipSpace();
  }
  // standalone is checked for yes or no but not kept.
  if (Spaced && ReadPseudoAttribute("standalone", Standalone)) {
    if (Standalone != "yes" && Standalone != "no") return Malformed;
    SkipSpace();
  }
  // Anything else before "?>" fails, including the pseudo-attributes in another order.
  if (Text.substr(I, 2) != "?>") return Malformed;
  return std::nullopt;
}

// ---- decoding

bool NamesUtf8(const std::string& Encoding) {
  return rtl::SameText(Encoding, "UTF-8") || rtl::SameText(Encoding, "UTF8");
}

bool NamesUtf16(const std::string& Encoding) { return rtl::StartsText("UTF-16", Encoding); }

// Converts with iconv; a byte sequence the encoding does not allow is a failure.
std::optional<TCheckFailure> Convert(const std::string& From, std::string_view Bytes, std::string& Text,
                                     const std::string& Named) {
  const iconv_t Cd = iconv_open("UTF-8", From.c_str());
  // iconv_open answers (iconv_t)-1 for an encoding the C library does not know.
  if (Cd == reinterpret_cast<iconv_t>(-1)) return Failure("The encoding '" + Named + "' is not supported.", 0);
  Text.clear();
  // The const_cast is needed because iconv takes char** for its input; iconv only reads through
  // it.
  char* In = const_cast<char*>(Bytes.data());
  size_t InLeft = Bytes.size();
  char Chunk[16384];
  std::optional<TCheckFailure> Result;
  while (InLeft > 0) {
    char* Out = Chunk;
    size_t OutLeft = sizeof Chunk;
    const size_t Done = iconv(Cd, &In, &InLeft, &Out, &OutLeft);
    Text.append(Chunk, sizeof Chunk - OutLeft);
    // Each pass fills at most one 16 KiB chunk. E2BIG only means the chunk is full, so the loop
    // goes on with the input left. Any other error (EILSEQ, or EINVAL for a sequence cut off at
    // the end) fails at the UTF-8 length decoded so far.
    if (Done == static_cast<size_t>(-1) && errno != E2BIG) {
      Result = Failure("The document holds bytes that are not valid in the encoding '" + Named + "'.", Text.size());
      break;
    }
  }
  iconv_close(Cd);
  return Result;
}

// Length of the valid UTF-8 sequence at I, or 0.
size_t Utf8SequenceLength(std::string_view S, size_t I, uint32_t& Code) {
  const auto Byte = [&](size_t K) { return static_cast<unsigned char>(S[K]); };
  const unsigned char C = Byte(I);
  if (C < 0x80) {
    Code = C;
    return 1;
  }
  // Lead bytes C0, C1 and F5 to FF, and continuation bytes 80 to BF as a first byte, all give Need
  // 0 and fail.
  const size_t Need = C >= 0xC2 && C <= 0xDF ? 2 : C >= 0xE0 && C <= 0xEF ? 3 : C >= 0xF0 && C <= 0xF4 ? 4 : 0;
  if (Need == 0 || I + Need > S.size()) return 0;
  // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for two, three or four
  // bytes.
  Code = C & (0x7F >> Need);
  for (size_t K = 1; K < Need; ++K) {
    if ((Byte(I + K) & 0xC0) != 0x80) return 0;
    Code = (Code << 6) | (Byte(I + K) & 0x3F);
  }
  const uint32_t Min = Need == 2 ? 0x80 : Need == 3 ? 0x800 : 0x10000;
  // Overlong forms fall below Min: E0 80 80 decodes to 0, which is under 0x800, and fails.
  // Surrogates and values above U+10FFFF fail as well.
  if (Code < Min || Code > 0x10FFFF || (Code >= 0xD800 && Code <= 0xDFFF)) return 0;
  return Need;
}

// The same Char production that the tree checks use for character references.
bool IsXmlChar(uint32_t C) {
  return C == 0x9 || C == 0xA || C == 0xD || (C >= 0x20 && C <= 0xD7FF) || (C >= 0xE000 && C <= 0xFFFD) ||
         (C >= 0x10000 && C <= 0x10FFFF);
}

// ---- markup

bool StartsAt(std::string_view Text, size_t I, std::string_view What) { return Text.substr(I, What.size()) == What; }

std::optional<TCheckFailure> CheckComment(std::string_view Text, size_t& I) {
  // The search starts after "<!--", so the opening dashes are not taken for closing ones. The
  // first "--" must be followed by '>', so "<!-- a -- b -->" fails at the inner dashes.
  const size_t Dashes = Text.find("--", I + 4);
  if (Dashes == std::string_view::npos) return Failure("Unterminated comment.", I);
  if (Dashes + 2 >= Text.size() || Text[Dashes + 2] != '>') return Failure("'--' is not allowed in a comment.", Dashes);
  I = Dashes + 3;
  return std::nullopt;
}

std::optional<TCheckFailure> CheckProcessingInstruction(std::string_view Text, size_t& I) {
  const size_t End = Text.find("?>", I + 2);
  if (End == std::string_view::npos) return Failure("Unterminated processing instruction.", I);
  // The target runs from after "<?" to the first space or to "?>".
  size_t NameEnd = I + 2;
  while (NameEnd < End && !IsSpace(Text[NameEnd])) ++NameEnd;
  const std::string Target(Text.substr(I + 2, NameEnd - I - 2));
  if (Target.empty()) return Failure("A processing instruction needs a target.", I);
  // A valid declaration at the start is stepped over before scanning, so any "xml" target seen
  // here is misplaced.
  if (rtl::SameText(Target, "xml"))
    return Failure("The XML declaration is only allowed at the start of the document.", I);
  I = End + 2;
  return std::nullopt;
}

// From "<" of a start tag to its ">": a quoted value may hold ">" but never "<".
std::optional<TCheckFailure> CheckStartTag(std::string_view Text, size_t& I) {
  size_t J = I + 1;
  while (J < Text.size() && Text[J] != '>') {
    // A quoted value is skipped whole, so a '>' inside it does not end the tag; e.g. <a b="x>y">
    // is read to the last '>'. An unclosed quote stops the scan, as the existing note says.
    if (Text[J] == '"' || Text[J] == '\'') {
      const size_t Close = Text.find(Text[J], J + 1);
      if (Close == std::string_view::npos) break;  // the parser names the open value
      const size_t Lt = Text.substr(J + 1, Close - J - 1).find('<');
      if (Lt != std::string_view::npos) return Failure("'<' is not allowed in an attribute value.", J + 1 + Lt);
      J = Close;
    }
    ++J;
  }
  I = std::min(J + 1, Text.size());
  return std::nullopt;
}

std::optional<TCheckFailure> CheckMarkup(std::string_view Text) {
  size_t I = 0;
  TDeclaration Decl;
  // A valid declaration at the start is stepped over up to its "?>". Its "<?xml" would otherwise
  // be refused as a misplaced declaration.
  if (ReadDeclaration(Text, Decl) == std::nullopt && Decl.Present) I = Text.find("?>") + 2;
  while (I < Text.size()) {
    if (Text[I] != '<') {
      const size_t Next = std::min(Text.find('<', I), Text.size());
      // The text between two tags may not hold "]]>".
      const size_t Cdata = Text.substr(I, Next - I).find("]]>");
      if (Cdata != std::string_view::npos) return Failure("']]>' is not allowed in text.", I + Cdata);
      I = Next;
      continue;
    }
    std::optional<TCheckFailure> Found;
    if (StartsAt(Text, I, "<!--")) {
      Found = CheckComment(Text, I);
    } else if (StartsAt(Text, I, "<![CDATA[")) {
      // A CDATA section is skipped to its "]]>" and its content is not checked for markup.
      const size_t End = Text.find("]]>", I + 9);
      if (End == std::string_view::npos) return Failure("Unterminated CDATA section.", I);
      I = End + 3;
    } else if (StartsAt(Text, I, "<!DOCTYPE")) {
      return Failure("A document type declaration is not allowed.", I);
    } else if (StartsAt(Text, I, "<!")) {
      // Any other "<!" form, such as an element or entity declaration, is refused here.
      return Failure("Invalid markup declaration.", I);
    } else if (StartsAt(Text, I, "<?")) {
      Found = CheckProcessingInstruction(Text, I);
    } else if (StartsAt(Text, I, "</")) {
      // An end tag is skipped to its '>'. With none, the min and the + 1 give Text.size(), which
      // ends the scan.
      I = std::min(Text.find('>', I), Text.size() - 1) + 1;
    } else {
      Found = CheckStartTag(Text, I);
    }
    if (Found) return Found;
  }
  return std::nullopt;
}

}  // namespace

std::optional<TCheckFailure> DecodeDocument(const std::string& Bytes, std::string& Text) {
  const std::string_view B(Bytes);
  std::string Utf16;  // the UTF-16 form found, if any
  size_t Skip = 0;
  // A byte-order mark (FF FE or FE FF) picks UTF-16 and is skipped. Without one, "<?" in UTF-16
  // picks the byte order and nothing is skipped.
  if (B.substr(0, 2) == "\xFF\xFE")
    Utf16 = "UTF-16LE", Skip = 2;
  else if (B.substr(0, 2) == "\xFE\xFF")
    Utf16 = "UTF-16BE", Skip = 2;
  else if (B.substr(0, 4) == std::string_view("<\0?\0", 4))
    Utf16 = "UTF-16LE";
  else if (B.substr(0, 4) == std::string_view("\0<\0?", 4))
    Utf16 = "UTF-16BE";

  TDeclaration Decl;
  if (!Utf16.empty()) {
    // The byte-order form is used for the conversion, but messages name the encoding just as
    // "UTF-16".
    if (auto F = Convert(Utf16, B.substr(Skip), Text, "UTF-16")) return F;
    if (auto F = ReadDeclaration(Text, Decl)) return F;
    // In UTF-16, a declared encoding must itself name UTF-16.
    if (!Decl.Encoding.empty() && !NamesUtf16(Decl.Encoding))
      return Failure("The encoding '" + Decl.Encoding + "' does not match the document's UTF-16 form.", 0);
    return std::nullopt;
  }

  const bool Bom = B.substr(0, 3) == Utf8Bom;
  const std::string_view Body = B.substr(Bom ? 3 : 0);
  Text.assign(Body);  // where a failure in the declaration is shown
  if (auto F = ReadDeclaration(Body, Decl)) return F;
  if (Decl.Encoding.empty() || NamesUtf8(Decl.Encoding))
    return std::nullopt;  // checked character by character with the rest of the text
  // A UTF-8 byte-order mark cannot go with any other declared encoding.
  if (Bom) return Failure("The encoding '" + Decl.Encoding + "' does not match the byte-order mark of UTF-8.", 0);
  // The whole body is converted, and Text is replaced by the result.
  if (auto F = Convert(Decl.Encoding, Body, Text, Decl.Encoding)) return F;
  // An encoding that does not keep ASCII in place cannot have been declared in it.
  if (Text.compare(0, 5, "<?xml") != 0)
    return Failure("The encoding '" + Decl.Encoding + "' does not fit the document's encoding declaration.", 0);
  return std::nullopt;
}

std::optional<TCheckFailure> CheckText(const std::string& Text) {
  for (size_t I = 0; I < Text.size();) {
    uint32_t Code = 0;
    const size_t Length = Utf8SequenceLength(Text, I, Code);
    // A sequence is decoded once and then checked against Char. Example: a byte 0x01 decodes to
    // U+0001 and fails at its own offset. The markup scan sees only text that passed both checks.
    if (Length == 0) return Failure("Invalid UTF-8 byte sequence.", I);
    if (!IsXmlChar(Code)) return Failure(rtl::Format("The character U+%04x is not allowed.", Code), I);
    I += Length;
  }
  return CheckMarkup(Text);
}

}  // namespace xmldoc::detail
