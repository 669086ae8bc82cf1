// libxml2 opened on first use (system_library.h).
#include "system_library.h"
#include "xml_library.h"

namespace kravo::platform {
namespace {

XmlLibrary Load() {
  static const SystemLibrary library("libxml2.so.2");
  return {
      .read_memory = library.Function<decltype(&xmlReadMemory)>("xmlReadMemory"),
      .get_last_error = library.Function<decltype(&xmlGetLastError)>("xmlGetLastError"),
      .doc_get_root_element =
          library.Function<decltype(&xmlDocGetRootElement)>("xmlDocGetRootElement"),
      .node_get_content = library.Function<decltype(&xmlNodeGetContent)>("xmlNodeGetContent"),
      .free_doc = library.Function<decltype(&xmlFreeDoc)>("xmlFreeDoc"),
      .free = static_cast<const xmlFreeFunc*>(library.Symbol("xmlFree")),
  };
}

}  // namespace

const XmlLibrary& XmlLibraryFunctions() {
  static const XmlLibrary functions = Load();
  return functions;
}

}  // namespace kravo::platform
