// vcp-dext against the two formats macOS gives: db.plist as XML and the text
// of `systemextensionsctl list`.
#include "system_extensions.h"

#include <gtest/gtest.h>

#include <string>

#include "doctor_test_util.h"
#include "support/test_support.h"

namespace kravo {
namespace {

using doctor_test_util::Contains;
using test_support::TempDir;
using test_support::WriteFile;

// One entry of db.plist's `extensions` array, with the keys macOS writes.
std::string DbEntry(const std::string& identifier, const std::string& state,
                    const std::string& version) {
  return "<dict>"
         "<key>bundleVersion</key><dict>"
         "<key>CFBundleShortVersionString</key><string>" +
         version +
         "</string><key>CFBundleVersion</key><string>0</string></dict>"
         "<key>categories</key><array><string>com.apple.system_extension.driver_extension</string>"
         "</array>"
         "<key>container</key><dict><key>bundlePath</key>"
         "<string>/Applications/FTDIUSBSerialDextInstaller.app</string></dict>"
         "<key>identifier</key><string>" +
         identifier +
         "</string>"
         "<key>originPath</key><string>/Applications/FTDIUSBSerialDextInstaller.app/Contents/"
         "Library/SystemExtensions/" +
         identifier +
         ".dext</string>"
         "<key>state</key><string>" +
         state +
         "</string>"
         "<key>teamID</key><string>658CPPCMJJ</string>"
         "</dict>";
}

std::string Db(const std::string& entries) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\"><dict>"
         "<key>bootUUID</key><string>5E3A0F0E-0000-0000-0000-000000000000</string>"
         "<key>extensionPolicies</key><array/>"
         "<key>extensions</key><array>" +
         entries + "</array></dict></plist>\n";
}

// `systemextensionsctl list` as it prints one driver extension.
std::string ListText(const std::string& state, bool go_to_settings) {
  std::string text =
      "1 extension(s)\n"
      "--- com.apple.system_extension.driver_extension\n";
  if (go_to_settings) {
    text +=
        "---(Go to 'System Settings > General > Login Items & Extensions > Driver "
        "Extensions' to modify these system extension(s))\n";
  }
  text +=
      "enabled\tactive\tteamID\tbundleID (version)\tname\t[state]\n"
      "*\t*\t658CPPCMJJ\tcom.ftdi.vcp.dext (1.6/0)\tNullDriver\t[" +
      state + "]\n";
  return text;
}

platform::CommandOutput Printed(const std::string& text) {
  return {.status = 0, .timed_out = false, .truncated = false, .output = text};
}

TEST(VcpDextTest, ReadsDbPlistOrElseSystemextensionsctlAndSaysWhatTheExtensionDoes) {
  const std::string other = DbEntry("com.example.driver", "activated_enabled", "2.0");
  const struct {
    const char* name;
    std::optional<std::string> db;  // nullopt: no db.plist
    platform::CommandOutput list;   // what systemextensionsctl gives
    CheckStatus status;
    const char* summary;  // part of it
    const char* source;   // nullptr: none
  } cases[] = {
      {"active in db.plist", Db(other + DbEntry("com.ftdi.vcp.dext", "activated_enabled", "1.6")),
       Printed(""), CheckStatus::kWarn, "com.ftdi.vcp.dext 1.6 is active: it claims FTDI's devices",
       "db"},
      {"waiting for approval in db.plist",
       Db(DbEntry("com.ftdi.vcp.dext", "activated_waiting_for_user", "1.6")), Printed(""),
       CheckStatus::kWarn, "1.6 is waiting for your approval in System Settings", "db"},
      {"waiting for a restart in db.plist",
       Db(DbEntry("com.ftdi.vcp.dext", "terminated_waiting_to_uninstall_on_reboot", "1.5")),
       Printed(""), CheckStatus::kOk, "1.5 is being removed: it goes when the Mac restarts", "db"},
      // An old version on its way out does not hide the active one.
      {"an old one leaving, a new one active",
       Db(DbEntry("com.ftdi.vcp.dext", "terminated_waiting_to_uninstall_on_reboot", "1.5") +
          DbEntry("com.ftdi.vcp.dext", "activated_enabled", "1.6")),
       Printed(""), CheckStatus::kWarn, "1.6 is active", "db"},
      {"absent from db.plist", Db(other), Printed(ListText("activated enabled", false)),
       CheckStatus::kOk, "FTDI's serial driver extension is not installed", "db"},
      {"active in systemextensionsctl", std::nullopt, Printed(ListText("activated enabled", false)),
       CheckStatus::kWarn, "com.ftdi.vcp.dext 1.6 is active", "ctl"},
      {"waiting in systemextensionsctl", "bplist00\x01",
       Printed(ListText("activated waiting for user", true)), CheckStatus::kWarn,
       "1.6 is waiting for your approval", "ctl"},
      {"absent from systemextensionsctl", std::nullopt, Printed("0 extension(s)\n"),
       CheckStatus::kOk, "is not installed", "ctl"},
      {"neither readable",
       std::nullopt,
       {.status = 1, .timed_out = false, .truncated = false, .output = ""},
       CheckStatus::kSkip,
       "cannot tell: ",
       nullptr},
      {"systemextensionsctl too slow",
       std::nullopt,
       {.status = platform::kNotStarted, .timed_out = true, .truncated = false, .output = ""},
       CheckStatus::kSkip,
       "systemextensionsctl did not finish in time",
       nullptr},
      {"systemextensionsctl prints something else", std::nullopt, Printed("usage: ...\n"),
       CheckStatus::kSkip, "systemextensionsctl list: its output has no count of extensions",
       nullptr},
  };
  for (const auto& c : cases) {
    const TempDir dir;
    const std::string db = dir / "db.plist";
    if (c.db) WriteFile(db, *c.db);
    const DoctorCheck check = CheckVcpDext(true, db, [&c] { return c.list; });
    EXPECT_EQ(check.id, "vcp-dext");
    EXPECT_EQ(check.status, c.status) << c.name << ": " << check.summary;
    EXPECT_TRUE(Contains(check.summary, c.summary)) << c.name << ": " << check.summary;
    const std::string hint = HintText(check).value_or("");
    // Uninstalling with systemextensionsctl needs SIP off: never suggested.
    EXPECT_FALSE(Contains(hint, "systemextensionsctl")) << c.name << ":\n" << hint;
    if (c.status == CheckStatus::kWarn) {
      EXPECT_TRUE(Contains(hint, "move /Applications/FTDIUSBSerialDextInstaller.app to the Trash"))
          << c.name << ":\n"
          << hint;
    }
    if (c.source == nullptr) {
      EXPECT_EQ(check.details["source"], nullptr) << c.name;
    } else {
      EXPECT_EQ(check.details["source"],
                std::string(c.source) == "db" ? db : "systemextensionsctl list")
          << c.name;
    }
  }
}

TEST(VcpDextTest, ActiveSaysBothWaysOutAndOtherSystemsSkip) {
  const TempDir dir;
  WriteFile(dir / "db.plist", Db(DbEntry("com.ftdi.vcp.dext", "activated_enabled", "1.6")));
  const DoctorCheck check = CheckVcpDext(true, dir / "db.plist", [] { return Printed(""); });
  EXPECT_EQ(HintText(check).value_or(""),
            "# remove its host app to remove it: in the Finder, move "
            "/Applications/FTDIUSBSerialDextInstaller.app to the Trash (macOS asks for an "
            "administrator's password), then plug the device in again\n"
            "# or keep it and use the device through its serial port (/dev/cu.usbserial-*) "
            "instead of D2XX");
  EXPECT_EQ(check.details["extensions"][0]["team_id"], "658CPPCMJJ");
  EXPECT_EQ(check.details["extensions"][0]["host_app"],
            "/Applications/FTDIUSBSerialDextInstaller.app");

  bool asked = false;
  const DoctorCheck linux_check = CheckVcpDext(false, dir / "db.plist", [&asked] {
    asked = true;
    return Printed("");
  });
  EXPECT_EQ(linux_check.status, CheckStatus::kSkip);
  EXPECT_FALSE(asked);
}

}  // namespace
}  // namespace kravo
