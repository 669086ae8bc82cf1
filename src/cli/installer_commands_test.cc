// status, install and uninstall on RunCli below a throwaway root.
#include "cli/installer_commands.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_test_util.h"
#include "core/install_script.h"
#include "core/probe.h"
#include "doctor/doctor.h"
#include "platform/digest.h"
#include "platform/host.h"
#include "support/elf_fixture.h"
#include "support/macho_fixture.h"
#include "support/test_support.h"

namespace kravo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::CliTest;
using test_support::ListTree;
using test_support::MakeDirs;
using test_support::MakeSymlink;
using test_support::Payload;
using test_support::ReadFile;
using test_support::ScopedEnv;
using test_support::Snapshot;
using test_support::WriteFile;

constexpr uint32_t kCpuPowerPc = 18;  // a Mach-O CPU no machine here runs

// Each state with what status prints, its one-line reason on stderr and its
// exit status: 0 only for the bundled version intact (or a newer one that
// loads).
TEST_F(CliTest, StatusInEachProbeState) {
  // The rows below hold strings built from these paths before any row runs. They stay right
  // because only the tree below root is wiped and remade, never the layout itself.
  const DriverLayout& l = layout();
  const std::string link_to_library = "link -> " + l.versioned_library;
  const std::string incomplete = "the drivers are incomplete: ";
  // The rows are filled by position, so a field added or moved here has to be added or moved in
  // each row too.
  const struct {
    const char* name;
    std::function<void()> make;
    std::array<std::string, 4> kinds;  // link, versioned library, header, types header
    // True when both headers are files and a library is found, by the link or by its versioned
    // name. It promises neither the version nor the bytes: the row without a link is present,
    // while the one with a directory at a header path is not.
    bool present;
    // Read from the link, so it is empty when there is no link, when a plain file stands in its
    // place, or when the link leads nowhere. The text output shows an empty version as "(none)".
    const char* version;
    bool loads;
    // Judged only when all the files are there and the version is the bundled one. The row with a
    // header missing has version 1.4.30 and still gets no such line, and the older and newer
    // versions get none either.
    const char* intact;   // the "intact:" line, "" for none
    std::string problem;  // the reason on stderr, "" for none
    int exit;
  } cases[] = {
      {"nothing installed",
       [] {},
       {"nothing", "nothing", "nothing", "nothing"},
       false,
       "",
       false,
       "",
       "the drivers are not installed",
       kExitFailure},
      {"complete install",
       [&] { InstallAll(); },
       {link_to_library, "file", "file", "file"},
       true,
       "1.4.30",
       true,
       "yes",
       "",
       kExitOk},
      {"versioned library and headers, no link",
       [&] {
         // The versioned library stays, so the drivers count as present, but version and loading
         // both go through the link and have nothing to go by.
         InstallAll();
         fs::remove(l.library_link);
       },
       {"nothing", "file", "file", "file"},
       true,
       "",
       false,
       "",
       incomplete + l.library_link + " is missing",
       kExitFailure},
      {"dangling link",
       [&] {
         // The link still has 1.4.30 in its target's name, yet no version is reported, because a
         // name that leads to nothing is not taken as an installed library.
         InstallAll();
         fs::remove(l.versioned_library);
       },
       {link_to_library, "nothing", "file", "file"},
       false,
       "",
       false,
       "",
       incomplete + l.versioned_library + " is missing",
       kExitFailure},
      {"one header missing",
       [&] {
         // The library does not depend on the headers, so it still loads and still gives its
         // version while the install as a whole is incomplete.
         InstallAll();
         fs::remove(l.types_header);
       },
       {link_to_library, "file", "file", "nothing"},
       false,
       "1.4.30",
       true,
       "",
       incomplete + l.types_header + " is missing",
       kExitFailure},
      {"regular file at the link path",
       [&] {
         // The link has to go first, since copy_file refuses a destination that exists. The copy
         // has the library's bytes and so it loads, but with no link target there is no name to
         // read a version from.
         InstallAll();
         fs::remove(l.library_link);
         fs::copy_file(l.versioned_library, l.library_link);
       },
       {"file", "file", "file", "file"},
       true,
       "",
       true,
       "",
       incomplete + l.library_link + " is a file, not a link",
       kExitFailure},
      {"directory at a header path",
       [&] {
         InstallAll();
         fs::remove(l.header);
         MakeDirs(l.header);
       },
       {link_to_library, "file", "directory", "file"},
       false,
       "1.4.30",
       true,
       "",
       incomplete + l.header + " is a directory, not the installed file",
       kExitFailure},
      // Present and loading, but not the bundled bytes: not in place.
      {"the bundled version with a changed header",
       [&] {
         // Version, kinds and loading are all as in a complete install; only comparing the
         // header's bytes with the bundled ones tells this row from that one.
         InstallAll();
         WriteFile(l.types_header, "changed");
       },
       {link_to_library, "file", "file", "file"},
       true,
       "1.4.30",
       true,
       "no",
       "1.4.30 is not intact: " + l.types_header + " is not the bundled file",
       kExitFailure},
      {"the bundled version's library empty",
       [&] {
         // The empty library fails twice, as it neither loads nor matches the bundle. The reason
         // on stderr is the mismatch, so for the bundled version the check of the bytes is
         // reported ahead of the failed load.
         InstallAll();
         WriteFile(l.versioned_library, "");
         GiveToNobody(l.versioned_library);
       },
       {link_to_library, "file", "file", "file"},
       true,
       "1.4.30",
       false,
       "no",
       "1.4.30 is not intact: " + l.versioned_library + " is not the bundled file",
       kExitFailure},
      {"an older version",
       [this] { InstallVersion("1.4.24"); },
       {"link -> libftd2xx.1.4.24.dylib", "nothing", "file", "file"},
       true,
       "1.4.24",
       true,
       "",
       "1.4.24 is older than the bundled 1.4.30",
       kExitFailure},
      {"a newer version that loads",
       [this] { InstallVersion("1.10.0"); },
       {"link -> libftd2xx.1.10.0.dylib", "nothing", "file", "file"},
       true,
       "1.10.0",
       true,
       "",
       "",
       kExitOk},
      {"a newer version that does not load",
       [this] {
         // The library named 1.10.0 is overwritten after the install, so link and version stay as
         // they were and only loading fails. The reason ends with LoadCheckedAs() because it rests
         // on a trial load; the two rows after this are decided by the file's header and carry no
         // such ending.
         InstallVersion("1.10.0");
         WriteFile(layout().library_dir + "/libftd2xx.1.10.0.dylib",
                   ReadFile(KRAVO_UNRESOLVED_LIBRARY));
       },
       {"link -> libftd2xx.1.10.0.dylib", "nothing", "file", "file"},
       true,
       "1.10.0",
       false,
       "",
       "1.10.0, newer than the bundled 1.4.30, does not load" + LoadCheckedAs(),
       kExitFailure},
      // Whoever may load it, its header already says it cannot load here.
      {"a newer version for another system",
       [this] {
         // Where the system loads ELF, the reason given is the format; where it loads Mach-O, the
         // format fits and the reason is the CPU. The expected text picks between the two so that
         // the row holds on both.
         InstallVersion("1.10.0");
         WriteFile(layout().library_dir + "/libftd2xx.1.10.0.dylib",
                   test_support::MachOFile({.cpu = kCpuPowerPc}));
       },
       {"link -> libftd2xx.1.10.0.dylib", "nothing", "file", "file"},
       true,
       "1.10.0",
       false,
       "",
       "1.10.0 cannot load here: " + l.library_dir + "/libftd2xx.1.10.0.dylib is a ppc Mach-O " +
           (platform::NativeBinaryFormat() == "ELF"
                ? std::string("library, but this system loads ELF")
                : "library, which an " + platform::ProcessArchitecture() + " process cannot load"),
       kExitFailure},
      {"a newer version that is no library",
       [this] {
         // Three bytes cannot hold a header of either format, so the reason is the same on each
         // system and needs no choice like the one in the row above.
         InstallVersion("1.10.0");
         WriteFile(layout().library_dir + "/libftd2xx.1.10.0.dylib", "new");
       },
       {"link -> libftd2xx.1.10.0.dylib", "nothing", "file", "file"},
       true,
       "1.10.0",
       false,
       "",
       "1.10.0 cannot load here: " + l.library_dir +
           "/libftd2xx.1.10.0.dylib is not a library (too short for any header)",
       kExitFailure},
      {"library directory that cannot be examined",
       [&] {
         // The folder is removed to free its name for a link to itself. Both library paths then
         // fail with the loop error while the headers, in another folder, are still seen. What is
         // installed cannot be known, hence kExitTrouble and not kExitFailure.
         InstallAll();
         fs::remove_all(l.library_dir);
         MakeSymlink(l.library_dir, l.library_dir);  // a loop
       },
       {"unknown (Too many levels of symbolic links)",
        "unknown (Too many levels of symbolic links)", "file", "file"},
       false,
       "",
       false,
       "",
       "cannot read " + l.library_dir + ": Too many levels of symbolic links",
       kExitTrouble},
  };
  // keys, paths and each row's kinds are read with the same index below, so the three must keep
  // one order: link, versioned library, header, types header.
  const char* keys[] = {"library_link", "versioned_library", "header", "types_header"};
  const std::string DriverLayout::*paths[] = {&DriverLayout::library_link,
                                              &DriverLayout::versioned_library,
                                              &DriverLayout::header, &DriverLayout::types_header};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Rows must not build on each other: a library or link left by the row before would change the
    // kinds and the version found here.
    fs::remove_all(root);
    c.make();
    EXPECT_EQ(Run({"status"}), c.exit);
    std::string text;
    // The whole output is put together and compared at once, so an extra line, a missing one or a
    // change of order fails, not only a wrong value.
    for (size_t i = 0; i < 4; ++i) text += l.*paths[i] + ": " + c.kinds[i] + "\n";
    text += std::string("present: ") + (c.present ? "yes" : "no") + "\n";
    text += std::string("version: ") + (*c.version ? c.version : "(none)") + "\n";
    text += "bundled version: 1.4.30\n";
    // Where there is nothing to load no one is asked.
    std::error_code ignored;  // a loop of links names nothing to load
    // fs::status follows links, so the ending is expected when the link leads to something, even
    // to an empty file, and not when it dangles or is absent. The form that takes an error code is
    // needed because the other one would throw on the loop.
    text += std::string("loads: ") + (c.loads ? "yes" : "no") +
            (fs::exists(fs::status(l.library_link, ignored)) ? LoadCheckedAs() : "") + "\n";
    if (*c.intact) text += std::string("intact: ") + c.intact + "\n";
    EXPECT_EQ(out.str(), text);
    EXPECT_EQ(err.str(), c.problem.empty() ? "" : "kravo-drivers: status: " + c.problem + "\n");

    EXPECT_EQ(Run({"status", "--json"}), c.exit);
    // Parsing all of out also checks that --json prints one JSON value and nothing around it.
    const json status = json::parse(out.str());
    EXPECT_EQ(status["present"], c.present);
    EXPECT_EQ(status["version"], c.version);
    EXPECT_EQ(status["bundled_version"], "1.4.30");
    EXPECT_EQ(status["loads"], c.loads);
    // The JSON keeps three answers apart: true, false, and null when the question does not arise.
    // An empty string in the row stands for null, so "no" becomes false and "" does not.
    EXPECT_EQ(status["intact"], *c.intact ? json(std::string(c.intact) == "yes") : json(nullptr));
    EXPECT_EQ(status["problem"], c.problem.empty() ? json(nullptr) : json(c.problem));
    ASSERT_EQ(status["paths"].size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
      const json& entry = status["paths"][keys[i]];
      EXPECT_EQ(entry["path"], l.*paths[i]);
      // Cuts the kind down to its first word: "link -> x" gives "link" and "unknown (Too many
      // ...)" gives "unknown". In "file" there is no space, find gives npos, and substr then keeps
      // the whole word.
      const std::string kind = c.kinds[i].substr(0, c.kinds[i].find(' '));
      EXPECT_EQ(entry["kind"], kind) << keys[i];
      if (kind == "link") {
        // Skips the eight characters of "link -> ". The target is expected as it is stored in the
        // link: an absolute path in a complete install, a bare file name in the rows made by
        // InstallVersion.
        EXPECT_EQ(entry["target"], c.kinds[i].substr(8));
      } else {
        EXPECT_TRUE(entry["target"].is_null()) << keys[i];
      }
    }
  }
}

