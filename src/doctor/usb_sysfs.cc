#include "usb_sysfs.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string_view>

#include "core/path.h"
#include "platform/directory.h"
#include "platform/links.h"
#include "platform/unprivileged.h"

namespace kravo {
namespace {

// The first line of a sysfs attribute, or "" when it cannot be read.
std::string Attribute(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return std::string();
  return line;
}

int Number(const std::string& text) {
  int value = -1;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return -1;
  return value;
}

std::string DriverName(const std::string& interface_dir) {
  const auto target = platform::ReadLinkText(interface_dir + "/driver");
  return target ? std::string(BaseName(*target)) : std::string();
}

char AccessCode(NodeAccess access) {
  switch (access) {
    case NodeAccess::kOk:
      return 'o';
    case NodeAccess::kDenied:
      return 'd';
    case NodeAccess::kMissing:
      return 'm';
    case NodeAccess::kUnknown:
      break;
  }
  return 'u';
}

std::string AccessCodes(const std::vector<std::string>& nodes) {
  std::string codes;
  for (const std::string& node : nodes) {
    NodeAccess result = NodeAccess::kOk;
    if (node.empty()) {
      result = NodeAccess::kUnknown;
    } else if (access(node.c_str(), R_OK | W_OK) != 0) {
      result = errno == ENOENT || errno == ENOTDIR ? NodeAccess::kMissing : NodeAccess::kDenied;
    }
    codes += AccessCode(result);
  }
  return codes;
}

}  // namespace

SysfsUsbScan ScanSysfsUsb(const std::string& sysfs_root, const std::string& vendor_id) {
  SysfsUsbScan scan;
  const std::string devices_dir = sysfs_root + "/bus/usb/devices";
  std::string error;
  auto entries = platform::ListDirectory(devices_dir, &error);
  if (!entries) {
    scan.problem = "no USB bus: " + devices_dir + ": " + error;
    return scan;
  }
  std::vector<std::string> names = std::move(*entries);
  if (names.empty()) {
    scan.problem = "no USB bus: " + devices_dir + " is empty";
    return scan;
  }
  scan.bus_present = true;
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    // Interfaces ("1-1:1.0") are listed here too; they are read below
    // their device.
    if (name.find(':') != std::string::npos) continue;
    std::string dir = devices_dir;
    dir.append("/").append(name);
    const std::string vendor = Attribute(dir + "/idVendor");
    if (!vendor_id.empty() && vendor != vendor_id) continue;
    SysfsUsbDevice device;
    device.name = name;
    device.vendor_id = vendor;
    device.bcd_device = Attribute(dir + "/bcdDevice");
    device.device_class = Attribute(dir + "/bDeviceClass");
    device.product_id = Attribute(dir + "/idProduct");
    device.serial = Attribute(dir + "/serial");
    device.bus = Number(Attribute(dir + "/busnum"));
    device.address = Number(Attribute(dir + "/devnum"));
    // The interfaces are subdirectories named "<device>:<config>.<number>".
    for (const std::string& child :
         platform::ListDirectory(dir).value_or(std::vector<std::string>())) {
      if (!child.starts_with(name + ":")) continue;
      std::string child_dir = dir;
      child_dir.append("/").append(child);
      device.interfaces.push_back({child, DriverName(child_dir)});
    }
    std::sort(device.interfaces.begin(), device.interfaces.end(),
              [](const auto& a, const auto& b) { return a.name < b.name; });
    scan.devices.push_back(std::move(device));
  }
  return scan;
}

std::string UsbDeviceNode(const std::string& dev_root, const SysfsUsbDevice& device) {
  if (device.bus < 0 || device.address < 0 || device.bus > 999 || device.address > 999) {
    return std::string();
  }
  char tail[32];
  std::snprintf(tail, sizeof tail, "/bus/usb/%03d/%03d", device.bus, device.address);
  return dev_root + tail;
}

std::vector<NodeAccess> CheckNodeAccess(const std::vector<std::string>& nodes) {
  std::string codes;
  const char* sudo_uid = std::getenv("SUDO_UID");
  if (geteuid() == 0 && sudo_uid != nullptr && std::string_view(sudo_uid) != "0") {
    const auto who = platform::UnprivilegedIdentity();
    const auto answer =
        who ? platform::RunAsIdentity(*who, [&nodes] { return AccessCodes(nodes); }) : std::nullopt;
    codes = answer.value_or("");
  } else {
    codes = AccessCodes(nodes);
  }
  std::vector<NodeAccess> result(nodes.size(), NodeAccess::kUnknown);
  if (codes.size() != nodes.size()) return result;
  for (size_t i = 0; i < nodes.size(); ++i) {
    switch (codes[i]) {
      case 'o':
        result[i] = NodeAccess::kOk;
        break;
      case 'd':
        result[i] = NodeAccess::kDenied;
        break;
      case 'm':
        result[i] = NodeAccess::kMissing;
        break;
      default:
        break;
    }
  }
  return result;
}

}  // namespace kravo
