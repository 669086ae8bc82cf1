#include "plist.h"

#include <utility>

#include "xml_plist.h"

namespace kravo::platform {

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
