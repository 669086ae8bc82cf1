// The few libxml2 functions the property-list readers call. On macOS they
// are the system libxml2's, linked; elsewhere libxml2 is opened on the first
// call to XmlLibraryFunctions, so that commands that read no XML never map
// it (nor the ICU it brings). For src/platform only.
#pragma once

#include <libxml/globals.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

namespace kravo::platform {

struct XmlLibrary {
  decltype(&xmlReadMemory) read_memory;
  decltype(&xmlGetLastError) get_last_error;
  decltype(&xmlDocGetRootElement) doc_get_root_element;
  decltype(&xmlNodeGetContent) node_get_content;
  decltype(&xmlFreeDoc) free_doc;
  // libxml2's deallocator is a variable it may change: read it at each call.
  const xmlFreeFunc* free;
};

// libxml2's functions, loaded once. Throws std::runtime_error naming the
// library when it cannot be loaded.
[[nodiscard]] const XmlLibrary& XmlLibraryFunctions();

}  // namespace kravo::platform
