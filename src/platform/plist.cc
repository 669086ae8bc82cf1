#include "plist.h"

#include <utility>

#include "xml_plist.h"

namespace kravo::platform {
namespace {

// Deeper than any property list this program reads.
constexpr int kMaxPlistDepth = 32;

// Opens `xml`; nullptr with `error` set when it cannot be read as XML.
const char* OpenProblem(std::string_view xml, const XmlPlist& plist) {
  if (xml.starts_with("bplist")) return "a binary property list, which this system cannot read";
  switch (plist.problem) {
    case XmlPlist::Problem::kTooLarge:
      return "property list too large";
    case XmlPlist::Problem::kNotWellFormed:
      return "not a well-formed XML property list";
    case XmlPlist::Problem::kNone:
      break;
  }
  return nullptr;
}

// Recursion is bounded: ToNode stops at kMaxPlistDepth levels.
PlistNode ToNode(const xmlNode* element, int depth) {  // NOLINT(misc-no-recursion)
  PlistNode node;
  node.type = NodeName(element);
  if (node.type == "string" || node.type == "integer" || node.type == "real" ||
      node.type == "date") {
    node.text = NodeText(element);
    return node;
  }
  if (depth >= kMaxPlistDepth) return node;
  if (node.type == "array") {
    for (const xmlNode* item = NextElement(element->children); item != nullptr;
         item = NextElement(item->next)) {
      node.items.push_back(ToNode(item, depth + 1));
    }
  } else if (node.type == "dict") {
    for (const xmlNode* key = NextElement(element->children); key != nullptr;
         key = NextElement(key->next)) {
      if (!IsElementNamed(key, "key")) continue;
      const xmlNode* value = NextElement(key->next);
      if (value == nullptr) break;
      node.entries.push_back({NodeText(key), ToNode(value, depth + 1)});
      key = value;
    }
  }
  return node;
}

}  // namespace

const PlistNode* PlistNode::Find(std::string_view key) const {
  for (const auto& [name, value] : entries) {
    if (name == key) return &value;
  }
  return nullptr;
}

std::string PlistNode::StringAt(std::string_view key) const {
  const PlistNode* value = Find(key);
  return value != nullptr && value->type == "string" ? value->text : std::string();
}

std::optional<PlistNode> ParseXmlPlist(std::string_view xml, std::string& error) {
  const XmlPlist plist = xml.starts_with("bplist") ? XmlPlist{} : ReadXmlPlist(xml, "plist.xml");
  if (const char* problem = OpenProblem(xml, plist)) {
    error = problem;
    return std::nullopt;
  }
  if (plist.top == nullptr) {
    error = "not a property list";
    return std::nullopt;
  }
  return ToNode(plist.top, 0);
}

std::optional<std::map<std::string, PlistValue>> ParseXmlPlistDict(std::string_view xml,
                                                                   std::string& error) {
  if (xml.starts_with("bplist")) {
    error = "a binary property list, which this system cannot read";
    return std::nullopt;
  }
  const XmlPlist plist = ReadXmlPlist(xml, "plist.xml");
  switch (plist.problem) {
    case XmlPlist::Problem::kTooLarge:
      error = "property list too large";
      return std::nullopt;
    case XmlPlist::Problem::kNotWellFormed:
      error = "not a well-formed XML property list";
      return std::nullopt;
    case XmlPlist::Problem::kNone:
      break;
  }
  const xmlNode* dict = plist.top;
  if (!IsElementNamed(dict, "dict")) {
    error = "a property list whose top level is not a dictionary";
    return std::nullopt;
  }
  std::map<std::string, PlistValue> entries;
  for (const xmlNode* key = NextElement(dict->children); key != nullptr;
       key = NextElement(key->next)) {
    if (!IsElementNamed(key, "key")) continue;
    const xmlNode* value = NextElement(key->next);
    if (value == nullptr) break;
    PlistValue entry{NodeName(value), ""};
    if (entry.type == "string" || entry.type == "integer") entry.text = NodeText(value);
    entries.emplace(NodeText(key), std::move(entry));
    key = value;
  }
  return entries;
}

}  // namespace kravo::platform
