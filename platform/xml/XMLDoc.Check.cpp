/*
 * Walks a parsed pugixml tree and refuses what the parser let through, and it replaces predefined
 * entity references and character references in text and attribute values with the characters they
 * stand for. CheckAndDecode drives a depth-first walk without recursion and hands each node to
 * TChecker::Visit, together with a flag that says whether the node sits directly under the
 * document. Visit picks a check by node type: name checks, attribute checks or text decoding.
 * TChecker keeps the count of top-level elements across the whole walk and reuses one decode
 * buffer and one name list from node to node. The first failure stops the walk and carries a
 * reason and an offset into the parsed text.
 */
#include "XMLDoc.Check.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace xmldoc::detail {
namespace {

// The Char production: tab, LF, CR and ranges that leave out the other C0 controls, the surrogates
// and U+FFFE/U+FFFF; a character reference must name one of these.
bool IsXmlChar(uint32_t C) {
  return C == 0x9 || C == 0xA || C == 0xD || (C >= 0x20 && C <= 0xD7FF) || (C >= 0xE000 && C <= 0xFFFD) ||
         (C >= 0x10000 && C <= 0x10FFFF);
}

// Encodes by size class; callers pass only values IsXmlChar accepted. Example: U+00E9 is below
// 0x800, giving 0xC0|0x03 = 0xC3 and 0x80|0x29 = 0xA9.
void AppendUtf8(std::string& Out, uint32_t C) {
  if (C < 0x80) {
    Out += static_cast<char>(C);
  } else if (C < 0x800) {
    Out += static_cast<char>(0xC0 | (C >> 6));
    Out += static_cast<char>(0x80 | (C & 0x3F));
  } else if (C < 0x10000) {
    Out += static_cast<char>(0xE0 | (C >> 12));
    Out += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (C & 0x3F));
  } else {
    Out += static_cast<char>(0xF0 | (C >> 18));
    Out += static_cast<char>(0x80 | ((C >> 12) & 0x3F));
    Out += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (C & 0x3F));
  }
}

// Decodes "&#...;" starting at Ref (which points at '&'); answers the length used,
// or 0 when the reference is malformed or names no XML character.
size_t DecodeCharRef(std::string_view Ref, std::string& Out) {
  // Index 2 skips '&' and '#'; decimal digits follow, or a lowercase 'x' and hex digits.
  size_t I = 2;
  const bool Hex = I < Ref.size() && Ref[I] == 'x';
  if (Hex) ++I;
  const size_t DigitsAt = I;
  uint32_t C = 0;
  for (; I < Ref.size() && Ref[I] != ';'; ++I) {
    const char D = Ref[I];
    uint32_t V;
    if (D >= '0' && D <= '9')
      V = static_cast<uint32_t>(D - '0');
    else if (Hex && D >= 'a' && D <= 'f')
      V = static_cast<uint32_t>(D - 'a' + 10);
    else if (Hex && D >= 'A' && D <= 'F')
      V = static_cast<uint32_t>(D - 'A' + 10);
    else
      return 0;
    C = C * (Hex ? 16 : 10) + V;
    // Checking after every digit keeps C from overflowing on a long run of digits. Example:
    // "&#x41;" gives 4, then 0x41 = 'A', and the length answered is 6, through the ';'.
    if (C > 0x10FFFF) return 0;
  }
  // Refuses an empty digit run ("&#;"), a missing ';' (the loop reached the end of Ref) and a
  // value outside Char such as "&#0;".
  if (I == DigitsAt || I >= Ref.size() || !IsXmlChar(C)) return 0;
  AppendUtf8(Out, C);
  return I + 1;
}

