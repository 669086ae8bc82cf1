// accessory-approval against `ioreg -a` XML whose devices carry
// IOServiceState, as ioreg adds it to every service.
#include "accessory_approval.h"

#include <gtest/gtest.h>

#include <string>

#include "doctor_test_util.h"

namespace kravo {
namespace {

using doctor_test_util::Contains;

// A device dict as `ioreg -a -l -r -c IOUSBHostDevice` prints it.
std::string Device(int vendor, int product, int bcd, int device_class, int state,
                   const std::string& serial) {
  std::string xml =
      "<dict><key>IOObjectClass</key><string>IOUSBHostDevice</string>"
      "<key>IOServiceBusyState</key><integer>0</integer>"
      "<key>IOServiceState</key><integer>" +
      std::to_string(state) +
      "</integer>"
      "<key>USB Product Name</key><string>FT232R USB UART</string>"
      "<key>USB Serial Number</key><string>" +
      serial + "</string><key>bDeviceClass</key><integer>" + std::to_string(device_class) +
      "</integer><key>bcdDevice</key><integer>" + std::to_string(bcd) +
      "</integer><key>idProduct</key><integer>" + std::to_string(product) +
      "</integer><key>idVendor</key><integer>" + std::to_string(vendor) +
      "</integer><key>IORegistryEntryChildren</key><array/></dict>";
  return xml;
}

std::string Ioreg(const std::string& dicts) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\"><array>" +
         dicts + "</array></plist>\n";
}

TEST(AccessoryApprovalTest, NamesTheFtdiDevicesMacosHasNotLetConnect) {
  const AccessoryHost apple_silicon = {.ioreg = true, .cpu = "arm64", .os_version = "14.4.1"};
  // 30 is a published service; 0x18 lacks Registered and Matched; 0x1c
  // lacks Registered only.
  const std::string published = Device(0x0403, 0x6001, 0x0600, 0, 30, "A10KZP2F");
  const std::string unapproved = Device(0x0403, 0x6001, 0x0600, 0, 0x18, "A10KZP2F");
  const std::string unregistered = Device(0x0403, 0x6015, 0x1000, 0, 0x1c, "");
  const std::string mouse = Device(0x046d, 0xc52b, 0x1201, 0, 0x18, "");
  const std::string other_vendor_chip = Device(0x1a86, 0x7523, 0x0900, 0, 0x18, "X1");
  const std::string hub = Device(0x1d6b, 0x0002, 0x0600, 9, 0x18, "");
  const struct {
    const char* name;
    AccessoryHost host;
    std::optional<std::string> xml;
    CheckStatus status;
    const char* summary;  // part of it
  } cases[] = {
      {"allowed", apple_silicon, Ioreg(published), CheckStatus::kOk,
       "macOS has let every FTDI device connect"},
      {"waiting", apple_silicon, Ioreg(mouse + unapproved), CheckStatus::kWarn,
       "macOS is waiting for you to allow 0403:6001 A10KZP2F (FT232R USB UART) to connect"},
      {"registered but not matched", apple_silicon, Ioreg(unregistered), CheckStatus::kWarn,
       "allow 0403:6015 (FT232R USB UART)"},
      {"an FTDI chip under another vendor id", apple_silicon, Ioreg(other_vendor_chip),
       CheckStatus::kWarn, "allow 1a86:7523 X1"},
      {"another vendor's device and a hub", apple_silicon, Ioreg(mouse + hub), CheckStatus::kOk,
       "no FTDI device on the USB bus"},
      {"an Intel Mac",
       {.ioreg = true, .cpu = "x86_64", .os_version = "14.4.1"},
       Ioreg(unapproved),
       CheckStatus::kSkip,
       "Intel Macs do not ask"},
      {"macOS 12",
       {.ioreg = true, .cpu = "arm64", .os_version = "12.7.4"},
       Ioreg(unapproved),
       CheckStatus::kSkip,
       "macOS 12.7.4 does not ask to allow accessories"},
      {"macOS 13",
       {.ioreg = true, .cpu = "arm64", .os_version = "13.0"},
       Ioreg(unapproved),
       CheckStatus::kWarn,
       "waiting for you"},
      {"Linux",
       {.ioreg = false, .cpu = "arm64", .os_version = "6.1.0"},
       std::nullopt,
       CheckStatus::kSkip,
       "only macOS asks"},
      {"ioreg failed", apple_silicon, std::nullopt, CheckStatus::kSkip,
       "cannot list USB devices: ioreg failed"},
      {"ioreg's output broken", apple_silicon, "<plist", CheckStatus::kSkip,
       "ioreg output is not well-formed XML"},
  };
  for (const auto& c : cases) {
    const DoctorCheck check = CheckAccessoryApproval(c.host, c.xml, "ioreg failed");
    EXPECT_EQ(check.id, "accessory-approval");
    EXPECT_EQ(check.status, c.status) << c.name << ": " << check.summary;
    EXPECT_TRUE(Contains(check.summary, c.summary)) << c.name << ": " << check.summary;
    const std::string hint = HintText(check).value_or("");
    EXPECT_EQ(Contains(hint, "System Settings > Privacy & Security"),
              c.status == CheckStatus::kWarn)
        << c.name << ":\n"
        << hint;
  }
}

}  // namespace
}  // namespace kravo
