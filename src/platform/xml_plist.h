// The one way this program opens XML with libxml2: an XML property list
// (Info.plist, entitlements, ioreg's output) read from memory with nothing
// fetched from the network, no entity expanded and no message printed, and
// the few node helpers its readers share. For src/platform only: libxml2 is
// reached through xml_library.h.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "xml_library.h"

namespace kravo::platform {

struct XmlDocumentDeleter {
  void operator()(xmlDoc* doc) const { XmlLibraryFunctions().free_doc(doc); }
};

struct XmlPlist {
  enum class Problem { kNone, kTooLarge, kNotWellFormed };
  Problem problem = Problem::kNone;
  // For kNotWellFormed: libxml2's message for it as libxml2 gave it, line
  // feed included; nullopt when it gave none.
  std::optional<std::string> parser_message;
  std::unique_ptr<xmlDoc, XmlDocumentDeleter> document;
  // The first element inside the root <plist>; nullptr when the root is not
  // <plist> or holds no element.
  const xmlNode* top = nullptr;
};

// Parses `xml`, named `name` in libxml2's messages. Text over INT_MAX bytes
// is kTooLarge and never parsed. Throws std::runtime_error when libxml2
// cannot be loaded.
[[nodiscard]] XmlPlist ReadXmlPlist(std::string_view xml, const char* name);

// Whether `node` is an element named `name`.
[[nodiscard]] bool IsElementNamed(const xmlNode* node, const char* name);

// `node` itself when it is an element, else its next element sibling; nullptr
// when there is none.
[[nodiscard]] const xmlNode* NextElement(const xmlNode* node);

// The element's name.
[[nodiscard]] std::string NodeName(const xmlNode* node);

// The node's text content; "" when it has none.
[[nodiscard]] std::string NodeText(const xmlNode* node);

}  // namespace kravo::platform
