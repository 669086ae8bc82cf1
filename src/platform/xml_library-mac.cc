// The system's libxml2, linked: macOS maps it from the shared cache anyway.
#include "xml_library.h"

namespace kravo::platform {

const XmlLibrary& XmlLibraryFunctions() {
  static const XmlLibrary functions = {
      .read_memory = &xmlReadMemory,
      .get_last_error = &xmlGetLastError,
      .doc_get_root_element = &xmlDocGetRootElement,
      .node_get_content = &xmlNodeGetContent,
      .free_doc = &xmlFreeDoc,
      .free = &xmlFree,
  };
  return functions;
}

}  // namespace kravo::platform
