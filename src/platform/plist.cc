#include "plist.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <climits>
#include <cstring>
#include <memory>

namespace kravo::platform {
namespace {

bool IsElement(const xmlNode* node) { return node != nullptr && node->type == XML_ELEMENT_NODE; }

const xmlNode* NextElement(const xmlNode* node) {
  while (node != nullptr && !IsElement(node)) node = node->next;
  return node;
}

std::string Name(const xmlNode* node) { return reinterpret_cast<const char*>(node->name); }

std::string Text(const xmlNode* node) {
  xmlChar* content = xmlNodeGetContent(node);
  if (content == nullptr) return std::string();
  std::string text(reinterpret_cast<const char*>(content));
  xmlFree(content);
  return text;
}

struct DocumentDeleter {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};

}  // namespace

std::optional<std::map<std::string, PlistValue>> ParseXmlPlistDict(std::string_view xml,
                                                                   std::string& error) {
  if (xml.starts_with("bplist")) {
    error = "a binary property list, which this system cannot read";
    return std::nullopt;
  }
  if (xml.size() > static_cast<size_t>(INT_MAX)) {
    error = "property list too large";
    return std::nullopt;
  }
  const std::unique_ptr<xmlDoc, DocumentDeleter> doc(
      xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "plist.xml", nullptr,
                    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  if (doc == nullptr) {
    error = "not a well-formed XML property list";
    return std::nullopt;
  }
  const xmlNode* root = xmlDocGetRootElement(doc.get());
  const xmlNode* dict =
      IsElement(root) && Name(root) == "plist" ? NextElement(root->children) : nullptr;
  if (!IsElement(dict) || Name(dict) != "dict") {
    error = "a property list whose top level is not a dictionary";
    return std::nullopt;
  }
  std::map<std::string, PlistValue> entries;
  for (const xmlNode* key = NextElement(dict->children); key != nullptr;
       key = NextElement(key->next)) {
    if (Name(key) != "key") continue;
    const xmlNode* value = NextElement(key->next);
    if (value == nullptr) break;
    PlistValue entry{Name(value), ""};
    if (entry.type == "string" || entry.type == "integer") entry.text = Text(value);
    entries.emplace(Text(key), std::move(entry));
    key = value;
  }
  return entries;
}

}  // namespace kravo::platform
