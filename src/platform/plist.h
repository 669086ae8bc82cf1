// Reading XML property lists (Info.plist, entitlements) with libxml2, on
// every platform, so that tests run against fixtures everywhere.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kravo::platform {

// One value of a top-level dictionary: the element's name ("string",
// "true", "false", "integer", "array", "dict", ...) and, for "string" and
// "integer", its text.
struct PlistValue {
  std::string type;
  std::string text;
};

// The top-level <dict> of an XML property list, key by key (a repeated key
// keeps its first value). nullopt, with `error` set, for a binary property
// list, text that is not well-formed XML, or a top level that is not a
// dictionary. Fetches nothing from the network and expands no entities.
[[nodiscard]] std::optional<std::map<std::string, PlistValue>> ParseXmlPlistDict(
    std::string_view xml, std::string& error);

}  // namespace kravo::platform