// A build that carries the stand-in says so in status and doctor, and says
// when the installed library is that stand-in; an FTDI build says neither.
TEST_F(CliTest, AStandinBuildSaysWhatItCarries) {
  // The origin pairs the kind with the digest of the payload library. Status can then tell whether
  // the installed library is the same one by its bytes, whatever its name or version says.
  const PayloadOrigin standin = {PayloadKind::kStandin,
                                 platform::Sha256Hex(Payload("libftd2xx.1.4.30.dylib"))};
  const std::string payload_line = "payload: " + std::string(kStandinPayloadNotice) + "\n";
  const std::string installed_line =
      "installed library: " + std::string(kInstalledStandinNotice) + "\n";
  const struct {
    const char* name;
    PayloadOrigin origin;
    std::function<void()> make;
    std::string text_tail;  // what status prints after its loads: line
    const char* json_payload;
    CheckStatus doctor_status;
  } cases[] = {
      {"stand-in build, stand-in installed", standin, [&] { InstallAll(); },
       "intact: yes\n" + payload_line + installed_line, "stand-in", CheckStatus::kWarn},
      {"stand-in build, another library installed", standin,
       [&] {
         // The name stays and the bytes change, so the digest no longer matches. The line on the
         // installed library goes, while the payload line stays, because it speaks of the bundle
         // and not of what is installed.
         InstallAll();
         fs::remove(layout().versioned_library);
         WriteFile(layout().versioned_library, "another library");
       },
       "intact: no\n" + payload_line, "stand-in", CheckStatus::kWarn},
      {"stand-in build, nothing installed", standin, [] {}, payload_line, "stand-in",
       CheckStatus::kWarn},
      {"FTDI build, stand-in installed",
       {},
       [&] { InstallAll(); },
       "intact: yes\n",
       "ftdi",
       CheckStatus::kOk},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root);
    c.make();
    // Set for each row, so the last one, with a default origin, does not inherit the digest of the
    // rows before it.
    context.payload = c.origin;

    (void)Run({"status"});
    const std::string text = out.str();
    // Adding 1 steps over the newline that the search matched, so the outer find stops at the end
    // of the loads: line itself. That line's ending varies with who tried the load, and cutting
    // here keeps it out of the comparison.
    const size_t loads_end = text.find('\n', text.find("\nloads: ") + 1);
    ASSERT_NE(loads_end, std::string::npos) << text;
    EXPECT_EQ(text.substr(loads_end + 1), c.text_tail);

    (void)Run({"status", "--json"});
    EXPECT_EQ(json::parse(out.str())["payload"], c.json_payload);

    (void)Run({"doctor", "--json"});
    const json checks = json::parse(out.str())["checks"];
    // The check is found by its place in the list, so a doctor check added ahead of it shifts the
    // index. The assertion on the id stops the test there instead of letting it compare some other
    // check.
    const json& payload = checks[10];  // after d2xx-devices, before other-copies
    ASSERT_EQ(payload["id"], "payload");
    EXPECT_EQ(payload["status"], CheckStatusName(c.doctor_status));
    EXPECT_EQ(payload["details"]["payload"], c.json_payload);
    const bool says_installed =
        payload["summary"].get<std::string>().find(kInstalledStandinNotice) != std::string::npos;
    // Doctor and status must agree: the summary has the installed notice exactly in the rows where
    // status prints its installed library line.
    EXPECT_EQ(says_installed, c.text_tail.find(installed_line) != std::string::npos);

    (void)Run({"--version"});
    const bool standin_build = c.origin.kind == PayloadKind::kStandin;
    // The version line speaks only of the build, so it is the same whether or not anything is
    // installed. The parentheses are needed, as + binds tighter than ?: and would otherwise become
    // part of the condition.
    EXPECT_EQ(out.str(), "kravo-drivers 1.0.0\nbundled drivers: libftd2xx 1.4.30" +
                             (standin_build ? "; " + std::string(kStandinPayloadNotice) : "") +
                             "\n");
  }
}

