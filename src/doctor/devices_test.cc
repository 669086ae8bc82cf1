#include "devices.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "doctor_test_util.h"
#include "support/test_support.h"

namespace kravo {
namespace {

namespace fs = std::filesystem;
using doctor_test_util::Contains;
using doctor_test_util::OpenTempDir;
using test_support::MakeDirs;
using test_support::MakeSymlink;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::WriteFile;

// ---- devices: sysfs --------------------------------------------------------

struct FakeDevice {
  const char* name;  // "1-1"
  const char* vendor;
  const char* product;
  const char* serial;
  int bus;
  int address;
  const char* driver;  // bound to interface <name>:1.0; "" for none
  mode_t node_mode;    // of /dev/bus/usb/BBB/DDD; 0 for no node
};

// A sysfs tree laid out as the kernel does: the devices under
// devices/pci…/usb1, reached through links in bus/usb/devices, and each
// interface's driver as a link into bus/usb/drivers.
void MakeUsbTree(const std::string& sys, const std::string& dev,
                 const std::vector<FakeDevice>& devices) {
  const std::string hub = "devices/pci0000:00/0000:00:14.0/usb1";
  WriteFile(sys + "/" + hub + "/idVendor", "1d6b\n");
  MakeDirs(sys + "/bus/usb/devices");
  MakeDirs(sys + "/bus/usb/drivers/ftdi_sio");
  MakeDirs(sys + "/bus/usb/drivers/usbfs");
  MakeSymlink("../../../" + hub, sys + "/bus/usb/devices/usb1");
  const fs::path links = fs::path(sys) / "bus/usb/devices";
  const fs::path up = fs::path("../../..") / hub;  // from a link in `links` to the hub
  const auto line = [](const auto& value) {
    std::ostringstream text;
    text << value << "\n";
    return text.str();
  };
  for (const FakeDevice& d : devices) {
    const fs::path dir = fs::path(sys) / hub / d.name;
    WriteFile(dir / "idVendor", line(d.vendor));
    WriteFile(dir / "idProduct", line(d.product));
    if (*d.serial != '\0') WriteFile(dir / "serial", line(d.serial));
    WriteFile(dir / "busnum", line(d.bus));
    WriteFile(dir / "devnum", line(d.address));
    const std::string interface = std::string(d.name).append(":1.0");
    MakeDirs(dir / interface);
    if (*d.driver != '\0') {
      MakeSymlink(fs::path("../../../../../../bus/usb/drivers") / d.driver,
                  dir / interface / "driver");
    }
    MakeSymlink(up / d.name, links / d.name);
    MakeSymlink(up / d.name / interface, links / interface);
    if (d.node_mode != 0) {
      char node[32];
      std::snprintf(node, sizeof node, "/bus/usb/%03d/%03d", d.bus, d.address);
      const std::string path = std::string(dev).append(node);
      WriteFile(path, "");
      chmod(path.c_str(), d.node_mode);
    }
  }
}

TEST(DoctorDevicesTest, ReadsFtdiDevicesAndTheirDriversFromSysfs) {
  const FakeDevice held = {"1-1", "0403", "6001", "A50285BI", 1, 2, "ftdi_sio", 0666};
  const FakeDevice free = {"1-2", "0403", "6014", "FT4KX9Q1", 1, 3, "", 0666};
  const FakeDevice other = {"1-3", "046d", "c52b", "", 1, 4, "usbhid", 0666};
  const struct {
    const char* name;
    bool bus;
    std::vector<FakeDevice> devices;
    CheckStatus status;
    const char* summary;
    size_t listed;
  } cases[] = {
      {"FTDI device held by ftdi_sio",
       true,
       {held, other},
       CheckStatus::kWarn,
       "1 FTDI device on the USB bus; ftdi_sio holds 1-1:1.0",
       1},
      {"FTDI device nobody holds",
       true,
       {free},
       CheckStatus::kOk,
       "1 FTDI device on the USB bus, none held by a serial driver",
       1},
      {"only a device from another vendor",
       true,
       {other},
       CheckStatus::kOk,
       "no FTDI device on the USB bus",
       0},
      {"no USB bus", false, {}, CheckStatus::kSkip, "no USB bus: ", 0},
  };
  for (const auto& c : cases) {
    const TempDir dir;
    if (c.bus) MakeUsbTree(dir / "sys", dir / "dev", c.devices);
    const DoctorCheck check = CheckSysfsDevices(dir / "sys", dir / "dev");
    EXPECT_EQ(check.id, "devices");
    EXPECT_EQ(check.status, c.status) << c.name << ": " << check.summary;
    EXPECT_TRUE(check.summary.starts_with(c.summary)) << c.name << ": " << check.summary;
    EXPECT_EQ(check.details["devices"].size(), c.listed) << c.name;
  }

  // The held device in detail: what was read, and a hint ready to paste.
  const TempDir dir;
  MakeUsbTree(dir / "sys", dir / "dev", {held});
  const DoctorCheck check = CheckSysfsDevices(dir / "sys", dir / "dev");
  const auto& device = check.details["devices"][0];
  EXPECT_EQ(device["name"], "1-1");
  EXPECT_EQ(device["product_id"], "6001");
  EXPECT_EQ(device["serial"], "A50285BI");
  EXPECT_EQ(device["node"], dir / "dev/bus/usb/001/002");
  EXPECT_EQ(device["interfaces"][0]["name"], "1-1:1.0");
  EXPECT_EQ(device["interfaces"][0]["driver"], "ftdi_sio");
  ASSERT_TRUE(HintText(check));
  EXPECT_TRUE(HintText(check)->starts_with(
      "echo '1-1:1.0' | sudo tee /sys/bus/usb/drivers/ftdi_sio/unbind\n"))
      << *HintText(check);
  EXPECT_TRUE(Contains(*HintText(check), "DRIVER==\"ftdi_sio\"")) << *HintText(check);
}

TEST(DoctorDevicesTest, AsksTheKernelWhetherTheSudoUserCanOpenEachNode) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root (CI runs as root)";
  const OpenTempDir dir;
  MakeUsbTree(dir / "sys", dir / "dev",
              {{"1-1", "0403", "6001", "A", 1, 2, "", 0600},
               {"1-2", "0403", "6001", "B", 1, 3, "", 0666},
               {"1-4", "0403", "6001", "C", 1, 5, "", 0}});
  // As root every node opens; as the user who ran sudo only what the kernel
  // allows them.
  const ScopedEnv uid("SUDO_UID", "65534");
  const ScopedEnv gid("SUDO_GID", "65534");
  const DoctorCheck check = CheckSysfsDevices(dir / "sys", dir / "dev");
  EXPECT_EQ(check.status, CheckStatus::kWarn) << check.summary;
  const auto& devices = check.details["devices"];
  ASSERT_EQ(devices.size(), 3U);
  EXPECT_EQ(devices[0]["node_access"], "denied");
  EXPECT_EQ(devices[1]["node_access"], "ok");
  EXPECT_EQ(devices[2]["node_access"], "missing");
  EXPECT_TRUE(Contains(check.summary, "you cannot open " + (dir / "dev/bus/usb/001/002") + ", "))
      << check.summary;
  EXPECT_FALSE(Contains(check.summary, "001/003")) << check.summary;
  EXPECT_TRUE(Contains(HintText(check).value_or(""), "ATTR{idVendor}==\"0403\", MODE=\"0666\""))
      << HintText(check).value_or("");
}

// ---- devices: ioreg --------------------------------------------------------

// A device dict as ioreg prints it, with the keys the parser reads and a few
// it ignores. `driver` is the body of the dict below interface 0 ("" for no
// driver).
std::string IoregDevice(int vendor, int product, const std::string& serial,
                        const std::string& driver) {
  std::string xml =
      "<dict><key>IOObjectClass</key><string>IOUSBHostDevice</string>"
      "<key>USB Product Name</key><string>FT232R USB UART</string>"
      "<key>USB Serial Number</key><string>";
  xml.append(serial).append("</string><key>idProduct</key><integer>");
  xml.append(std::to_string(product)).append("</integer><key>idVendor</key><integer>");
  xml.append(std::to_string(vendor)).append("</integer>");
  xml.append(
      "<key>locationID</key><integer>336592896</integer>"
      "<key>IORegistryEntryChildren</key><array>"
      "<dict><key>IOObjectClass</key><string>IOUSBHostInterface</string>"
      "<key>bInterfaceNumber</key><integer>0</integer>"
      "<key>IORegistryEntryChildren</key><array>");
  if (!driver.empty()) xml.append("<dict>").append(driver).append("</dict>");
  xml.append("</array></dict></array></dict>");
  return xml;
}

// The keys of a driver's node: its class, and the bundle-identifier keys
// that are given (empty ones left out).
std::string DriverNode(const std::string& object_class, const std::string& bundle,
                       const std::string& user_server = "", const std::string& user_class = "") {
  std::string xml = "<key>IOObjectClass</key><string>" + object_class + "</string>";
  if (!bundle.empty()) xml += "<key>CFBundleIdentifier</key><string>" + bundle + "</string>";
  if (!user_server.empty()) {
    xml += "<key>IOUserServerName</key><string>" + user_server + "</string>";
  }
  if (!user_class.empty()) xml += "<key>IOUserClass</key><string>" + user_class + "</string>";
  return xml;
}

std::string IoregPlist(const std::string& dicts) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\"><array>";
  xml.append(dicts).append("</array></plist>\n");
  return xml;
}

