// Checks before parsing: the file's bytes become UTF-8 text by their byte-order
// mark and encoding declaration, and the text is held to the rules of XML 1.0 that
// pugixml does not enforce (characters, comments, attribute values, "]]>", the
// place of the XML declaration).
#pragma once

#include "XMLDoc.Check.h"

#include <optional>
#include <string>

namespace xmldoc::detail {

// Decodes Bytes into UTF-8 Text: UTF-8 (the default), UTF-16 (byte-order mark or
// "<?" in either byte order) and every encoding that the declaration names and the
// C library's iconv knows. Refuses an unknown encoding, a declaration that
// contradicts the byte-order mark, an encoding that does not keep the declaration
// readable, and bytes that are not valid in the encoding. Offsets of failures are
// in Text as far as it was decoded.
std::optional<TCheckFailure> DecodeDocument(const std::string& Bytes, std::string& Text);

// Refuses characters outside XML's Char production, "--" inside a comment, "<" in
// an attribute value, "]]>" in text, an XML declaration after the document's start
// and markup declarations other than a comment or CDATA section.
std::optional<TCheckFailure> CheckText(const std::string& Text);

}  // namespace xmldoc::detail