// Paths may hold any byte but JSON text must be valid UTF-8 with control characters escaped.
// Characters that can be escaped have to come back unchanged, and bytes that are not UTF-8 are
// replaced instead of making the output fail.
TEST_F(CliTest, StatusJsonCarriesAnyBytesInPathsOnOneLine) {
  context.layout = DriverLayoutUnder(dir / "say \"hi\" \\ to\na\tnew line");
  MakeSymlink("lib\xff\xfe.dylib", layout().library_link);
  WriteFile(layout().header, "");

  EXPECT_EQ(Run({"status", "--json"}), kExitFailure);
  // The first newline must also be the last byte. The newline inside the path therefore has to
  // appear as an escape, or a caller reading line by line would get half a value.
  ASSERT_EQ(out.str().find('\n'), out.str().size() - 1) << out.str();
  const json status = json::parse(out.str());
  EXPECT_EQ(status["paths"]["header"]["path"], layout().header);
  EXPECT_EQ(status["paths"]["header"]["kind"], "file");
  EXPECT_EQ(status["paths"]["library_link"]["kind"], "link");
  // Neither 0xff nor 0xfe can occur in UTF-8, and each becomes its own U+FFFD: two bad bytes, two
  // replacement characters.
  EXPECT_EQ(status["paths"]["library_link"]["target"], "lib\uFFFD\uFFFD.dylib");
}

