#include "xml_plist.h"

#include <climits>
#include <cstring>

namespace kravo::platform {

XmlPlist ReadXmlPlist(std::string_view xml, const char* name) {
  XmlPlist plist;
  if (xml.size() > static_cast<size_t>(INT_MAX)) {
    plist.problem = XmlPlist::Problem::kTooLarge;
    return plist;
  }
  const XmlLibrary& xml2 = XmlLibraryFunctions();
  plist.document.reset(xml2.read_memory(xml.data(), static_cast<int>(xml.size()), name, nullptr,
                                        XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  if (plist.document == nullptr) {
    plist.problem = XmlPlist::Problem::kNotWellFormed;
    const xmlError* last = xml2.get_last_error();
    if (last != nullptr && last->message != nullptr) plist.parser_message = last->message;
    return plist;
  }
  const xmlNode* root = xml2.doc_get_root_element(plist.document.get());
  if (IsElementNamed(root, "plist")) plist.top = NextElement(root->children);
  return plist;
}

bool IsElementNamed(const xmlNode* node, const char* name) {
  return node != nullptr && node->type == XML_ELEMENT_NODE &&
         std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

const xmlNode* NextElement(const xmlNode* node) {
  while (node != nullptr && node->type != XML_ELEMENT_NODE) node = node->next;
  return node;
}

std::string NodeName(const xmlNode* node) { return reinterpret_cast<const char*>(node->name); }

std::string NodeText(const xmlNode* node) {
  const XmlLibrary& xml2 = XmlLibraryFunctions();
  xmlChar* content = xml2.node_get_content(node);
  if (content == nullptr) return std::string();
  std::string text(reinterpret_cast<const char*>(content));
  (*xml2.free)(content);
  return text;
}

}  // namespace kravo::platform