bool IsNameStartChar(uint32_t C) {
  return C == ':' || (C >= 'A' && C <= 'Z') || C == '_' || (C >= 'a' && C <= 'z') || (C >= 0xC0 && C <= 0xD6) ||
         (C >= 0xD8 && C <= 0xF6) || (C >= 0xF8 && C <= 0x2FF) || (C >= 0x370 && C <= 0x37D) ||
         (C >= 0x37F && C <= 0x1FFF) || (C >= 0x200C && C <= 0x200D) || (C >= 0x2070 && C <= 0x218F) ||
         (C >= 0x2C00 && C <= 0x2FEF) || (C >= 0x3001 && C <= 0xD7FF) || (C >= 0xF900 && C <= 0xFDCF) ||
         (C >= 0xFDF0 && C <= 0xFFFD) || (C >= 0x10000 && C <= 0xEFFFF);
}

bool IsNameChar(uint32_t C) {
  return IsNameStartChar(C) || C == '-' || C == '.' || (C >= '0' && C <= '9') || C == 0xB7 ||
         (C >= 0x300 && C <= 0x36F) || (C >= 0x203F && C <= 0x2040);
}

// XML's Name production over a name that is valid UTF-8 (the text was checked).
bool IsXmlName(std::string_view Name) {
  if (Name.empty()) return false;
  for (size_t I = 0; I < Name.size();) {
    // The lead byte alone gives the length; the I + K bound stops at the end of the name. Lead &
    // (0x7F >> Length) keeps the payload bits, e.g. 0x1F for a two-byte lead.
    const auto Lead = static_cast<unsigned char>(Name[I]);
    const size_t Length = Lead < 0x80 ? 1 : Lead < 0xE0 ? 2 : Lead < 0xF0 ? 3 : 4;
    uint32_t C = Length == 1 ? Lead : Lead & (0x7F >> Length);
    for (size_t K = 1; K < Length && I + K < Name.size(); ++K) C = (C << 6) | (Name[I + K] & 0x3F);
    if (!(I == 0 ? IsNameStartChar(C) : IsNameChar(C))) return false;
    I += Length;
  }
  return true;
}

