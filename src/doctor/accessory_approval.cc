#include "accessory_approval.h"

#include <charconv>
#include <cstdio>

#include "devices.h"
#include "hints.h"
#include "platform/usb_ioreg.h"

namespace kravo {
namespace {

using Json = nlohmann::ordered_json;

constexpr int64_t kRegistered = 0x2;
constexpr int64_t kMatched = 0x4;

// The major version of "14.4.1"; -1 when there is none.
int Major(const std::string& version) {
  int major = -1;
  const auto [end, error] = std::from_chars(version.data(), version.data() + version.size(), major);
  if (error != std::errc() || end == version.data()) return -1;
  return major;
}

std::string Ids(const platform::IoregUsbDevice& device) {
  char text[32];
  std::snprintf(text, sizeof text, "%04llx:%04llx",
                static_cast<unsigned long long>(device.vendor_id & 0xffff),
                static_cast<unsigned long long>(device.product_id & 0xffff));
  return text;
}

DoctorCheck Skip(const std::string& why) {
  return Make("accessory-approval", CheckStatus::kSkip, why);
}

}  // namespace

DoctorCheck CheckAccessoryApproval(const AccessoryHost& host, const std::optional<std::string>& xml,
                                   const std::string& error) {
  if (!host.ioreg) return Skip("only macOS asks to allow accessories");
  if (host.cpu != "arm64") return Skip("Intel Macs do not ask to allow accessories");
  const int major = Major(host.os_version);
  if (major < 13) {
    return Skip("macOS " + (host.os_version.empty() ? "of unknown version" : host.os_version) +
                " does not ask to allow accessories (macOS 13 and later do)");
  }
  if (!xml) return Skip("cannot list USB devices: " + error);
  std::string parse_error;
  const auto devices = platform::ParseAllIoregUsbDevices(*xml, parse_error);
  if (!devices) return Skip(parse_error);
  Json listed = Json::array();
  std::vector<std::string> waiting;
  size_t ftdi = 0;
  for (const platform::IoregUsbDevice& device : *devices) {
    if (device.vendor_id != 0x0403 &&
        FtdiChipName(device.bcd_device, device.device_class) == nullptr) {
      continue;
    }
    ++ftdi;
    const bool allowed =
        device.service_state < 0 ||
        (device.service_state & (kRegistered | kMatched)) == (kRegistered | kMatched);
    std::string name = Ids(device);
    if (!device.serial.empty()) name += " " + device.serial;
    if (!device.product.empty()) name += " (" + device.product + ")";
    listed.push_back(
        {{"device", name},
         {"service_state", device.service_state < 0 ? Json(nullptr) : Json(device.service_state)},
         {"allowed", allowed}});
    if (!allowed) waiting.push_back(std::move(name));
  }
  DoctorCheck check;
  if (!waiting.empty()) {
    check = Make("accessory-approval", CheckStatus::kWarn,
                 "macOS is waiting for you to allow " + Join(waiting, ", ") +
                     " to connect; until then D2XX cannot see it");
    check.hint = {
        "# unlock the Mac and answer \"Allow accessory to connect?\" with Allow, then plug the "
        "device in again if it does not appear",
        "# or change \"Allow accessories to connect\" in System Settings > Privacy & Security"};
  } else {
    check = Make(
        "accessory-approval", CheckStatus::kOk,
        ftdi == 0 ? "no FTDI device on the USB bus" : "macOS has let every FTDI device connect");
  }
  check.details = {{"devices", std::move(listed)}};
  return check;
}

}  // namespace kravo
