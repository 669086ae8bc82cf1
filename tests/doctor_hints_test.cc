// Every hint the doctor prints, pasted. Each row plants a state in a private
// /usr/local, runs the built `kravo-drivers doctor`, runs each line of the
// finding's hint exactly as printed (as root with `sudo` taken out where a
// line uses it, otherwise as the user who ran the doctor), runs the doctor
// again and expects the finding gone. A finding whose hint cannot fix it by
// design says why in its row; its hint must then hold no command at all.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/driver_layout.h"
#include "platform/unprivileged.h"
#include "support/macho_fixture.h"
#include "support/test_support.h"
#include "test_paths.h"

namespace kravo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::MakeDirs;
using test_support::MakeSymlink;
using test_support::Payload;
using test_support::ProcessOutput;
using test_support::RunCaptured;
using test_support::WriteFile;

const DriverLayout& layout = FixedDriverLayout();
const uid_t kUser = test_support::UnnamedId(0);   // owns what a row gives to a user
const gid_t kGroup = test_support::UnnamedId(1);  // a group that may write what a row gives it

// The built program with its payload, where nobody can run it too.
const test_support::WorldReadableBundle& Bundle() {
  static const test_support::WorldReadableBundle bundle({"kravo-drivers"});
  return bundle;
}
std::string Program() { return Bundle().macos_dir() + "/kravo-drivers"; }