TEST(DoctorDevicesTest, NamesTheDriverThatHoldsEachFtdiInterfaceFromIoreg) {
  // Driver nodes as the kexts and DriverKit extensions leave them; checked
  // against these fixtures only, never against ioreg on real hardware.
  const std::string apple_kext = DriverNode("AppleUSBFTDI", "");
  const std::string ftdi_kext =
      DriverNode("com_FTDI_driver_FTDIUSBSerialDriver", "com.FTDI.driver.FTDIUSBSerialDriver");
  const std::string apple_dext = DriverNode("IOUserSerial", "com.apple.DriverKit-AppleUSBFTDI",
                                            "com.apple.DriverKit-AppleUSBFTDI", "AppleUSBFTDI");
  const std::string ftdi_dext =
      DriverNode("IOUserSerial", "com.ftdi.vcp.dext", "com.ftdi.vcp.dext", "FTDIUSBSerial");
  const std::string helper = DriverNode("IOService", "com.FTDI.driver.D2xxHelper");
  const std::string other = IoregDevice(1133, 50475, "", DriverNode("AppleUSBHostHIDDevice", ""));
  const std::string kChoices = "# lasting choices, each with its cost:";
  const struct {
    const char* name;
    std::optional<std::string> xml;
    CheckStatus status;
    const char* summary;
    const char* kind;      // driver_kind of the first interface; "" for no device
    const char* hint_has;  // "" for no hint
    bool kextunload;       // whether the hint may unload a kext
  } cases[] = {
      {"Apple's kext", IoregPlist(IoregDevice(1027, 24577, "A50285BI", apple_kext) + other),
       CheckStatus::kWarn,
       "1 FTDI device on the USB bus; a serial driver holds 6001 A50285BI interface 0 (kext "
       "com.apple.driver.AppleUSBFTDI)",
       "kext", "sudo kextunload -b 'com.apple.driver.AppleUSBFTDI'", true},
      {"FTDI's kext", IoregPlist(IoregDevice(1027, 24577, "B1", ftdi_kext)), CheckStatus::kWarn,
       "1 FTDI device on the USB bus; a serial driver holds 6001 B1 interface 0 (kext "
       "com.FTDI.driver.FTDIUSBSerialDriver)",
       "kext", "sudo kextunload -b 'com.FTDI.driver.FTDIUSBSerialDriver'", true},
      {"Apple's DriverKit extension", IoregPlist(IoregDevice(1027, 24577, "C1", apple_dext)),
       CheckStatus::kWarn,
       "1 FTDI device on the USB bus; a serial driver holds 6001 C1 interface 0 (DriverKit "
       "extension com.apple.DriverKit-AppleUSBFTDI)",
       "dext",
       "# com.apple.DriverKit-AppleUSBFTDI is a DriverKit extension: kextunload does not apply",
       false},
      {"FTDI's DriverKit extension", IoregPlist(IoregDevice(1027, 24592, "D1", ftdi_dext)),
       CheckStatus::kWarn,
       "1 FTDI device on the USB bus; a serial driver holds 6010 D1 interface 0 (DriverKit "
       "extension com.ftdi.vcp.dext)",
       "dext", "removing that app removes the extension", false},
      {"D2xxHelper", IoregPlist(IoregDevice(1027, 24577, "E1", helper)), CheckStatus::kOk,
       "1 FTDI device on the USB bus, none held by a serial driver; D2xxHelper keeps 6001 E1 "
       "interface 0 free for D2XX",
       "d2xxhelper", "", false},
      {"free", IoregPlist(IoregDevice(1027, 24596, "FT4KX9Q1", "")), CheckStatus::kOk,
       "1 FTDI device on the USB bus, none held by a serial driver", "none", "", false},
      {"another vendor only", IoregPlist(other), CheckStatus::kOk, "no FTDI device on the USB bus",
       "", "", false},
      {"not XML", std::string("<plist><array><dict>"), CheckStatus::kSkip,
       "ioreg output is not well-formed XML", "", "", false},
      {"no array", IoregPlist("").replace(IoregPlist("").find("<array>"), 15, "<dict/>"),
       CheckStatus::kSkip, "ioreg output is not a property list holding an array", "", "", false},
      {"ioreg missing", std::nullopt, CheckStatus::kSkip, "cannot list USB devices: gone", "", "",
       false},
  };
  for (const auto& c : cases) {
    const DoctorCheck check = CheckIoregDevices(c.xml, "gone");
    EXPECT_EQ(check.status, c.status) << c.name << ": " << check.summary;
    EXPECT_TRUE(check.summary.starts_with(c.summary)) << c.name << ": " << check.summary;
    const std::string hint = HintText(check).value_or("");
    if (*c.hint_has == '\0') {
      EXPECT_EQ(hint, "") << c.name;
    } else {
      EXPECT_TRUE(Contains(hint, c.hint_has)) << c.name << ":\n" << hint;
      // Every held device gets both lasting choices with their costs.
      EXPECT_TRUE(Contains(hint, kChoices + "\n#  - FTDI's D2xxHelper")) << c.name;
      EXPECT_TRUE(Contains(hint, "FT_SetVIDPID(0x0403, <id>)")) << c.name;
    }
    EXPECT_EQ(Contains(hint, "kextunload -b"), c.kextunload) << c.name << ":\n" << hint;
    if (*c.kind != '\0') {
      EXPECT_EQ(check.details["devices"][0]["interfaces"][0]["driver_kind"], c.kind) << c.name;
    }
  }
  const DoctorCheck check =
      CheckIoregDevices(IoregPlist(IoregDevice(1027, 24596, "FT4KX9Q1", "")), "");
  const auto& device = check.details["devices"][0];
  EXPECT_EQ(device["product_id"], "6014");
  EXPECT_EQ(device["serial"], "FT4KX9Q1");
  EXPECT_EQ(device["product"], "FT232R USB UART");
  EXPECT_EQ(device["location_id"], 336592896);
  EXPECT_EQ(device["interfaces"][0]["driver"], nullptr);
}

