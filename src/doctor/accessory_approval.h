// The doctor's accessory-approval check: on Apple silicon, from macOS 13 on,
// a USB device is not connected until the user allows it ("Allow
// accessories to connect"), and until then D2XX cannot see it.
#pragma once

#include <optional>
#include <string>

#include "check.h"

namespace kravo {

// What the check needs to know about the machine.
struct AccessoryHost {
  bool ioreg = false;      // the system lists USB devices through ioreg (macOS)
  std::string cpu;         // the machine's own CPU, "arm64" on Apple silicon
  std::string os_version;  // "14.4.1"
};

// accessory-approval: the FTDI devices (vendor 0403, or another vendor's
// whose bcdDevice names an FTDI chip, as devices reports them) in ioreg's
// property list `xml` whose IOServiceState lacks Registered (0x2) or
// Matched (0x4): macOS is waiting for the user to allow them. Warns with
// what to do (the hint has no command: the answer is the user's); ok when
// every such device is registered and matched, or when none is there. Skips
// elsewhere than macOS, on Intel Macs, before macOS 13, and when ioreg
// could not be asked (nullopt `xml`, the reason in `error`) or read.
[[nodiscard]] DoctorCheck CheckAccessoryApproval(const AccessoryHost& host,
                                                 const std::optional<std::string>& xml,
                                                 const std::string& error);

}  // namespace kravo
