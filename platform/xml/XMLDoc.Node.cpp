/*
 * Reads a pugixml tree through IXMLNode, which keeps a raw pugixml node handle in FNode and wraps
 * it in a pugi::xml_node on each call. NodeType maps pugixml's node kinds to TNodeType, and
 * NodeName is built on NodeType. ChildNodes wraps every child into an IXMLNodeList, which FindNode
 * searches by NodeName.
 */
#include "XMLDoc.h"

#include <pugixml.hpp>

#include <cstring>

namespace xmldoc {

TNodeType IXMLNode::NodeType() const {
  switch (pugi::xml_node(FNode).type()) {
    case pugi::node_element: return TNodeType::ntElement;
    case pugi::node_pcdata: return TNodeType::ntText;
    case pugi::node_cdata: return TNodeType::ntCData;
    case pugi::node_comment: return TNodeType::ntComment;
    // The document, processing instructions, declarations and any other kind answer ntNone, and so
    // an empty NodeName.
    default: return TNodeType::ntNone;
  }
}

std::string IXMLNode::NodeName() const {
  switch (NodeType()) {
    case TNodeType::ntElement: return pugi::xml_node(FNode).name();
    case TNodeType::ntText: return "#text";
    case TNodeType::ntCData: return "#cdata-section";
    case TNodeType::ntComment: return "#comment";
    case TNodeType::ntNone: break;
  }
  return {};
}

bool IXMLNode::HasAttribute(const std::string& Name) const {
  return static_cast<bool>(pugi::xml_node(FNode).attribute(Name.c_str()));
}

std::string IXMLNode::GetAttribute(const std::string& Name) const {
  // A missing attribute gives an empty string, the same as an empty value; HasAttribute tells the
  // two apart.
  return pugi::xml_node(FNode).attribute(Name.c_str()).value();
}

IXMLNodeList IXMLNode::ChildNodes() const {
  std::vector<IXMLNode> Items;
  for (pugi::xml_node C : pugi::xml_node(FNode).children()) Items.emplace_back(C.internal_object());
  return IXMLNodeList(std::move(Items));
}

std::string IXMLNode::Text() const {
  const pugi::xml_node N(FNode);
  const pugi::xml_node First = N.first_child();
  if (!First) return {};
  // Exactly one child that is text or CDATA; an element with no children answers an empty string
  // above.
  if (First == N.last_child() && (First.type() == pugi::node_pcdata || First.type() == pugi::node_cdata))
    return First.value();
  throw EXMLDocError(rtl::Format("Element \"%s\" does not contain a single text node", N.name()));
}

IXMLNode IXMLNodeList::FindNode(const std::string& Name) const {
  for (const IXMLNode& N : FItems)
    if (N.NodeName() == Name) return N;
  return {};
}

}  // namespace xmldoc