// ---- devices: FTDI chips under another vendor id ---------------------------

// A device whose descriptor names an FTDI chip under another vendor id gets
// a note, in sysfs and in ioreg alike, and leaves the status alone; a hub
// with such a bcdDevice (Linux's root hubs give the kernel's version) gets
// none.
TEST(DoctorDevicesTest, NotesFtdiChipsUnderAnotherVendorIdForFtSetVidPid) {
  const char* kNote =
      "; note: 1a86:7523 is an FTDI FT232H under another vendor id, which D2XX lists only after "
      "FT_SetVIDPID(0x1a86, 0x7523)";
  const char* kHint =
      "# to open 1a86:7523 with D2XX, a program calls FT_SetVIDPID(0x1a86, 0x7523) before "
      "FT_CreateDeviceInfoList or FT_Open";
  const struct {
    const char* name;
    const char* bcd;  // of the other vendor's device
    bool note;
  } cases[] = {{"FT232H", "0900", true}, {"not an FTDI chip", "0264", false}};
  for (const auto& c : cases) {
    const TempDir dir;
    MakeUsbTree(dir / "sys", dir / "dev", {{"1-4", "1a86", "7523", "", 1, 5, "", 0666}});
    const std::string hub = dir / "sys/devices/pci0000:00/0000:00:14.0/usb1";
    WriteFile(hub + "/bcdDevice", "0600\n");
    WriteFile(hub + "/bDeviceClass", "09\n");
    WriteFile(hub + "/1-4/bcdDevice", std::string(c.bcd) + "\n");
    WriteFile(hub + "/1-4/bDeviceClass", "00\n");
    const DoctorCheck check = CheckSysfsDevices(dir / "sys", dir / "dev");
    EXPECT_EQ(check.status, CheckStatus::kOk) << c.name;
    EXPECT_EQ(check.summary, std::string("no FTDI device on the USB bus") + (c.note ? kNote : ""))
        << c.name;
    EXPECT_EQ(HintText(check).value_or(""), c.note ? kHint : "") << c.name;
    EXPECT_EQ(check.details["other_vendor_ftdi_chips"].size(), c.note ? 1U : 0U) << c.name;
  }

  const auto with_bcd = [](std::string device, int bcd, int device_class) {
    return device.replace(device.find("<key>locationID</key>"), 0,
                          "<key>bcdDevice</key><integer>" + std::to_string(bcd) +
                              "</integer><key>bDeviceClass</key><integer>" +
                              std::to_string(device_class) + "</integer>");
  };
  const std::string chip = with_bcd(IoregDevice(0x1a86, 0x7523, "", ""), 0x0900, 0);
  const std::string hub = with_bcd(IoregDevice(0x05ac, 0x8104, "", ""), 0x0900, 9);
  const std::string ftdi = with_bcd(IoregDevice(1027, 24596, "FT4KX9Q1", ""), 0x0900, 0);
  const DoctorCheck check = CheckIoregDevices(IoregPlist(chip + hub + ftdi), "");
  EXPECT_EQ(check.status, CheckStatus::kOk);
  EXPECT_EQ(check.summary,
            std::string("1 FTDI device on the USB bus, none held by a serial driver") + kNote);
  EXPECT_EQ(HintText(check).value_or(""), kHint);
}

}  // namespace
}  // namespace kravo
