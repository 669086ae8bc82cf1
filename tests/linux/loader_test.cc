// The loader check of the linux product: whether a program that names
// libftd2xx.so by that bare name gets the installed library, asked of the
// real loader and its cache. The built kravo-drivers runs as root in a
// private mount namespace with a tmpfs /usr/local and an overlay over /etc,
// so that /sbin/ldconfig writes its cache there and the machine's own /etc
// never changes; as root the check runs in the unprivileged child. Each
// failure's hint is pasted as printed (without `sudo`, as root) and fixes it.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/driver_layout.h"
#include "platform/unprivileged.h"
#include "support/test_support.h"
#include "test_paths.h"

namespace kravo {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using test_support::ProcessOutput;
using test_support::RunCaptured;

constexpr const char kLdconfig[] = "/sbin/ldconfig";

class LoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why_not = test_support::EnterPrivateUsrLocal();
    if (!why_not.empty()) KRAVO_SKIP_WITHOUT_PRIVATE_USR_LOCAL(why_not);
    why_not = test_support::OverlayEtc(etc_layer_.path());
    ASSERT_EQ(why_not, "");
    overlaid_ = true;
  }

  void TearDown() override {
    if (overlaid_) test_support::UnmountOverlayEtc(etc_layer_.path());
  }

  static std::string Program() {
    return std::string(test_support::kAppMacOSDir) + "/kravo-drivers";
  }

  static ProcessOutput Run(std::vector<std::string> args) {
    args.insert(args.begin(), Program());
    return RunCaptured(args);
  }

  // The loader check as `doctor loader --json` gives it, and every hint
  // line of the checks that ran.
  static json Loader(std::vector<std::string>* hints = nullptr) {
    const ProcessOutput doctor = Run({"doctor", "--json", "loader"});
    const json report = json::parse(doctor.out, nullptr, false);
    EXPECT_TRUE(report.is_object()) << doctor.out << doctor.err;
    json found;
    for (const json& check : report.value("checks", json::array())) {
      if (check["id"] == "loader") found = check;
      if (hints == nullptr || !check["hint"].is_string()) continue;
      std::string text = check["hint"];
      for (size_t start = 0; start <= text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        if (!line.empty() && !line.starts_with("#")) hints->push_back(line);
        start = end + 1;
      }
    }
    EXPECT_FALSE(found.is_null()) << doctor.out;
    return found;
  }

  // A hint line as pasted into root's shell: without `sudo`.
  static void Paste(std::string line) {
    if (line.starts_with("sudo ")) line.erase(0, 5);
    const ProcessOutput pasted = RunCaptured({"/bin/sh", "-c", line});
    EXPECT_EQ(pasted.status, 0) << line << "\n" << pasted.out << pasted.err;
  }

  test_support::TempDir etc_layer_;
  bool overlaid_ = false;
};

TEST_F(LoaderTest, FindsTheInstalledLibraryOnceTheCacheKnowsItAndTheHintsFixTheRest) {
  const DriverLayout& layout = FixedDriverLayout();
  ASSERT_EQ(layout.kind, LayoutKind::kLinux);
  const std::string nobody = platform::NobodyIdentity().value().name;
  const std::string other = layout.library_dir + "/libftd2xx.so.1.0.0";
  const std::string leads = "libftd2xx.so leads the loader to ";
  const struct {
    const char* name;
    std::function<void()> make;
    std::string summary;  // what the failure says; "" for none
    std::string hint;     // the loader's own hint line; "" for none
  } cases[] = {
      {"laid out, then ldconfig", [] { ASSERT_EQ(RunCaptured({kLdconfig}).status, 0); }, "", ""},
      {"laid out, the cache not rebuilt", [] {},
       "the loader finds no libftd2xx.so by that name: libftd2xx.so: cannot open shared object "
       "file: No such file or directory (as " +
           nobody + ")",
       "sudo " + std::string(LdconfigPath())},
      {"the link names another file",
       [&] {
         fs::copy_file(layout.versioned_library, other);
         ASSERT_EQ(RunCaptured({kLdconfig}).status, 0);
         fs::remove(layout.library_link);
         fs::create_symlink("libftd2xx.so.1.0.0", layout.library_link);
       },
       leads + other + ", not to the installed " + layout.versioned_library + " (as " + nobody +
           ")",
       "# the same command as for "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all("/usr/local/lib");
    fs::remove_all("/usr/local/include");
    // A cache built before the files were laid: stale once they are.
    ASSERT_EQ(RunCaptured({kLdconfig}).status, 0);
    if (RunCaptured({kLdconfig, "-p"}).out.find("libftd2xx.so ") != std::string::npos) {
      GTEST_SKIP() << "this machine has a libftd2xx.so of its own where the loader looks";
    }
    test_support::InstallPayload(layout);
    c.make();

    std::vector<std::string> hints;
    const json before = Loader(&hints);
    if (c.summary.empty()) {
      EXPECT_EQ(before["status"], "ok") << before.dump();
      const std::string ok =
          std::string(leads).append(layout.versioned_library).append(" (as " + nobody + ")");
      EXPECT_EQ(before["summary"], ok);
      const ProcessOutput status = Run({"status"});
      EXPECT_NE(status.out.find("\nloader: finds libftd2xx.so (checked as " + nobody + ")\n"),
                std::string::npos)
          << status.out;
      const json status_json = json::parse(Run({"status", "--json"}).out, nullptr, false);
      EXPECT_EQ(status_json["loader"], true) << status_json.dump();
      continue;
    }
    EXPECT_EQ(before["status"], "fail") << before.dump();
    EXPECT_EQ(before["summary"], c.summary);
    EXPECT_TRUE(before["hint"].is_string() && before["hint"].get<std::string>().starts_with(c.hint))
        << before.dump();
    const ProcessOutput status = Run({"status"});
    EXPECT_NE(status.out.find("\nloader: does not find libftd2xx.so"), std::string::npos)
        << status.out;
    // Every command the doctor gave, pasted as printed, and the loader finds
    // the installed library.
    ASSERT_FALSE(hints.empty());
    for (const std::string& line : hints) Paste(line);
    const json after = Loader();
    EXPECT_EQ(after["status"], "ok") << after.dump();
  }
}

}  // namespace
}  // namespace kravo
