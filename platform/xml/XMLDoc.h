// XML document stand-in on pugixml: a read-only document loaded from a file and
// light node handles into it.
//
// Loading is strict where it matters for untrusted input: the document must be
// well-formed XML 1.0 in the encoding it declares (UTF-8, UTF-16 or any encoding
// iconv knows), a file larger than MaxFileSize is refused before it is parsed, and a
// document type declaration is refused, so no entity can be declared and nothing outside the file
// is ever read; references other than the five predefined entities and character
// references are refused as undeclared. Whitespace-only text between elements is
// dropped; comments are kept as nodes, processing instructions and the XML
// declaration are not.
#pragma once

#include "SysUtils.h"

#include <memory>
#include <string>
#include <vector>

namespace pugi {
class xml_document;
struct xml_node_struct;
}  // namespace pugi

namespace xmldoc {

// Far above any document this system reads; a bound on what a hostile file can
// make the parser hold.
constexpr size_t MaxFileSize = 16u << 20;

// Loading failed: the file could not be read, or it is not a well-formed document
// that this layer accepts. The message holds the reason, the line with an excerpt of
// its text (where known) and the file's URL.
class EDOMParseError : public rtl::Exception {
public:
  EDOMParseError(const std::string& AReason, int ALine, const std::string& ASrcText, const std::string& AURL);
  const char* ClassName() const override { return "EDOMParseError"; }
  const std::string& Reason() const { return FReason; }
  int Line() const { return FLine; }  // 1-based; 0 when unknown
  const std::string& SrcText() const { return FSrcText; }
  const std::string& URL() const { return FURL; }

private:
  std::string FReason;
  int FLine;
  std::string FSrcText;
  std::string FURL;
};

// A node was asked for something its content does not allow.
class EXMLDocError : public rtl::Exception {
public:
  using Exception::Exception;
  const char* ClassName() const override { return "EXMLDocError"; }
};

enum class TNodeType { ntNone, ntElement, ntText, ntCData, ntComment };

class IXMLNodeList;

// A handle to a node of a loaded document, or no node. Valid while the document
// lives; copying a handle copies no content.
class IXMLNode {
public:
  IXMLNode() = default;
  explicit IXMLNode(pugi::xml_node_struct* ANode) : FNode(ANode) {}
  bool Assigned() const { return FNode != nullptr; }
  explicit operator bool() const { return Assigned(); }

  TNodeType NodeType() const;
  // The name as written for an element; "#text", "#cdata-section" and "#comment"
  // for the other kinds, so no other node can match an element's name.
  std::string NodeName() const;
  bool HasAttribute(const std::string& Name) const;
  // The attribute's value; empty text when there is no such attribute.
  std::string GetAttribute(const std::string& Name) const;
  // The child nodes of every kind in document order.
  IXMLNodeList ChildNodes() const;
  // The value of the only child when it is text or CDATA; empty text without
  // children; any other content raises EXMLDocError.
  std::string Text() const;

private:
  pugi::xml_node_struct* FNode = nullptr;
};

class IXMLNodeList {
public:
  explicit IXMLNodeList(std::vector<IXMLNode> AItems) : FItems(std::move(AItems)) {}
  int Count() const { return static_cast<int>(FItems.size()); }
  IXMLNode Nodes(int Index) const { return FItems.at(static_cast<size_t>(Index)); }
  // The first node of that name, or no node.
  IXMLNode FindNode(const std::string& Name) const;

private:
  std::vector<IXMLNode> FItems;
};

class TXMLDocument {
public:
  TXMLDocument();
  ~TXMLDocument();
  TXMLDocument(const TXMLDocument&) = delete;
  TXMLDocument& operator=(const TXMLDocument&) = delete;

  // Reads and parses the whole file, replacing any earlier content; raises
  // EDOMParseError on failure and then holds no document.
  void LoadFromFile(const std::string& FileName);
  // The root element, or no node.
  IXMLNode DocumentElement() const;

private:
  std::unique_ptr<pugi::xml_document> FDocument;
};

// "file://" URL of a path, as parse errors name their document.
std::string FilePathToURL(const std::string& Path);

}  // namespace xmldoc