// `argv` as root, or as the unprivileged user (nobody) when `as_user`.
ProcessOutput Run(std::vector<std::string> argv, bool as_user) {
  if (as_user) {
    argv.insert(argv.begin(),
                {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
  }
  return RunCaptured(argv);
}

// One doctor run: every check by id.
json Doctor(const std::string& program, bool as_user) {
  const ProcessOutput run = Run({program, "doctor", "--json"}, as_user);
  const json report = json::parse(run.out, nullptr, false);
  EXPECT_TRUE(report.is_object()) << run.out << run.err;
  return report.is_object() ? report["checks"] : json::array();
}

const json* Find(const json& checks, const std::string& id) {
  const auto found = std::find_if(checks.begin(), checks.end(),
                                  [&id](const json& check) { return check["id"] == id; });
  return found == checks.end() ? nullptr : &*found;
}

std::vector<std::string> Lines(const json& check) {
  std::vector<std::string> lines;
  if (!check["hint"].is_string()) return lines;
  const std::string hint = check["hint"];
  for (size_t start = 0; start <= hint.size();) {
    size_t end = hint.find('\n', start);
    if (end == std::string::npos) end = hint.size();
    lines.push_back(hint.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The hint's lines; a line that points to an earlier check's same command
// stands for that check's lines.
std::vector<std::string> HintLines(const json& checks, const json& check) {
  constexpr std::string_view kSame = "# the same command as for ";
  std::vector<std::string> lines;
  for (const std::string& line : Lines(check)) {
    if (!line.starts_with(kSame)) {
      lines.push_back(line);
      continue;
    }
    const std::string id = line.substr(kSame.size(), line.find(' ', kSame.size()) - kSame.size());
    if (const json* earlier = Find(checks, id)) {
      const std::vector<std::string> same = Lines(*earlier);
      std::copy_if(same.begin(), same.end(), std::back_inserter(lines),
                   [kSame](const std::string& each) { return !each.starts_with(kSame); });
    }
  }
  return lines;
}

// A hint line as pasted into a shell: as root without `sudo` where it starts
// with it, otherwise as the doctor's user.
ProcessOutput Paste(std::string line, bool as_user) {
  const bool sudo = line.starts_with("sudo ");
  if (sudo) {
    line.erase(0, 5);
    for (size_t at = line.find("&& sudo "); at != std::string::npos;
         at = line.find("&& sudo ", at)) {
      line.erase(at + 3, 5);
    }
  }
  return Run({"/bin/sh", "-c", line}, as_user && !sudo);
}

struct Row {
  const char* name;
  std::function<void()> plant;
  const char* id;                   // the check that reports the finding
  const char* finding;              // part of its summary
  const char* by_design = nullptr;  // why its hint cannot fix it; nullptr: it does
  bool as_user = false;             // the doctor runs as nobody, not as root
  int failures = -1;  // problems before (failed checks less those of the same cause as another)
  // A later check that fails for the same cause: its id and part of its
  // summary. It must name that cause, give no hint, and be gone with it.
  const char* also_id = nullptr;
  const char* also_finding = nullptr;
  // The program whose doctor runs; "" for Program().
  std::function<std::string()> program = [] { return std::string(); };
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

void Chown(const std::string& path, uid_t who) {
  ASSERT_EQ(lchown(path.c_str(), who, who), 0) << path;
}

void Install() { test_support::InstallPayload(layout); }

// A complete install of `version` with the bundled headers: its library
// (`bytes`) behind the link.
void InstallVersion(const std::string& version, const std::string& bytes) {
  Install();
  const std::string name = "libftd2xx." + version + ".dylib";
  WriteFile(layout.library_dir + "/" + name, bytes);
  // Another version is a user's file, as a package manager leaves it: its
  // code is then run as that user. Root's own copy of a library this app
  // does not carry is never run at all.
  if (geteuid() == 0) {
    const auto nobody = kravo::platform::NobodyIdentity();
    if (nobody &&
        lchown((layout.library_dir + "/" + name).c_str(), nobody->uid, nobody->gid) != 0) {
      ADD_FAILURE() << "lchown " << name;
    }
  }
  fs::remove(layout.library_link);
  MakeSymlink(name, layout.library_link);
  fs::remove(layout.versioned_library);
}

std::string Bytes(const char* path) { return test_support::ReadFile(path); }

// The mode of /usr/local and of every path below it, by lstat, with the
// inode: a file the install puts in place anew is another file.
struct Mode {
  std::string path;
  ino_t inode;
  mode_t mode;
};
std::vector<Mode> Modes() {
  std::vector<Mode> modes;
  std::vector<std::string> paths = {layout.prefix_dir};
  for (const std::string& entry : test_support::ListTree(layout.prefix_dir)) {
    // cppcheck-suppress useStlAlgorithm
    paths.push_back(layout.prefix_dir + "/" + entry);
  }
  for (const std::string& path : paths) {
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
      modes.push_back({path, st.st_ino, st.st_mode & 07777});
    }
  }
  return modes;
}

// Gives `path` (a directory) an ACL entry that lets kUser write it.
void GrantByAcl(const std::string& path) {
  const ProcessOutput run =
      RunCaptured({"/usr/bin/setfacl", "-m", "u:" + std::to_string(kUser) + ":rwx", path});
  ASSERT_EQ(run.status, 0) << run.err;
}

class DoctorHintsTest : public ::testing::TestWithParam<Row> {
 protected:
  static void SetUpTestSuite() { skip_reason_ = test_support::EnterPrivateUsrLocal(); }

  void SetUp() override {
    if (!skip_reason_.empty()) KRAVO_SKIP_WITHOUT_PRIVATE_USR_LOCAL(skip_reason_);
    for (const std::string& entry : test_support::ListTree(layout.prefix_dir)) {
      fs::remove_all(layout.prefix_dir + "/" + entry);
    }
    ASSERT_EQ(chown(layout.prefix_dir.c_str(), 0, 0), 0);
    ASSERT_EQ(chmod(layout.prefix_dir.c_str(), 0755), 0);
  }

  static inline std::string skip_reason_;
};

TEST_P(DoctorHintsTest, Row) {
  const Row& row = GetParam();
  row.plant();
  std::string program = row.program();
  if (program.empty()) program = Program();

  const json before = Doctor(program, row.as_user);
  const json* check = Find(before, row.id);
  ASSERT_NE(check, nullptr) << before.dump();
  const std::string summary = (*check)["summary"];
  ASSERT_NE(summary.find(row.finding), std::string::npos) << before.dump(2);
  if (row.failures >= 0) {
    const auto failed = std::count_if(before.begin(), before.end(), [](const json& each) {
      return each["status"] == "fail" && !each["details"].contains("same_cause");
    });
    EXPECT_EQ(failed, row.failures) << "one cause, one problem:\n" << before.dump(2);
  }
  if (row.also_id != nullptr) {
    const json* also = Find(before, row.also_id);
    ASSERT_NE(also, nullptr);
    const std::string text = (*also)["summary"];
    EXPECT_NE(text.find(row.also_finding), std::string::npos) << before.dump(2);
    EXPECT_NE(text.find(std::string("(same cause as ") + row.id + ")"), std::string::npos) << text;
    EXPECT_TRUE((*also)["hint"].is_null()) << (*also).dump();
  }
  const std::vector<std::string> lines = HintLines(before, *check);

  if (row.by_design != nullptr) {
    for (const std::string& line : lines) {
      EXPECT_TRUE(line.starts_with("#")) << "a command in a hint that cannot work: " << line;
    }
    return;
  }
  ASSERT_FALSE(lines.empty()) << "no hint for " << summary;
  const std::vector<Mode> modes_before = Modes();
  for (const std::string& line : lines) {
    if (line.starts_with("#")) continue;
    const ProcessOutput pasted = Paste(line, row.as_user);
    EXPECT_EQ(pasted.status, 0) << line << "\n" << pasted.out << pasted.err;
  }
  // No hint lets more users change a file: no file there before gains a
  // write or set-id bit.
  for (const Mode& now : Modes()) {
    const auto earlier = std::find_if(
        modes_before.begin(), modes_before.end(),
        [&now](const Mode& entry) { return entry.path == now.path && entry.inode == now.inode; });
    if (earlier == modes_before.end()) continue;
    EXPECT_EQ(now.mode & ~earlier->mode & 06222, 0u)
        << now.path << " gained mode bits: " << std::oct << now.mode;
  }
  const json after = Doctor(program, row.as_user);
  const json* again = Find(after, row.id);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ((*again)["summary"].get<std::string>().find(row.finding), std::string::npos)
      << "still there after the hint:\n"
      << after.dump(2);
  if (row.also_id != nullptr) {
    const json* also = Find(after, row.also_id);
    ASSERT_NE(also, nullptr);
    EXPECT_EQ((*also)["summary"].get<std::string>().find(row.also_finding), std::string::npos)
        << after.dump(2);
  }
}

const Row kRows[] = {
    // The installed states the window, status and install disagreed on.
    {.name = "nothing_installed",
     .plant = [] {},
     .id = "files",
     .finding = "drivers not installed",
     .failures = 1},
    {.name = "link_missing_library_present",
     .plant =
         [] {
           Install();
           fs::remove(layout.library_link);
         },
     .id = "link",
     .finding = "libftd2xx.dylib missing",
     .failures = 1},
    {.name = "link_dangling",
     .plant =
         [] {
           Install();
           fs::remove(layout.versioned_library);
         },
     .id = "files",
     .finding = "libftd2xx.1.4.30.dylib is missing",
     .failures = 1},
    {.name = "bundled_library_of_0_bytes",
     .plant =
         [] {
           Install();
           WriteFile(layout.versioned_library, "");
         },
     .id = "files",
     .finding = "1.4.30 is not intact",
     .failures = 1},
    {.name = "bundled_library_garbage",
     .plant =
         [] {
           Install();
           WriteFile(layout.versioned_library, "garbage");
         },
     .id = "files",
     .finding = "is not the bundled file",
     .failures = 1},
    // What is at the library's name is told, whatever files said, and
    // counts once.
    {.name = "bundled_library_of_another_architecture",
     .plant =
         [] {
           Install();
           WriteFile(layout.versioned_library,
                     test_support::MachOFile({.cpu = test_support::kCpuArm64}));
         },
     .id = "files",
     .finding = "is not the bundled file",
     .failures = 1,
     .also_id = "architecture",
     .also_finding = "an arm64 Mach-O library"},
    {.name = "bundled_library_of_3_bytes",
     .plant =
         [] {
           Install();
           WriteFile(layout.versioned_library, "abc");
         },
     .id = "files",
     .finding = "is not the bundled file",
     .failures = 1,
     .also_id = "architecture",
     .also_finding = "not a library: too short for any header"},
    {.name = "bundled_library_that_does_not_load",
     .plant =
         [] {
           Install();
           WriteFile(layout.versioned_library, Bytes(KRAVO_UNRESOLVED_LIBRARY));
         },
     .id = "files",
     .finding = "is not the bundled file",
     .failures = 1},
    {.name = "older_version_that_does_not_load",
     .plant = [] { InstallVersion("1.4.24", Bytes(KRAVO_UNRESOLVED_LIBRARY)); },
     .id = "load",
     .finding = "the loader refuses it"},
    {.name = "older_version",
     .plant = [] { InstallVersion("1.4.24", Payload("libftd2xx.1.4.30.dylib")); },
     .id = "link",
     .finding = "links libftd2xx.1.4.24.dylib, not libftd2xx.1.4.30.dylib"},
    {.name = "newer_version",
     .plant = [] { InstallVersion("1.4.31", Payload("libftd2xx.1.4.30.dylib")); },
     .id = "link",
     .finding = "1.4.31, newer than the bundled 1.4.30, is kept",
     .by_design = "a newer version is kept; going back is a choice, shown only as a comment",
     .failures = 0},
    // A newer version whose header shows it cannot load here is replaced:
    // the real install line, not a comment.
    {.name = "newer_version_for_another_system",
     .plant =
         [] {
           InstallVersion("1.4.31", test_support::MachOFile({.cpu = test_support::kCpuArm64}));
         },
     .id = "files",
     .finding = "1.4.31 cannot load here",
     .failures = 1,
     .also_id = "architecture",
     .also_finding = "an arm64 Mach-O library"},
    // The stand-in is named only for its own bytes.
    {.name = "another_library_behind_the_link_in_a_standin_build",
     .plant =
         [] {
           InstallVersion("1.4.31", Bytes(KRAVO_UNRESOLVED_LIBRARY));
           // The stand-in's bytes left at the bundled version's name.
           WriteFile(layout.versioned_library, Payload("libftd2xx.1.4.30.dylib"));
         },
     .id = "payload",
     .finding = "the installed library is not the bundled stand-in",
     .by_design = "a notice of what the app carries; nothing to run"},
    {.name = "older_version_left_by_an_upgrade",
     .plant =
         [] {
           Install();
           WriteFile(layout.library_dir + "/libftd2xx.1.4.24.dylib", "old");
         },
     .id = "other-copies",
     .finding = "left by an upgrade, harmless: /usr/local/lib/libftd2xx.1.4.24.dylib",
     .by_design = "harmless, and kept for programs that link that versioned name",
     .failures = 0},
    {.name = "library_directory_a_link",
     .plant =
         [] {
           Install();
           fs::rename(layout.library_dir, layout.prefix_dir + "/elsewhere");
           MakeSymlink(layout.prefix_dir + "/elsewhere", layout.library_dir);
         },
     .id = "permissions",
     .finding = "/usr/local/lib is a link (to /usr/local/elsewhere), not a real directory",
     .failures = 1},
    {.name = "include_directory_a_link",
     .plant =
         [] {
           Install();
           fs::rename(layout.include_dir, layout.prefix_dir + "/elsewhere");
           MakeSymlink("elsewhere", layout.include_dir);
         },
     .id = "permissions",
     .finding = "/usr/local/include is a link",
     .failures = 1},
    {.name = "directory_where_the_header_belongs",
     .plant =
         [] {
           Install();
           fs::remove(layout.header);
           MakeDirs(layout.header);
         },
     .id = "files",
     .finding = "ftd2xx.h is a directory, not the installed file",
     .failures = 1},
    {.name = "the_apps_payload_changed",
     .plant = [] { Install(); },
     .id = "app-payload",
     .finding = "the app's payload does not match its build",
     .by_design = "the install refuses such a payload; only a fresh copy of the app helps",
     .failures = 1,
     .program =
         [] {
           static const test_support::WorldReadableBundle changed({"kravo-drivers"});
           const std::string header = changed.macos_dir() + "/../Resources/d2xx/ftd2xx.h";
           WriteFile(header, "changed");
           chmod(header.c_str(), 0644);
           return changed.macos_dir() + "/kravo-drivers";
         }},
    {.name = "library_directory_only_root_can_read",
     .plant =
         [] {
           Install();
           ASSERT_EQ(chmod(layout.library_dir.c_str(), 0700), 0);
         },
     .id = "files",
     .finding = "cannot read /usr/local/lib: Permission denied",
     .as_user = true,
     .failures = 1},
    {.name = "lib_and_include_owned_by_a_user_with_homebrew",
     .plant =
         [] {
           Install();
           MakeDirs(layout.prefix_dir + "/Homebrew");
           Chown(layout.library_dir, kUser);
           Chown(layout.include_dir, kUser);
         },
     .id = "permissions",
     .finding = "as Homebrew lays out /usr/local",
     .by_design = "Homebrew's own layout: taking the folders back would break Homebrew",
     .failures = 0},
    // The doctor's other findings that have a hint.
    {.name = "lib_owned_by_a_user_without_homebrew",
     .plant =
         [] {
           Install();
           Chown(layout.library_dir, kUser);
         },
     .id = "permissions",
     .finding = "writable by users other than root",
     .failures = 0},
    // What only the next install meets is a warning while the drivers in
    // place work, and a problem when they do not.
    {.name = "prefix_writable_by_its_group",
     .plant =
         [] {
           Install();
           ASSERT_EQ(chmod(layout.prefix_dir.c_str(), 0775), 0);
         },
     .id = "permissions",
     .finding = "the install refuses: /usr/local is not a directory only root can change",
     .failures = 0},
    {.name = "prefix_owned_by_a_user",
     .plant =
         [] {
           Install();
           Chown(layout.prefix_dir, kUser);
         },
     .id = "permissions",
     .finding = "the install refuses: /usr/local is not a directory only root can change",
     .failures = 0},
    {.name = "prefix_lib_and_include_owned_by_a_user",
     .plant =
         [] {
           Install();
           for (const std::string* dir :
                {&layout.prefix_dir, &layout.library_dir, &layout.include_dir}) {
             Chown(*dir, kUser);
           }
         },
     .id = "permissions",
     .finding = "the install refuses: /usr/local is not a directory only root can change",
     .failures = 0},
    {.name = "prefix_owned_by_a_user_and_the_link_missing",
     .plant =
         [] {
           Install();
           fs::remove(layout.library_link);
           Chown(layout.prefix_dir, kUser);
         },
     .id = "permissions",
     .finding = "the install refuses: /usr/local is not a directory only root can change",
     .failures = 2},
    {.name = "prefix_with_an_acl",
     .plant =
         [] {
           Install();
           GrantByAcl(layout.prefix_dir);
         },
     .id = "permissions",
     .finding = "the install refuses: /usr/local is not a directory only root can change",
     .failures = 0},
    // ACLs and a group count on lib and include too.
    {.name = "lib_with_an_acl",
     .plant =
         [] {
           Install();
           GrantByAcl(layout.library_dir);
         },
     .id = "permissions",
     .finding = "an ACL that may grant more",
     .failures = 0},
    {.name = "include_writable_by_its_group",
     .plant =
         [] {
           Install();
           ASSERT_EQ(lchown(layout.include_dir.c_str(), 0, kGroup), 0);
           ASSERT_EQ(chmod(layout.include_dir.c_str(), 0775), 0);
         },
     .id = "permissions",
     .finding = "writable by users other than root",
     .failures = 0},
    {.name = "header_only_its_owner_can_read",
     .plant =
         [] {
           Install();
           ASSERT_EQ(chmod(layout.types_header.c_str(), 0600), 0);
         },
     .id = "permissions",
     .finding = "not readable by other users: /usr/local/include/WinTypes.h",
     .failures = 1},
    {.name = "header_a_link",
     .plant =
         [] {
           Install();
           fs::rename(layout.header, layout.prefix_dir + "/ftd2xx.h");
           MakeSymlink(layout.prefix_dir + "/ftd2xx.h", layout.header);
         },
     .id = "files",
     .finding = "/usr/local/include/ftd2xx.h is a link, not the installed file",
     .failures = 1},
    {.name = "regular_file_at_the_links_name",
     .plant =
         [] {
           Install();
           fs::remove(layout.library_link);
           fs::copy_file(layout.versioned_library, layout.library_link);
         },
     .id = "link",
     .finding = "is a file, not a symbolic link"},
    {.name = "link_out_of_the_library_directory",
     .plant =
         [] {
           Install();
           fs::copy_file(layout.versioned_library, layout.prefix_dir + "/libftd2xx.1.4.30.dylib");
           fs::remove(layout.library_link);
           MakeSymlink(layout.prefix_dir + "/libftd2xx.1.4.30.dylib", layout.library_link);
         },
     .id = "link",
     .finding = "points outside"},
    {.name = "link_to_nothing_beside_the_library",
     .plant =
         [] {
           Install();
           fs::remove(layout.library_link);
           MakeSymlink("libftd2xx.1.4.24.dylib", layout.library_link);
         },
     .id = "link",
     .finding = "names nothing that loads",
     .failures = 1},
    // Not here: the quarantine (macOS only; its hint is the same install),
    // files' warning for another version FTDI did not sign (only a Mach-O
    // library has a signature, and one cannot load here, which files fails
    // for with the same install),
    // the devices' unbind and udev lines (they need an FTDI device on the
    // bus) and --app's relink and signing lines (they change the user's own program).
};

INSTANTIATE_TEST_SUITE_P(Rows, DoctorHintsTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& row) { return row.param.name; });

// The environment's hint is for the shell the variable is set in: pasted
// there, the next doctor run from that shell no longer finds it. Each line
// of the hint is pasted as printed, in one shell that first sets the
// variable as a startup file would.
TEST_F(DoctorHintsTest, EnvironmentHintFixesTheShellItIsPastedInto) {
  Install();
  const std::string other = layout.prefix_dir + "/other";
  MakeDirs(other);
  WriteFile(other + "/libftd2xx.so.1.4.27", "another copy");
  for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
           {"LD_LIBRARY_PATH", other}, {"LD_PRELOAD", other + "/libftd2xx.so.1.4.27"}}) {
    SCOPED_TRACE(name);
    std::string set = "export ";
    set += name;
    set += "='";
    set += value;
    set += "'\n";
    const std::string doctor = "exec \"$0\" doctor environment --json\n";
    const auto environment = [](const ProcessOutput& run) {
      const json report = json::parse(run.out, nullptr, false);
      const json* check = report.is_object() ? Find(report["checks"], "environment") : nullptr;
      return check != nullptr ? *check : json();
    };
    // LD_PRELOAD names a file that is no library: the shell started with it
    // says so and goes on, as a user's shell would.
    const ProcessOutput first = RunCaptured({"/bin/sh", "-c", set + doctor, Program()});
    const json before = environment(first);
    ASSERT_EQ(before["status"], "warn") << first.out << first.err;
    std::string pasted = set;
    for (const std::string& line : Lines(before)) pasted += line + "\n";
    const ProcessOutput second = RunCaptured({"/bin/sh", "-c", pasted + doctor, Program()});
    const json after = environment(second);
    EXPECT_EQ(after["status"], "ok") << pasted << second.out << second.err;
  }
}

}  // namespace
}  // namespace kravo
