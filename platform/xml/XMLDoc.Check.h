// Checks after parsing: what pugixml lets pass but a conforming, non-validating
// reader without DTD support must refuse, and the decoding of references.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace pugi {
class xml_document;
}

namespace xmldoc::detail {

struct TCheckFailure {
  std::string Reason;
  std::ptrdiff_t Offset;  // in the parsed text; -1 when unknown
};

// Refuses document type declarations, text at the top level, more than one root
// element, element and attribute names outside XML's Name production and repeated
// attribute names; replaces the predefined entity references
// and character references in text and attribute values and refuses every other
// reference. The parse must have left references undecoded.
std::optional<TCheckFailure> CheckAndDecode(pugi::xml_document& Document);

}  // namespace xmldoc::detail