TEST_F(CliTest, InstallAsRootRunsTheScriptWithoutAPrompt) {
  ScopedEnv cancel("OSASCRIPT_PROMPT", "/usr/bin/false");  // a prompt would refuse
  context.privilege = Privilege::kAlreadyRoot;
  // No file is made at this path, so an attempt to go through the runner would fail and show up in
  // the exit status.
  context.runner = dir / "no-runner";
  EXPECT_EQ(Run({"install"}), kExitOk) << err.str();
  EXPECT_EQ(out.str(), "installed 1.4.30\n");
  ExpectBundledInstall();
}

// What install finds decides whether it installs, and it says what it did.
// Versions compare as numbers: 1.4.4 is older than 1.4.30, 1.10.0 newer.
// Where nothing is to be done the prompt would refuse, so a stray run shows.
TEST_F(CliTest, InstallDecidesByWhatItFinds) {
  const DriverLayout& l = layout();
  // The runner's own line comes first and the command's sentence after it. The rows share this
  // string, and the loop also compares against it to know which rows expect a cancel.
  const std::string cancelled =
      "execution error: User canceled. (-128)\n"
      "kravo-drivers: cancelled at the administrator prompt; nothing was installed\n";
  // What a row leaves out: a plain install, approved at the prompt, that
  // puts the bundled version in place.
  struct Case {
    // The rows name their fields and leave out the ones with defaults. Named initialisers must
    // follow the order of declaration, so moving a field here means reordering the rows.
    const char* name;
    std::function<void()> make = [] {};
    std::vector<std::string> args = {"install"};
    const char* prompt = "/bin/true";  // stands in for the administrator prompt
    int exit = kExitOk;
    std::string out = "installed 1.4.30\n";
    std::string err_end = {};  // what the error output ends with
    bool installs = true;      // the bundled version is in place afterwards; else nothing changed
  };
  // Leaves the bundled library and both headers in place and changes only the link, so what
  // install reports in these rows comes from the link alone.
  const auto replace_link = [&](const std::string& target) {
    InstallAll();
    fs::remove(l.library_link);
    MakeSymlink(target, l.library_link);
  };
  const Case cases[] = {
      {.name = "nothing there"},
      {.name = "an older version",
       .make = [this] { InstallVersion("1.4.4"); },
       .out = "replaced 1.4.4 with 1.4.30\n"},
      {.name = "a link whose name gives no version",
       .make = [this] { InstallVersion("beta"); },
       .out = "replaced beta with 1.4.30\n"},
      {.name = "a dangling link beside the bundled library",
       .make = [&] { replace_link("libftd2xx.1.4.24.dylib"); }},
      {.name = "a link out of the library folder",
       .make =
           [&] {
             // The target's name says 1.4.30, but the file lies outside the library folder, so its
             // version is not counted. The message is therefore "installed", neither "repaired"
             // nor "already present".
             WriteFile(root + "/opt/libftd2xx.1.4.30.dylib", "elsewhere");
             replace_link(root + "/opt/libftd2xx.1.4.30.dylib");
           }},
      {.name = "a regular file at the link's name",
       .make =
           [&] {
             InstallAll();
             fs::remove(l.library_link);
             fs::copy_file(l.versioned_library, l.library_link);
           }},
      {.name = "the same version",
       .make = [this] { InstallAll(); },
       .prompt = "/bin/false",
       .out = "1.4.30 already present; nothing done\n",
       .installs = false},
      // The bundled version, but not its bytes: repaired without --force.
      {.name = "the bundled version with a garbage library",
       .make =
           [&] {
             // The link still leads to the name with 1.4.30, so the version found equals the
             // bundled one and the message is "repaired". With the version alone as the test,
             // install would stop at "already present" and leave the garbage there.
             InstallAll();
             WriteFile(l.versioned_library, "garbage");
           },
       .out = "repaired 1.4.30\n"},
      {.name = "the bundled version with a header changed",
       .make =
           [&] {
             InstallAll();
             WriteFile(l.header, "changed");
           },
       .out = "repaired 1.4.30\n"},
      {.name = "a newer version",
       .make = [this] { InstallVersion("1.10.0"); },
       .prompt = "/bin/false",
       .out = "1.10.0 already present, newer than the bundled 1.4.30; nothing done\n",
       .installs = false},
      {.name = "--force over a newer version",
       .make = [this] { InstallVersion("1.10.0"); },
       .args = {"install", "--force"},
       .out = "replaced 1.10.0 with 1.4.30\n"},
      {.name = "--force over the same version",
       .make = [this] { InstallAll(); },
       .args = {"install", "--force"}},
      {.name = "a cancelled prompt over an older version",
       .make = [this] { InstallVersion("1.4.4"); },
       .prompt = "/bin/false",
       .exit = kExitFailure,
       .out = "",
       .err_end = cancelled,
       .installs = false},
      {.name = "a cancelled prompt, nothing there",
       .prompt = "/bin/false",
       .exit = kExitFailure,
       .out = "",
       .err_end = cancelled,
       .installs = false},
      // A failed script is not a cancel, though the runner fails either way.
      {.name = "a script that fails after the prompt",
       .make =
           [&] {
             // Both folders exist before the snapshot is taken, so the row does not depend on
             // whether the script makes them before it refuses. This row also changes
             // context.resources_dir, which the loop never sets back, so it has to stay the last
             // one.
             MakeDirs(l.library_dir);
             MakeDirs(l.include_dir);
             // The script refuses a payload that differs from the build.
             context.resources_dir = test_support::MakeBundleResources(dir / "Changed.app");
             // The changed header is still a regular file in its place, so the checks made before
             // the prompt let it pass and the refusal comes from the script, after approval.
             WriteFile(context.resources_dir + "/d2xx/ftd2xx.h", "changed");
           },
       .exit = kExitFailure,
       .out = "",
       .err_end =
           "kravo-drivers: install failed: the install script did not complete (exit status 1)\n",
       .installs = false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root);
    c.make();
    // Taken after make() and before the command, so it holds the row's own starting state, which a
    // row that installs nothing must leave as it was.
    const std::vector<std::string> before = Snapshot(root);
    const std::vector<std::string> entries_before = UnderUsrLocal();
    ScopedEnv prompt("OSASCRIPT_PROMPT", c.prompt);

    EXPECT_EQ(Run(c.args), c.exit) << err.str();
    EXPECT_EQ(out.str(), c.out);
    EXPECT_TRUE(err.str().ends_with(c.err_end)) << err.str();
    // Any string ends with an empty one, so the check above proves nothing for rows that expect no
    // error output. These must have none at all.
    if (c.err_end.empty()) {
      EXPECT_EQ(err.str(), "");
    }
    // Checked in both directions: a cancelled prompt has to be called that, and a script that
    // failed after approval must not be, or the user would be told that they had refused.
    EXPECT_EQ(err.str().find("cancelled") != std::string::npos, c.err_end == cancelled)
        << err.str();
    if (c.installs) {
      ExpectBundledInstall(entries_before);
      // Run again through status, so that the two commands agree on what "in place" means. It
      // comes last because it replaces the install's output, which the checks above read.
      EXPECT_EQ(Run({"status"}), kExitOk) << out.str();
    } else {
      EXPECT_EQ(Snapshot(root), before);
    }
  }
}

