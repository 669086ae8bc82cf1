#include "devices.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <iterator>
#include <string_view>
#include <utility>

#include "core/quoting.h"
#include "hints.h"
#include "usb_sysfs.h"

namespace kravo {
namespace {

using Json = nlohmann::ordered_json;

// Rules for /etc/udev/rules.d: the first gives every user read and write
// access to FTDI's devices; the second hands each interface back from
// ftdi_sio as soon as the kernel binds it.
constexpr const char kUdevAccessRule[] =
    "SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ATTR{idVendor}==\"0403\", MODE=\"0666\"";
constexpr const char kUdevUnbindRule[] =
    "ACTION==\"bind\", SUBSYSTEM==\"usb\", DRIVER==\"ftdi_sio\", ATTRS{idVendor}==\"0403\", "
    "RUN+=\"/bin/sh -c 'echo $kernel > /sys/bus/usb/drivers/ftdi_sio/unbind'\"";
constexpr const char kUdevRulesFile[] = "/etc/udev/rules.d/99-kravo-d2xx.rules";

// The shell command that writes `rule` to the rules file and applies it.
std::string UdevInstallCommand(const std::string& rules) {
  return "printf '%s\\n' " + ShellQuote(rules) + " | sudo tee -a " + kUdevRulesFile +
         " && sudo udevadm control --reload && sudo udevadm trigger";
}

std::string Hex4(int64_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%04llx", static_cast<unsigned long long>(value & 0xffff));
  return text;
}

const char* IoregDriverKindName(IoregDriverKind kind) {
  switch (kind) {
    case IoregDriverKind::kDriverKitExtension:
      return "dext";
    case IoregDriverKind::kKext:
      return "kext";
    case IoregDriverKind::kD2xxHelper:
      return "d2xxhelper";
    case IoregDriverKind::kNone:
      break;
  }
  return "none";
}

// A device under another vendor id whose descriptor says it is an FTDI chip.
struct OtherVendorChip {
  int64_t vendor_id;
  int64_t product_id;
  const char* chip;
};

// The note for such devices: D2XX lists them only after FT_SetVIDPID. Adds
// to the summary and the hint of `check` and to its details, and leaves its
// status alone: nothing is wrong.
void AddSetVidPidNote(const std::vector<OtherVendorChip>& chips, DoctorCheck& check) {
  Json listed = Json::array();
  std::vector<std::string> notes;
  for (const OtherVendorChip& chip : chips) {
    const std::string ids = Hex4(chip.vendor_id) + ":" + Hex4(chip.product_id);
    const std::string call =
        "FT_SetVIDPID(0x" + Hex4(chip.vendor_id) + ", 0x" + Hex4(chip.product_id) + ")";
    listed.push_back({{"vendor_id", Hex4(chip.vendor_id)},
                      {"product_id", Hex4(chip.product_id)},
                      {"chip", chip.chip}});
    std::string note = ids;
    note += " is an FTDI ";
    note += chip.chip;
    note += " under another vendor id, which D2XX lists only after ";
    note += call;
    notes.push_back(std::move(note));
    std::string hint = "# to open ";
    hint += ids;
    hint += " with D2XX, a program calls ";
    hint += call;
    hint += " before FT_CreateDeviceInfoList or FT_Open";
    check.hint.push_back(std::move(hint));
  }
  check.details["other_vendor_ftdi_chips"] = std::move(listed);
  if (!notes.empty()) check.summary += "; note: " + Join(notes, "; ");
}

int64_t HexNumber(const std::string& text) {
  int64_t value = -1;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return -1;
  return value;
}

}  // namespace

const char* FtdiChipName(int64_t bcd_device, int64_t device_class) {
  if (device_class == 0x09) return nullptr;
  switch (bcd_device) {
    case 0x0600:
      return "FT232R";
    case 0x0700:
      return "FT2232H";
    case 0x0800:
      return "FT4232H";
    case 0x0900:
      return "FT232H";
    case 0x1000:
      return "FT-X";
    default:
      break;
  }
  return nullptr;
}

DoctorCheck CheckSysfsDevices(const std::string& sysfs_root, const std::string& dev_root) {
  SysfsUsbScan scan = ScanSysfsUsb(sysfs_root, "");
  std::vector<OtherVendorChip> chips;
  for (const SysfsUsbDevice& device : scan.devices) {
    const char* chip = FtdiChipName(HexNumber(device.bcd_device), HexNumber(device.device_class));
    if (device.vendor_id != kFtdiVendorId && chip != nullptr) {
      chips.push_back({HexNumber(device.vendor_id), HexNumber(device.product_id), chip});
    }
  }
  std::erase_if(scan.devices,
                [](const SysfsUsbDevice& device) { return device.vendor_id != kFtdiVendorId; });
  Json details = {{"source", "sysfs"}, {"sysfs_root", sysfs_root}, {"dev_root", dev_root}};
  if (!scan.bus_present) {
    DoctorCheck check = Make("devices", CheckStatus::kSkip, scan.problem);
    details["devices"] = Json::array();
    check.details = std::move(details);
    return check;
  }
  std::vector<std::string> nodes;
  nodes.reserve(scan.devices.size());
  std::transform(
      scan.devices.begin(), scan.devices.end(), std::back_inserter(nodes),
      [&dev_root](const SysfsUsbDevice& device) { return UsbDeviceNode(dev_root, device); });
  const std::vector<NodeAccess> access = CheckNodeAccess(nodes);

  Json devices = Json::array();
  std::vector<std::string> held;    // interfaces ftdi_sio holds
  std::vector<std::string> closed;  // nodes the user cannot open
  for (size_t i = 0; i < scan.devices.size(); ++i) {
    const SysfsUsbDevice& device = scan.devices[i];
    Json interfaces = Json::array();
    for (const SysfsUsbInterface& interface : device.interfaces) {
      interfaces.push_back(
          {{"name", interface.name},
           {"driver", interface.driver.empty() ? Json(nullptr) : Json(interface.driver)}});
      if (interface.driver == "ftdi_sio") held.push_back(interface.name);
    }
    const char* access_name = "unknown";
    switch (access[i]) {
      case NodeAccess::kOk:
        access_name = "ok";
        break;
      case NodeAccess::kDenied:
        access_name = "denied";
        closed.push_back(nodes[i]);
        break;
      case NodeAccess::kMissing:
        access_name = "missing";
        closed.push_back(nodes[i] + " (missing)");
        break;
      case NodeAccess::kUnknown:
        break;
    }
    devices.push_back({{"name", device.name},
                       {"vendor_id", device.vendor_id},
                       {"product_id", device.product_id},
                       {"serial", device.serial},
                       {"node", nodes[i]},
                       {"node_access", access_name},
                       {"interfaces", std::move(interfaces)}});
  }
  details["devices"] = std::move(devices);

  DoctorCheck check;
  const std::string count = std::to_string(scan.devices.size()) + " FTDI device" +
                            (scan.devices.size() == 1 ? "" : "s") + " on the USB bus";
  if (held.empty() && closed.empty()) {
    check = Make("devices", CheckStatus::kOk,
                 scan.devices.empty() ? "no FTDI device on the USB bus"
                                      : count + ", none held by a serial driver");
  } else {
    std::vector<std::string> problems;
    std::vector<std::string> hints;
    if (!held.empty()) {
      problems.push_back("ftdi_sio holds " + Join(held, ", "));
      std::transform(
          held.begin(), held.end(), std::back_inserter(hints), [](const std::string& name) {
            return "echo " + ShellQuote(name) + " | sudo tee /sys/bus/usb/drivers/ftdi_sio/unbind";
          });
      hints.emplace_back("# and to keep ftdi_sio off them for good:");
      hints.push_back(UdevInstallCommand(kUdevUnbindRule));
    }
    if (!closed.empty()) {
      problems.push_back("you cannot open " + Join(closed, ", ") + " for reading and writing");
      hints.emplace_back("# to let every user open FTDI's devices:");
      hints.push_back(UdevInstallCommand(kUdevAccessRule));
    }
    check = Make("devices", CheckStatus::kWarn, count + "; " + Join(problems, "; "));
    check.hint = hints;
  }
  check.details = std::move(details);
  AddSetVidPidNote(chips, check);
  return check;
}

IoregDriver ClassifyIoregDriver(const platform::IoregInterface& interface) {
  IoregDriver driver;
  if (interface.driver.empty() && interface.driver_bundle.empty() &&
      interface.driver_user_server.empty()) {
    return driver;
  }
  const auto has = [](const std::string& text, std::string_view part) {
    const auto lower = [](std::string value) {
      std::transform(value.begin(), value.end(), value.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      return value;
    };
    return lower(text).find(lower(std::string(part))) != std::string::npos;
  };
  // A DriverKit extension's node names the extension as its server.
  const bool dext = !interface.driver_user_server.empty() || !interface.driver_user_class.empty() ||
                    interface.driver_bundle.ends_with(".dext") ||
                    interface.driver_bundle.starts_with("com.apple.DriverKit");
  driver.bundle = !interface.driver_user_server.empty() ? interface.driver_user_server
                                                        : interface.driver_bundle;
  driver.name =
      !interface.driver_user_class.empty() ? interface.driver_user_class : interface.driver;
  if (has(driver.bundle, "D2xxHelper") || has(interface.driver, "D2xxHelper")) {
    driver.kind = IoregDriverKind::kD2xxHelper;
  } else if (dext) {
    driver.kind = IoregDriverKind::kDriverKitExtension;
  } else {
    driver.kind = IoregDriverKind::kKext;
    if (driver.bundle.empty()) {
      // Older kexts' nodes carry no bundle identifier; the two serial kexts
      // are known by their class.
      if (interface.driver == "AppleUSBFTDI") driver.bundle = "com.apple.driver.AppleUSBFTDI";
      if (has(interface.driver, "FTDIUSBSerialDriver")) {
        driver.bundle = "com.FTDI.driver.FTDIUSBSerialDriver";
      }
    }
  }
  return driver;
}

DoctorCheck CheckIoregDevices(const std::optional<std::string>& xml, const std::string& error) {
  Json details = {{"source", "ioreg"}};
  if (!xml) {
    DoctorCheck check = Make("devices", CheckStatus::kSkip, "cannot list USB devices: " + error);
    check.details = std::move(details);
    return check;
  }
  std::string parse_error;
  auto devices = platform::ParseAllIoregUsbDevices(*xml, parse_error);
  std::vector<OtherVendorChip> chips;
  if (devices) {
    for (const platform::IoregUsbDevice& device : *devices) {
      const char* chip = FtdiChipName(device.bcd_device, device.device_class);
      if (device.vendor_id != 0x0403 && chip != nullptr) {
        chips.push_back({device.vendor_id, device.product_id, chip});
      }
    }
    std::erase_if(*devices, [](const platform::IoregUsbDevice& device) {
      return device.vendor_id != 0x0403;
    });
  }
  if (!devices) {
    DoctorCheck check = Make("devices", CheckStatus::kSkip, parse_error);
    check.details = std::move(details);
    return check;
  }
  Json list = Json::array();
  std::vector<std::string> held;
  std::vector<std::string> helped;   // interfaces D2xxHelper keeps free
  std::vector<IoregDriver> drivers;  // each serial driver once
  for (const platform::IoregUsbDevice& device : *devices) {
    Json interfaces = Json::array();
    for (const platform::IoregInterface& interface : device.interfaces) {
      const IoregDriver driver = ClassifyIoregDriver(interface);
      interfaces.push_back(
          {{"number", interface.number},
           {"driver", interface.driver.empty() ? Json(nullptr) : Json(interface.driver)},
           {"driver_kind", IoregDriverKindName(driver.kind)},
           {"driver_bundle", driver.bundle.empty() ? Json(nullptr) : Json(driver.bundle)}});
      const std::string which = Hex4(device.product_id) +
                                (device.serial.empty() ? "" : " " + device.serial) + " interface " +
                                std::to_string(interface.number);
      if (driver.kind == IoregDriverKind::kD2xxHelper) helped.push_back(which);
      if (driver.kind != IoregDriverKind::kDriverKitExtension &&
          driver.kind != IoregDriverKind::kKext) {
        continue;
      }
      const std::string what =
          driver.kind == IoregDriverKind::kDriverKitExtension ? "DriverKit extension " : "kext ";
      std::string line = which;
      line.append(" (").append(what);
      line.append(driver.bundle.empty() ? driver.name : driver.bundle).append(")");
      held.push_back(std::move(line));
      if (std::none_of(drivers.begin(), drivers.end(), [&driver](const IoregDriver& known) {
            return known.kind == driver.kind && known.bundle == driver.bundle &&
                   known.name == driver.name;
          })) {
        drivers.push_back(driver);
      }
    }
    list.push_back({{"vendor_id", Hex4(device.vendor_id)},
                    {"product_id", Hex4(device.product_id)},
                    {"serial", device.serial},
                    {"product", device.product},
                    {"location_id", device.location_id},
                    {"interfaces", std::move(interfaces)}});
  }
  details["devices"] = std::move(list);
  const std::string count = std::to_string(devices->size()) + " FTDI device" +
                            (devices->size() == 1 ? "" : "s") + " on the USB bus";
  const std::string helper_note =
      helped.empty() ? "" : "; D2xxHelper keeps " + Join(helped, ", ") + " free for D2XX";
  DoctorCheck check;
  if (held.empty()) {
    check = Make("devices", CheckStatus::kOk,
                 devices->empty() ? "no FTDI device on the USB bus"
                                  : count + ", none held by a serial driver" + helper_note);
  } else {
    check = Make("devices", CheckStatus::kWarn,
                 count + "; a serial driver holds " + Join(held, ", ") + helper_note);
    std::vector<std::string> hints;
    for (const IoregDriver& driver : drivers) {
      if (driver.kind == IoregDriverKind::kKext && !driver.bundle.empty()) {
        hints.emplace_back("# until the device is plugged in again or the Mac restarts:");
        hints.push_back("sudo kextunload -b " + ShellQuote(driver.bundle));
      } else if (driver.kind == IoregDriverKind::kDriverKitExtension) {
        hints.push_back("# " + (driver.bundle.empty() ? driver.name : driver.bundle) +
                        " is a DriverKit extension: kextunload does not apply to it");
        if (driver.bundle == "com.ftdi.vcp.dext") {
          hints.emplace_back(
              "# it comes with FTDI's VCP driver app; removing that app removes the extension "
              "(and the serial port)");
        }
      } else {
        hints.push_back("# the driver " + driver.name + " holds it");
      }
    }
    hints.emplace_back("# lasting choices, each with its cost:");
    hints.emplace_back(
        "#  - FTDI's D2xxHelper keeps serial drivers off FTDI's own ids: no serial port for "
        "them, a restart, and on Apple silicon Reduced Security");
    hints.emplace_back(
        "#  - a custom product id in the device (FT_PROG) that no serial driver matches, opened "
        "with FT_SetVIDPID(0x0403, <id>) before FT_Open: the device must be reprogrammed");
    check.hint = hints;
  }
  check.details = std::move(details);
  AddSetVidPidNote(chips, check);
  return check;
}

DoctorCheck CheckD2xxDevices(const D2xxQuery& query) {
  Json details = {{"count", nullptr}, {"devices", Json::array()}};
  if (!query.loaded) {
    DoctorCheck check = Make("d2xx-devices", CheckStatus::kSkip, "the library does not load");
    check.details = std::move(details);
    return check;
  }
  if (!query.listed) {
    DoctorCheck check = Make("d2xx-devices", CheckStatus::kWarn, query.list_error);
    check.details = std::move(details);
    return check;
  }
  std::vector<std::string> open_elsewhere;
  for (size_t i = 0; i < query.devices.size(); ++i) {
    const D2xxDevice& device = query.devices[i];
    const bool opened = (device.flags & 1U) != 0;
    details["devices"].push_back({{"index", i},
                                  {"type", D2xxDeviceTypeName(device.type)},
                                  {"vendor_id", Hex4(device.id >> 16)},
                                  {"product_id", Hex4(device.id & 0xffff)},
                                  {"location", device.location},
                                  {"serial", device.serial},
                                  {"description", device.description},
                                  {"opened", opened},
                                  {"high_speed", (device.flags & 2U) != 0}});
    if (opened) {
      open_elsewhere.push_back(device.serial.empty() ? "device " + std::to_string(i)
                                                     : device.serial);
    }
  }
  details["count"] = query.devices.size();
  std::string summary = "D2XX sees " + std::to_string(query.devices.size()) + " device" +
                        (query.devices.size() == 1 ? "" : "s");
  DoctorCheck check;
  if (open_elsewhere.empty()) {
    check = Make("d2xx-devices", CheckStatus::kOk, summary);
  } else {
    check = Make("d2xx-devices", CheckStatus::kWarn,
                 summary + "; open in another process: " + Join(open_elsewhere, ", "));
    check.hint = {"# close the program that has it open, then try again"};
  }
  check.details = std::move(details);
  return check;
}

}  // namespace kravo