struct TEntity {
  std::string_view Name;
  char Value;
};
// The only names a reference may use, since no DTD can declare others.
constexpr TEntity PredefinedEntities[] = {{"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"apos", '\''}, {"quot", '"'}};

// Replaces the references in Value. On failure answers the reason and sets At to
// the reference's position in Value.
std::optional<std::string> DecodeReferences(std::string_view Value, std::string& Out, size_t& At) {
  // Out is the checker's shared buffer, so it must start empty on each call.
  Out.clear();
  for (size_t I = 0; I < Value.size();) {
    if (Value[I] != '&') {
      Out += Value[I++];
      continue;
    }
    // Set before each reference, so that a failure reports where that reference began.
    At = I;
    const std::string_view Ref = Value.substr(I);
    if (Ref.size() > 1 && Ref[1] == '#') {
      const size_t Used = DecodeCharRef(Ref, Out);
      if (Used == 0) return "Invalid character reference.";
      I += Used;
      continue;
    }
    const size_t Semi = Ref.find(';');
    // Name runs from after '&' to the first ';'. With no ';' at all, Name stays empty. A space,
    // line break, '&' or '<' in it means the ';' belongs to later text. Example: "a & b;" gives
    // Name " b", which is malformed.
    const std::string_view Name = Semi == std::string_view::npos ? std::string_view() : Ref.substr(1, Semi - 1);
    if (Name.empty() || Name.find_first_of(" \t\r\n&<") != std::string_view::npos) return "Malformed entity reference.";
    const auto* E = std::find_if(std::begin(PredefinedEntities), std::end(PredefinedEntities),
                                 [&](const TEntity& P) { return P.Name == Name; });
    if (E == std::end(PredefinedEntities)) return "Reference to undeclared entity '" + std::string(Name) + "'.";
    Out += E->Value;
    I += Semi + 1;
  }
  return std::nullopt;
}

// The state of one walk: FRootCount counts top-level elements across all Visit calls, and FBuffer
// and FNames are reused from node to node.
class TChecker {
public:
  std::optional<TCheckFailure> Visit(pugi::xml_node N, bool TopLevel) {
    switch (N.type()) {
      case pugi::node_doctype: return TCheckFailure{"A document type declaration is not allowed.", N.offset_debug()};
      case pugi::node_pcdata:
      case pugi::node_cdata:
        if (TopLevel) return TCheckFailure{"Invalid text at the top level of the document.", N.offset_debug()};
        // Only PCDATA holds references; a CDATA section is kept as written.
        return N.type() == pugi::node_pcdata ? DecodeText(N) : std::nullopt;
      case pugi::node_element:
        // The first top-level element makes HasRoot true, and the second one fails.
        if (TopLevel && ++FRootCount > 1)
          return TCheckFailure{"Only one top level element is allowed.", N.offset_debug()};
        if (!IsXmlName(N.name())) return TCheckFailure{"Invalid element name.", N.offset_debug()};
        return CheckAttributes(N);
      default: return std::nullopt;
    }
  }

  bool HasRoot() const { return FRootCount > 0; }

private:
  std::optional<TCheckFailure> DecodeText(pugi::xml_node N) {
    const char* V = N.value();
    // Text without '&' needs no decoding and is left as is.
    if (!std::strchr(V, '&')) return std::nullopt;
    const std::ptrdiff_t Offset = N.offset_debug();
    size_t At = 0;
    if (auto Reason = DecodeReferences(V, FBuffer, At))
      return TCheckFailure{*Reason, Offset < 0 ? -1 : Offset + static_cast<std::ptrdiff_t>(At)};
    // set_value copies the string, so FBuffer can be reused by the next node.
    N.set_value(FBuffer.c_str());
    return std::nullopt;
  }

  std::optional<TCheckFailure> CheckAttributes(pugi::xml_node N) {
    FNames.clear();
    for (pugi::xml_attribute A : N.attributes()) {
      if (!IsXmlName(A.name())) return TCheckFailure{"Invalid attribute name.", N.offset_debug()};
      // FNames holds views into the attribute names, so all names are compared before any value is
      // changed.
      FNames.emplace_back(A.name());
    }
    // Sorting puts equal names side by side, so one adjacent_find finds a repeat; e.g. b, a, b
    // sorts to a, b, b.
    std::sort(FNames.begin(), FNames.end());
    if (std::adjacent_find(FNames.begin(), FNames.end()) != FNames.end())
      return TCheckFailure{"Duplicate attribute.", N.offset_debug()};
    for (pugi::xml_attribute A : N.attributes()) {
      const char* V = A.value();
      if (!std::strchr(V, '&')) continue;
      size_t At = 0;
      // The failure points at the element, since a pugixml attribute has no offset of its own.
      if (auto Reason = DecodeReferences(V, FBuffer, At)) return TCheckFailure{*Reason, N.offset_debug()};
      A.set_value(FBuffer.c_str());
    }
    return std::nullopt;
  }

  int FRootCount = 0;
  std::string FBuffer;
  std::vector<std::string_view> FNames;
};

}  // namespace

std::optional<TCheckFailure> CheckAndDecode(pugi::xml_document& Document) {
  TChecker Checker;
  // Depth-first in document order without recursion: nesting depth is the input's.
  pugi::xml_node Cur = Document.first_child();
  while (Cur) {
    // A node whose parent is the document is top level. Visit runs before the node's children, so
    // a node that fails stops the walk before its subtree.
    if (auto Failure = Checker.Visit(Cur, Cur.parent() == Document)) return Failure;
    if (Cur.first_child()) {
      Cur = Cur.first_child();
      continue;
    }
    while (Cur != Document && !Cur.next_sibling()) Cur = Cur.parent();
    // After the climb, Cur is either the document, which ends the walk, or a node with a next
    // sibling to visit.
    Cur = Cur == Document ? pugi::xml_node() : Cur.next_sibling();
  }
  // A document with nothing but comments or processing instructions gets here; no place applies,
  // hence -1.
  if (!Checker.HasRoot()) return TCheckFailure{"No document element found.", -1};
  return std::nullopt;
}

}  // namespace xmldoc::detail