// The bundled install reached through a linked library folder: the install
// writes only into real directories, so status, install and the doctor all
// say the drivers are not in place, and why.
TEST_F(CliTest, LinkedLibraryFolderIsNotInPlace) {
  const DriverLayout& l = layout();
  InstallAll();
  const std::string real = root + "/opt/lib";
  MakeDirs(root + "/opt");
  // Moving the folder and linking to it keeps each file reachable under its old path with its old
  // bytes. The link in place of the folder is then the only thing that can be objected to.
  fs::rename(l.library_dir, real);
  MakeSymlink(real, l.library_dir);
  const std::string problem = l.library_dir + " is a link (to " + real + "), not a real directory";
  // One snapshot serves for all the commands below: status and doctor only look, and the install
  // has to refuse before it touches anything.
  const std::vector<std::string> before = Snapshot(root);

  EXPECT_EQ(Run({"status"}), kExitFailure);
  EXPECT_EQ(err.str(), "kravo-drivers: status: the drivers are incomplete: " + problem + "\n");
  EXPECT_EQ(Run({"status", "--json"}), kExitFailure);
  EXPECT_EQ(nlohmann::json::parse(out.str())["problem"], "the drivers are incomplete: " + problem);

  // Refused before the prompt, in the words of the script's own guard; a
  // prompt would approve, and the script's lines would follow.
  ScopedEnv prompt("OSASCRIPT_PROMPT", "/bin/true");
  EXPECT_EQ(Run({"install"}), kExitFailure);
  EXPECT_EQ(out.str(), "");
  // The comparison is with the whole of err, so a line from the script or the runner, which the
  // approving prompt would let through, makes it fail.
  EXPECT_EQ(err.str(), "kravo-drivers: install: " + l.library_dir +
                           " is not a real directory; nothing was installed\n");

  EXPECT_EQ(Run({"doctor"}), kExitFailure);
  EXPECT_NE(out.str().find("[FAIL] permissions: the install refuses: " + problem),
            std::string::npos)
      << out.str();
  EXPECT_EQ(Snapshot(root), before);
}

TEST_F(CliTest, InstallWithoutAUsablePayloadRunsNothing) {
  context.privilege = Privilege::kAlreadyRoot;  // anything run would create the directories
  const std::string missing_header = context.resources_dir + "/d2xx/ftd2xx.h";
  // A second, complete bundle, so that the linked header is its only flaw. In the first bundle the
  // missing header would be reported instead.
  const std::string linked_resources = test_support::MakeBundleResources(dir / "Linked.app");
  const std::string linked_types_header = linked_resources + "/d2xx/WinTypes.h";
  // The folders with odd characters in their names are never created, yet the error is about the
  // characters and not about a missing file, so the path is checked before the payload is looked
  // for. The message shows each refused byte as an escape: a newline as \x0a, and the two bytes of
  // the encoded C1 character as \xc2\x9b.
  const struct {
    const char* name;
    std::string resources_dir;
    std::string error;
  } cases[] = {
      {"not in a bundle", "",
       "kravo-drivers: install: not running from the app bundle, no payload to install\n"},
      {"control character in the app's path", dir / "Line\nBreak.app/Contents/Resources",
       "kravo-drivers: install: invalid characters in the app's path: " + dir.path() +
           "/Line\\x0aBreak.app/Contents/Resources\n"},
      {"DEL in the app's path", dir / "Del\x7f.app/Contents/Resources",
       "kravo-drivers: install: invalid characters in the app's path: " + dir.path() +
           "/Del\\x7f.app/Contents/Resources\n"},
      {"C1 in the app's path", dir / "Csi\xc2\x9bJ.app/Contents/Resources",
       "kravo-drivers: install: invalid characters in the app's path: " + dir.path() +
           "/Csi\\xc2\\x9bJ.app/Contents/Resources\n"},
      {"a byte that is not UTF-8 in the app's path", dir / "Csi\x9bJ.app/Contents/Resources",
       "kravo-drivers: install: invalid characters in the app's path: " + dir.path() +
           "/Csi\\x9bJ.app/Contents/Resources\n"},
      {"payload file missing", context.resources_dir,
       "kravo-drivers: install: payload file missing: " + missing_header + "\n"},
      {"payload entry that is a link", linked_resources,
       "kravo-drivers: install: payload entry is not a regular file: " + linked_types_header +
           "\n"},
  };
  fs::remove(missing_header);
  // The file's content stays reachable through the link, so the refusal is for the entry being a
  // link and not for anything missing behind it.
  fs::rename(linked_types_header, dir / "elsewhere.h");
  MakeSymlink(dir / "elsewhere.h", linked_types_header);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    context.resources_dir = c.resources_dir;
    // --force overrides the judgement of what is installed, but it does not skip the checks of the
    // payload.
    EXPECT_EQ(Run({"install", "--force"}), kExitFailure);
    EXPECT_EQ(err.str(), c.error);
    EXPECT_EQ(ListTree(root), std::vector<std::string>{});
  }
}

