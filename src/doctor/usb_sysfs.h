// USB devices as Linux's sysfs lays them out below /sys/bus/usb/devices.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kravo {

struct SysfsUsbInterface {
  std::string name;    // the kernel's name, e.g. "1-1:1.0"
  std::string driver;  // the bound driver's name ("ftdi_sio"), "" when none
};

struct SysfsUsbDevice {
  std::string name;       // e.g. "1-1"
  std::string vendor_id;  // idVendor as the kernel writes it, 4 hex digits
  std::string product_id;
  std::string serial;                         // "" when the device has none
  std::string bcd_device;                     // bcdDevice, 4 hex digits; "" when unreadable
  std::string device_class;                   // bDeviceClass, 2 hex digits; "" when unreadable
  int bus = -1;                               // busnum, -1 when unreadable
  int address = -1;                           // devnum, -1 when unreadable
  std::vector<SysfsUsbInterface> interfaces;  // sorted by name
};

struct SysfsUsbScan {
  // False when there is no USB bus: `<sysfs_root>/bus/usb/devices` is missing
  // or empty. `problem` then says so.
  bool bus_present = false;
  std::string problem;
  std::vector<SysfsUsbDevice> devices;  // those with idVendor `vendor_id`, sorted by name
};

// Reads `<sysfs_root>/bus/usb/devices/*`, following the kernel's links, and
// keeps the devices whose idVendor is `vendor_id` (lower-case hex, "0403"),
// or every device for "".
// An interface's driver is the last component of its `driver` link.
[[nodiscard]] SysfsUsbScan ScanSysfsUsb(const std::string& sysfs_root,
                                        const std::string& vendor_id);

// `<dev_root>/bus/usb/BBB/DDD` for a device, or "" when bus or address is
// unknown.
[[nodiscard]] std::string UsbDeviceNode(const std::string& dev_root, const SysfsUsbDevice& device);

enum class NodeAccess { kOk, kDenied, kMissing, kUnknown };

// Whether the user who invoked this program can open each node for reading
// and writing, asked of the kernel with access(2) so that ACLs count. Under
// sudo (root with SUDO_UID) the question is asked by a child that has
// dropped to that user; kUnknown when that fails.
[[nodiscard]] std::vector<NodeAccess> CheckNodeAccess(const std::vector<std::string>& nodes);

}  // namespace kravo
