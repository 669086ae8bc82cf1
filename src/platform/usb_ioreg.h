// FTDI's devices as macOS's I/O Registry lists them. The parser is portable
// so that it is tested everywhere against fixtures; only macOS has ioreg.
//
// Apple documents no schema for `ioreg -a -l -r -c IOUSBHostDevice`. It is
// an XML property list: a top-level <array> with one <dict> per USB device,
// whose subtree hangs under "IORegistryEntryChildren". The parser relies on
// these keys and nothing else:
//   device dict:    "idVendor" (integer), "idProduct" (integer),
//                   "USB Serial Number" (string, may be absent),
//                   "USB Product Name" (string, may be absent),
//                   "locationID" (integer, may be absent),
//                   "bcdDevice", "bDeviceClass" (integers, may be absent),
//                   "IOServiceState" (integer, may be absent: the service's
//                   state bits, which ioreg -a adds for every service;
//                   Registered is 0x2, Matched 0x4),
//                   "IORegistryEntryChildren" (array of dicts)
//   interface dict: "IOObjectClass" = "IOUSBHostInterface",
//                   "bInterfaceNumber" (integer), "IORegistryEntryChildren"
//   driver dict:    any child of an interface; its "IOObjectClass" names the
//                   driver's class (e.g. "AppleUSBFTDI",
//                   "com_FTDI_driver_FTDIUSBSerialDriver"), "CFBundleIdentifier"
//                   the bundle it came from (a kext's, or a DriverKit
//                   extension's), and a DriverKit extension's node also has
//                   "IOUserServerName" (its bundle identifier) and "IOUserClass"
//                   (the class inside the extension). Each may be absent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kravo::platform {

struct IoregInterface {
  int64_t number = -1;  // bInterfaceNumber, -1 when absent
  // Of the first child, each "" when absent (driver "" also when no child).
  std::string driver;              // IOObjectClass
  std::string driver_bundle;       // CFBundleIdentifier
  std::string driver_user_server;  // IOUserServerName
  std::string driver_user_class;   // IOUserClass
};

struct IoregUsbDevice {
  int64_t vendor_id = -1;
  int64_t product_id = -1;
  int64_t location_id = -1;    // -1 when absent
  int64_t bcd_device = -1;     // -1 when absent
  int64_t device_class = -1;   // bDeviceClass, -1 when absent
  int64_t service_state = -1;  // IOServiceState, -1 when absent
  std::string serial;
  std::string product;
  std::vector<IoregInterface> interfaces;
};

// The devices in `xml` whose idVendor is `vendor_id`, in document order.
// nullopt, with `error` set, when `xml` is not a well-formed property list
// whose top level is an array. Never fetches anything from the network and
// expands no entities.
[[nodiscard]] std::optional<std::vector<IoregUsbDevice>> ParseIoregUsbDevices(std::string_view xml,
                                                                              int64_t vendor_id,
                                                                              std::string& error);

// Every USB device in `xml`, whatever its vendor, as ParseIoregUsbDevices
// reads them.
[[nodiscard]] std::optional<std::vector<IoregUsbDevice>> ParseAllIoregUsbDevices(
    std::string_view xml, std::string& error);

}  // namespace kravo::platform