// A payload library that needs a newer glibc than this system's is refused
// before the prompt, naming both versions: no runner starts, nothing is
// made, as root or through the runner.
TEST_F(CliTest, InstallRefusesAPayloadThisSystemsGlibcCannotLoad) {
  const std::string glibc = platform::GlibcVersion();
  if (glibc.empty()) GTEST_SKIP() << "no glibc here";
  if (std::getenv("SNAP") != nullptr) GTEST_SKIP() << "running inside a snap";
  // The library asks for two glibc versions, one old and one that no present system has. The
  // message must name 99.0, so the highest requirement decides and not the first one listed.
  test_support::ElfFixture library{.needs = {{"libc.so.6", {"GLIBC_2.2.5", "GLIBC_99.0"}}}};
  library.Build();
  WriteFile(context.resources_dir + "/d2xx/" + layout().payload_library_name,
            std::string(library.bytes.begin(), library.bytes.end()));
  const std::string runner = dir / "runner";
  // The runner leaves a file beside itself as soon as it starts, before it looks at any argument,
  // so even a start that would do nothing else is noticed.
  WriteFile(runner, "#!/bin/sh\n: > \"$0.ran\"\n");
  // The runner must be able to start. Without the execute bit no mark could ever appear, and its
  // absence below would prove nothing.
  ASSERT_EQ(chmod(runner.c_str(), 0755), 0);
  context.runner = runner;
  for (const Privilege privilege : {Privilege::kAskAdministrator, Privilege::kAlreadyRoot}) {
    context.privilege = privilege;
    EXPECT_EQ(Run({"install"}), kExitFailure);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), "kravo-drivers: install: " + layout().payload_library_name +
                             " needs glibc 99.0, and this system has " + glibc +
                             "; nothing was installed\n");
    EXPECT_EQ(ReadFile(runner + ".ran"), "<missing>");
    // The mark covers the way through the runner; as root the script needs no runner, so there the
    // empty tree is what shows that nothing ran.
    EXPECT_EQ(ListTree(root), std::vector<std::string>{});
  }
}

// The script's own outcome decides, even when an older install still counts
// as present afterwards. A directory at the link's name stops the install
// before anything changes, and the script's own line says so, as root and
// through the runner alike.
TEST_F(CliTest, InstallFailsWhenTheScriptFailsThoughOldFilesArePresent) {
  InstallVersion("1.4.27");
  // A file at the bundled version's own path, along with the headers from the older install, keeps
  // the drivers counted as present even after the link has been replaced by a directory.
  WriteFile(layout().versioned_library, "old library");
  fs::remove(layout().library_link);
  MakeDirs(layout().library_link);  // no rename can replace a directory
  // The precondition of the test: if the files did not count as present, a failed install would be
  // noticed by that alone, and the script's exit status would not be put to the test.
  ASSERT_TRUE(CheckDriverFiles(layout()));
  const std::vector<std::string> before = test_support::InodeSnapshot(root);
  const std::string refused =
      "kravo: " + layout().library_link + " is a directory; nothing was installed\n";
  const std::string failed =
      "kravo-drivers: install failed: the install script did not complete (exit status 1)\n";
  const ScopedEnv approve("OSASCRIPT_PROMPT", "/bin/true");
  const struct {
    Privilege privilege;
    std::string err;
  } ways[] = {
      {Privilege::kAlreadyRoot, refused + failed},
      {Privilege::kAskAdministrator,
       refused + "execution error: The command exited with a non-zero status. (1)\n" + failed},
  };
  // Both ways run on the same tree without a rebuild, which works only because neither may change
  // it. The second expects one line more, the runner's own report of the script's exit status.
  for (const auto& way : ways) {
    context.privilege = way.privilege;
    EXPECT_EQ(Run({"install", "--force"}), kExitFailure);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), way.err);
    EXPECT_EQ(test_support::InodeSnapshot(root), before);
  }
}

// A runner that reports success without running anything: an older install
// still there is not the bundled version, though it counts as present.
TEST_F(CliTest, InstallChecksThatTheBundledVersionIsInPlaceAfterwards) {
  context.runner = dir / "runner";
  // Exits with 0 and ignores its arguments, so the script never runs although the command is told
  // that it succeeded.
  WriteFile(context.runner, "#!/bin/sh\nexit 0\n");
  ASSERT_EQ(chmod(context.runner.c_str(), 0755), 0);
  InstallVersion("1.4.27");
  ASSERT_TRUE(CheckDriverFiles(layout()));

  EXPECT_EQ(Run({"install"}), kExitFailure);
  EXPECT_EQ(out.str(), "");
  // The older version is still complete here, so checking for present drivers would pass. The
  // command has to look for 1.4.30 itself before it may report success.
  EXPECT_EQ(err.str(), "kravo-drivers: install failed: 1.4.30 is not in place afterwards\n");
}

