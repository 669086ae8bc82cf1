#include "usb_ioreg.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <utility>

#include "xml_plist.h"

namespace kravo::platform {
namespace {

// The I/O Registry is a few levels deep; anything deeper is not ioreg's.
constexpr int kMaxDepth = 64;

// The value element for `key` in the <dict> `dict`, or nullptr.
const xmlNode* Lookup(const xmlNode* dict, const char* key) {
  for (const xmlNode* child = NextElement(dict->children); child != nullptr;
       child = NextElement(child->next)) {
    if (!IsElementNamed(child, "key")) continue;
    const xmlNode* value = NextElement(child->next);
    if (value == nullptr) return nullptr;
    if (NodeText(child) == key) return value;
    child = value;
  }
  return nullptr;
}

// An <integer> value (decimal, or 0x hex as some writers use), or -1.
int64_t Integer(const xmlNode* value) {
  if (!IsElementNamed(value, "integer")) return -1;
  const std::string text = NodeText(value);
  std::string_view digits = text;
  int base = 10;
  if (digits.starts_with("0x") || digits.starts_with("0X")) {
    digits.remove_prefix(2);
    base = 16;
  }
  int64_t number = -1;
  const auto [end, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), number, base);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return -1;
  return number;
}

std::string String(const xmlNode* value) {
  return IsElementNamed(value, "string") ? NodeText(value) : "";
}

// The dicts in the "IORegistryEntryChildren" array of `dict`.
std::vector<const xmlNode*> Children(const xmlNode* dict) {
  std::vector<const xmlNode*> children;
  const xmlNode* array = Lookup(dict, "IORegistryEntryChildren");
  if (!IsElementNamed(array, "array")) return children;
  for (const xmlNode* child = NextElement(array->children); child != nullptr;
       child = NextElement(child->next)) {
    if (IsElementNamed(child, "dict")) children.push_back(child);
  }
  return children;
}

// Interfaces anywhere below `dict` (hubs and composite devices may put
// nodes in between), depth-first in document order, at most kMaxDepth
// levels down.
std::vector<IoregInterface> CollectInterfaces(const xmlNode* dict) {
  std::vector<IoregInterface> interfaces;
  // Nodes still to visit with their depth, the next one last.
  std::vector<std::pair<const xmlNode*, int>> pending = {{dict, 0}};
  while (!pending.empty()) {
    const auto [node, depth] = pending.back();
    pending.pop_back();
    if (depth > 0 && String(Lookup(node, "IOObjectClass")) == "IOUSBHostInterface") {
      IoregInterface interface;
      interface.number = Integer(Lookup(node, "bInterfaceNumber"));
      const auto drivers = Children(node);
      if (!drivers.empty()) {
        const xmlNode* driver = drivers.front();
        interface.driver = String(Lookup(driver, "IOObjectClass"));
        interface.driver_bundle = String(Lookup(driver, "CFBundleIdentifier"));
        interface.driver_user_server = String(Lookup(driver, "IOUserServerName"));
        interface.driver_user_class = String(Lookup(driver, "IOUserClass"));
      }
      interfaces.push_back(std::move(interface));
      continue;
    }
    if (depth >= kMaxDepth) continue;
    const std::vector<const xmlNode*> children = Children(node);
    std::transform(children.rbegin(), children.rend(), std::back_inserter(pending),
                   [depth = depth](const xmlNode* child) { return std::pair(child, depth + 1); });
  }
  return interfaces;
}

}  // namespace

std::optional<std::vector<IoregUsbDevice>> ParseIoregUsbDevices(std::string_view xml,
                                                                int64_t vendor_id,
                                                                std::string& error) {
  auto devices = ParseAllIoregUsbDevices(xml, error);
  if (devices) {
    std::erase_if(*devices, [vendor_id](const IoregUsbDevice& device) {
      return device.vendor_id != vendor_id;
    });
  }
  return devices;
}

std::optional<std::vector<IoregUsbDevice>> ParseAllIoregUsbDevices(std::string_view xml,
                                                                   std::string& error) {
  const XmlPlist plist = ReadXmlPlist(xml, "ioreg.xml");
  switch (plist.problem) {
    case XmlPlist::Problem::kTooLarge:
      error = "ioreg output too large";
      return std::nullopt;
    case XmlPlist::Problem::kNotWellFormed:
      error = "ioreg output is not well-formed XML" +
              (plist.parser_message ? ": " + *plist.parser_message : std::string());
      while (!error.empty() && error.back() == '\n') error.pop_back();
      return std::nullopt;
    case XmlPlist::Problem::kNone:
      break;
  }
  const xmlNode* array = plist.top;
  if (!IsElementNamed(array, "array")) {
    error = "ioreg output is not a property list holding an array";
    return std::nullopt;
  }
  std::vector<IoregUsbDevice> devices;
  for (const xmlNode* dict = NextElement(array->children); dict != nullptr;
       dict = NextElement(dict->next)) {
    if (!IsElementNamed(dict, "dict")) continue;
    IoregUsbDevice device;
    device.vendor_id = Integer(Lookup(dict, "idVendor"));
    device.product_id = Integer(Lookup(dict, "idProduct"));
    device.location_id = Integer(Lookup(dict, "locationID"));
    device.bcd_device = Integer(Lookup(dict, "bcdDevice"));
    device.device_class = Integer(Lookup(dict, "bDeviceClass"));
    device.service_state = Integer(Lookup(dict, "IOServiceState"));
    device.serial = String(Lookup(dict, "USB Serial Number"));
    device.product = String(Lookup(dict, "USB Product Name"));
    device.interfaces = CollectInterfaces(dict);
    devices.push_back(std::move(device));
  }
  return devices;
}

}  // namespace kravo::platform
