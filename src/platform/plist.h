// Reading XML property lists (Info.plist, entitlements) with libxml2, on
// every platform, so that tests run against fixtures everywhere.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

struct PlistEntry;

// A whole XML property list as a tree: each element with its name ("dict",
// "array", "string", "integer", "true", ...), the text of a "string",
// "integer", "real" or "date", a dictionary's entries in document order and
// an array's items.
struct PlistNode {
  std::string type;
  std::string text;
  std::vector<PlistEntry> entries;  // "dict", in the document's order
  std::vector<PlistNode> items;     // "array"

  // A dictionary's value for `key` (the first, when repeated); nullptr when
  // this is no dictionary or has no such key.
  [[nodiscard]] const PlistNode* Find(std::string_view key) const;
  // The text of the "string" at `key`; "" when there is none.
  [[nodiscard]] std::string StringAt(std::string_view key) const;
};

// One key of a dictionary and its value.
struct PlistEntry {
  std::string key;
  PlistNode value;
};

// The top-level value of an XML property list, nested at most 32 levels
// deep (anything deeper is left out). nullopt, with `error` set, for a binary
// property list, text that is not well-formed XML, or a root that is not
// <plist> holding a value. Fetches nothing and expands no entities.
[[nodiscard]] std::optional<PlistNode> ParseXmlPlist(std::string_view xml, std::string& error);

}  // namespace kravo::platform
