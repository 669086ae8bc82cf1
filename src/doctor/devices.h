// The doctor's checks of the USB devices: devices (from sysfs on Linux, from
// ioreg on macOS) and d2xx-devices, D2XX's own list.
#pragma once

#include <optional>
#include <string>

#include "check.h"
#include "d2xx_query.h"
#include "platform/usb_ioreg.h"

namespace kravo {

// FTDI's USB vendor id.
inline constexpr const char kFtdiVendorId[] = "0403";

// The FTDI chip a device descriptor's bcdDevice names (0x0600 FT232R,
// 0x0700 FT2232H, 0x0800 FT4232H, 0x0900 FT232H, 0x1000 FT-X), or nullptr.
// A hub (bDeviceClass 9) is never one: Linux's root hubs give the kernel's
// version as their bcdDevice.
[[nodiscard]] const char* FtdiChipName(int64_t bcd_device, int64_t device_class);

// devices (Linux): FTDI devices from sysfs below `sysfs_root`, their nodes
// below `dev_root`.
[[nodiscard]] DoctorCheck CheckSysfsDevices(const std::string& sysfs_root,
                                            const std::string& dev_root);

// Who holds an FTDI interface on macOS, as ioreg shows it.
enum class IoregDriverKind { kNone, kDriverKitExtension, kKext, kD2xxHelper };
struct IoregDriver {
  IoregDriverKind kind = IoregDriverKind::kNone;
  std::string bundle;  // the kext's or extension's bundle identifier, "" when unknown
  std::string name;    // the driver's class
};
// Decided from the interface's child node alone, never from the OS version:
// a node with IOUserServerName or IOUserClass, or a bundle identifier that
// is a DriverKit one, is an extension; "D2xxHelper" in the bundle or class
// is FTDI's helper, which holds the device for D2XX; any other is a kext.
[[nodiscard]] IoregDriver ClassifyIoregDriver(const platform::IoregInterface& interface);
// devices (macOS): FTDI devices from ioreg's property list; nullopt `xml`
// means ioreg could not be asked, for the reason in `error`.
[[nodiscard]] DoctorCheck CheckIoregDevices(const std::optional<std::string>& xml,
                                            const std::string& error);

// d2xx-devices: the devices D2XX itself lists (QueryD2xx), and which are
// open in another process.
[[nodiscard]] DoctorCheck CheckD2xxDevices(const D2xxQuery& query);

}  // namespace kravo