// The runner starts with an environment of the program's own making, never
// the caller's: on a Mac, root's /bin/sh is bash, which imports SHELLOPTS and
// PS4 (a trace that runs a command), BASH_ENV and exported functions even as
// root. A recording runner writes down what it got, from the window's path
// and from install and uninstall.
TEST_F(CliTest, TheRunnerGetsTheFixedEnvironmentOnly) {
  context.runner = dir / "runner";
  // The copy gives this test a record of its own, since what is recorded is read from beside the
  // runner. copy_file carries the permissions along, so no chmod is needed as it is for the
  // runners written as text.
  fs::copy_file(KRAVO_ENVIRONMENT_RECORDER, context.runner);
  const ScopedEnv hostile[] = {
      {"SHELLOPTS", "xtrace"},
      {"PS4", "$(/usr/bin/touch " + dir / "traced" + ")"},
      {"BASH_ENV", dir / "bash_env"},
      {"ENV", dir / "env"},
      {"PATH", dir / "bin" + ":/usr/bin:/bin"},
      {"BASH_FUNC_x%%", "() { /usr/bin/touch " + dir / "traced" + "; }"},
      {"DYLD_INSERT_LIBRARIES", dir / "inserted.dylib"},
      {"OSASCRIPT_PROMPT", "/usr/bin/true"},
  };
  // Name and home come from the user database, not from the environment, because the environment
  // is the very thing the caller controls.
  const passwd* user = getpwuid(getuid());
  ASSERT_NE(user, nullptr);
  // The complete list: the comparison at the end is for equality, so one variable more reaching
  // the runner fails just as a missing one does.
  std::vector<std::string> fixed = {
      "PATH=/usr/bin:/bin:/usr/sbin:/sbin",
      "HOME=" + std::string(user->pw_dir),
      "USER=" + std::string(user->pw_name),
      "LOGNAME=" + std::string(user->pw_name),
  };
  // The stand-in's prompt, which only a Linux build passes on.
  if (platform::OsName() == "Linux") fixed.emplace_back("OSASCRIPT_PROMPT=/usr/bin/true");
  // The order of environment entries means nothing, so both this list and each recorded run are
  // sorted before they are compared.
  std::sort(fixed.begin(), fixed.end());
  // The entries of each run the recorder wrote down, sorted.
  const auto recorded = [&] {
    // The last element is always the run being read. A "--" line closes it and opens the next, so
    // the lines A, B, -- give {{A, B}, {}}, and the final pop_back drops the empty one. If the
    // runner never started, there is no "--" and the result is an empty list.
    std::vector<std::vector<std::string>> runs(1);
    std::istringstream lines(ReadFile(context.runner + ".env"));
    for (std::string line; std::getline(lines, line);) {
      if (line != "--") {
        runs.back().push_back(line);
        continue;
      }
      std::sort(runs.back().begin(), runs.back().end());
      runs.emplace_back();
    }
    runs.pop_back();
    return runs;
  };

  const struct {
    const char* name;
    // The recorder installs nothing, so these commands cannot succeed. Their results are ignored,
    // as only the environment they passed on is of interest.
    std::function<void()> start;
  } paths[] = {
      {"the window's install",
       [&] { InstallDrivers(layout(), context.resources_dir, context.runner); }},
      {"kravo-drivers install", [&] { (void)Run({"install"}); }},
      {"kravo-drivers uninstall",
       [&] {
         // Uninstall starts the runner only when there is something to remove, and the two paths
         // before this one leave nothing behind.
         InstallAll();
         (void)Run({"uninstall"});
       }},
  };
  for (const auto& path : paths) {
    SCOPED_TRACE(path.name);
    // Clears the record of the path before, so that the list below holds only what this one
    // started.
    fs::remove(context.runner + ".env");
    path.start();
    // Expects exactly one run: a path that started the runner twice would fail here even with the
    // right environment both times.
    EXPECT_EQ(recorded(), std::vector<std::vector<std::string>>{fixed});
  }
}

TEST_F(CliTest, UninstallRemovesExactlyWhatInstallLaysDown) {
  context.privilege = Privilege::kAlreadyRoot;
  ASSERT_EQ(Run({"install"}), kExitOk) << err.str();
  // Neighbours that look related but are not among the four paths: a library of another version
  // and someone else's header. Both must survive, and with them the two folders.
  WriteFile(layout().library_dir + "/libftd2xx.1.4.27.dylib", "older");
  WriteFile(layout().include_dir + "/other.h", "other");

  EXPECT_EQ(Run({"uninstall"}), kExitOk) << err.str();
  // The order is part of what is checked: link, versioned library, header, types header, the same
  // as in the paths that status prints.
  EXPECT_EQ(out.str(), "removed " + layout().library_link + "\nremoved " +
                           layout().versioned_library + "\nremoved " + layout().header +
                           "\nremoved " + layout().types_header + "\n");
  EXPECT_EQ(err.str(), "");
  EXPECT_EQ(UnderUsrLocal(),
            (std::vector<std::string>{"usr/local/include", "usr/local/include/other.h",
                                      "usr/local/lib", "usr/local/lib/libftd2xx.1.4.27.dylib"}));
  EXPECT_EQ(Run({"status"}), kExitFailure);
}

TEST_F(CliTest, UninstallWithNothingThereSucceedsWithoutAPrompt) {
  // A runner that leaves a mark if it is started at all.
  context.runner = dir / "runner";
  WriteFile(context.runner, "#!/bin/sh\ntouch \"$0.ran\"\n");
  ASSERT_EQ(chmod(context.runner.c_str(), 0755), 0);
  // Empty folders do not count as something to remove. They neither cause a prompt nor get
  // deleted.
  MakeDirs(layout().library_dir);
  MakeDirs(layout().include_dir);

  EXPECT_EQ(Run({"uninstall"}), kExitOk);
  EXPECT_EQ(out.str(), "nothing to remove\n");
  EXPECT_EQ(ReadFile(context.runner + ".ran"), "<missing>");
  EXPECT_EQ(UnderUsrLocal(), (std::vector<std::string>{"usr/local/include", "usr/local/lib"}));
}

TEST_F(CliTest, UninstallReportsWhatIsLeft) {
  InstallAll();
  {
    // In a block of its own, so that the refusing prompt is gone again before the approving one is
    // set further down.
    ScopedEnv cancel("OSASCRIPT_PROMPT", "/usr/bin/false");
    const std::vector<std::string> before = Snapshot(root);
    EXPECT_EQ(Run({"uninstall"}), kExitFailure);
    EXPECT_EQ(out.str(), "");
    // After a refusal the command looks at the paths again and names each one still there with its
    // kind, so the user sees that nothing went and not only that the prompt was cancelled.
    EXPECT_EQ(err.str(),
              "execution error: User canceled. (-128)\n"
              "kravo-drivers: uninstall: not removed: " +
                  layout().library_link +
                  " (link)\nkravo-drivers: uninstall: not removed: " + layout().versioned_library +
                  " (file)\nkravo-drivers: uninstall: not removed: " + layout().header +
                  " (file)\nkravo-drivers: uninstall: not removed: " + layout().types_header +
                  " (file)\n");
    EXPECT_EQ(Snapshot(root), before);
  }
  // A directory at a path is never removed; the rest still goes, a dangling
  // link included.
  ScopedEnv approve("OSASCRIPT_PROMPT", "/usr/bin/true");
  // Taking the library away leaves the link dangling. The library's path is then empty before the
  // command starts, so it must not show up among the paths removed.
  fs::remove(layout().versioned_library);
  fs::remove(layout().header);
  // Writing a file below the header's path turns that path into a directory with content, which
  // would be lost if the removal were recursive.
  WriteFile(layout().header + "/inside.h", "kept");
  EXPECT_EQ(Run({"uninstall"}), kExitFailure);
  EXPECT_EQ(out.str(),
            "removed " + layout().library_link + "\nremoved " + layout().types_header + "\n");
  // The script's own complaint, passed on by the runner, comes first.
  EXPECT_TRUE(err.str().ends_with("(1)\nkravo-drivers: uninstall: not removed: " + layout().header +
                                  " (directory)\n"))
      << err.str();
  EXPECT_EQ(ReadFile(layout().header + "/inside.h"), "kept");
}

}  // namespace
}  // namespace kravo

namespace kravo {
namespace {

// The Linux product's uninstall: the rule and its own drop-in are reported
// with the four files, and either alone is something to remove; a drop-in
// that is not the install's own stays, without an error.
TEST_F(CliTest, UninstallInTheLinuxLayoutTakesTheRuleAndItsOwnDropIn) {
#if !defined(__linux__)
  // GTEST_SKIP returns from the test at once. The rest is still compiled on other systems, so it
  // has to build there although it never runs.
  GTEST_SKIP() << "the Linux layout's steps run on Linux";
#endif
  DriverLayout linux_layout =
      DriverLayoutUnder(MakeDriverLayout(LayoutKind::kLinux, "libftd2xx.so.1.4.24"), root);
  // ldconfig and udevadm do nothing here; udev is not running.
  for (std::string* tool : {&linux_layout.ldconfig, &linux_layout.udevadm}) {
    *tool = dir / fs::path(*tool).filename().string();
    // A script with no commands exits with 0, so the steps that call these tools take them as
    // having worked, and the real tools are never run on this machine.
    WriteFile(*tool, "#!/bin/sh\n");
    ASSERT_EQ(chmod(tool->c_str(), 0755), 0);
  }
  for (const std::string* folder : {&linux_layout.udev_rules_dir, &linux_layout.loader_conf_dir}) {
    MakeDirs(*folder);
    // Sets the mode outright, so the folders do not depend on the umask the tests happen to run
    // under.
    ASSERT_EQ(chmod(folder->c_str(), 0755), 0);
  }
  // A copy is stored here, so the tool paths have to be replaced before this line; a later change
  // to linux_layout would not reach the commands.
  context.layout = linux_layout;
  context.privilege = Privilege::kAlreadyRoot;
  const std::string rule = linux_layout.udev_rule;
  const std::string drop_in = linux_layout.loader_drop_in;
  // The rule and the drop-in are judged differently. The rule goes whatever it holds, as the row
  // with the text "a rule" shows, while the drop-in goes only when its text is the one
  // LoaderDropInText gives.
  const struct {
    const char* name;
    std::function<void()> plant;
    std::string out;
    std::vector<std::string> left;  // below /etc
  } cases[] = {
      {"all of it",
       [&] {
         WriteFile(linux_layout.versioned_library, "library");
         MakeSymlink(linux_layout.versioned_library, linux_layout.library_link);
         WriteFile(linux_layout.header, "header");
         WriteFile(linux_layout.types_header, "types");
         WriteFile(rule, UdevRuleText(linux_layout));
         WriteFile(drop_in, LoaderDropInText(linux_layout));
       },
       "removed " + linux_layout.library_link + "\nremoved " + linux_layout.versioned_library +
           "\nremoved " + linux_layout.header + "\nremoved " + linux_layout.types_header +
           "\nremoved " + rule + "\nremoved " + drop_in + "\n",
       {}},
      {"the rule alone", [&] { WriteFile(rule, "a rule"); }, "removed " + rule + "\n", {}},
      {"the drop-in alone",
       [&] { WriteFile(drop_in, LoaderDropInText(linux_layout)); },
       "removed " + drop_in + "\n",
       {}},
      {"a drop-in not its own",
       [&] { WriteFile(drop_in, "/opt/lib\n"); },
       "",
       {"ld.so.conf.d/kravo-ftd2xx.conf"}},
  };
  // Unlike in the other tables, root is not wiped between rows. Each uninstall has to clear what
  // its own row planted, or the leftovers would appear in the next row's output.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    out.str("");
    err.str("");
    c.plant();
    // kExitOk also for the foreign drop-in, which stays. Its expected output is empty and not
    // "nothing to remove", because a drop-in that exists is enough to start the script, which then
    // decides to leave it.
    EXPECT_EQ(Run({"uninstall"}), kExitOk) << err.str();
    EXPECT_EQ(out.str(), c.out);
    const std::vector<std::string> etc = ListTree(root + "/etc");
    std::vector<std::string> left;
    // Only entries inside the two folders count. The slash at the end of each prefix leaves out
    // the folders themselves, which remain after an uninstall.
    std::copy_if(etc.begin(), etc.end(), std::back_inserter(left), [](const std::string& entry) {
      return entry.starts_with("ld.so.conf.d/") || entry.starts_with("udev/rules.d/");
    });
    EXPECT_EQ(left, c.left);
    // Needed for the row whose drop-in is left in place; in the others it is already gone, and
    // fs::remove on a missing file is no error.
    fs::remove(drop_in);
  }
}

}  // namespace
}  // namespace kravo
