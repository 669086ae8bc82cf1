/*
 * Checks the read-only probes against throwaway directory trees. The layout and version-text cases
 * need no files; the others use a fixture that moves the layout under a temporary root, lays down
 * a library, its link and two headers, then changes one thing and asks the probes again. The cases
 * keep three answers apart: whether the files are present, whether the loader accepts the library,
 * and what the link's own text says. Cases that install repeatedly delete the usr tree between
 * rounds, because the library copy refuses to overwrite.
 */
#include "core/probe.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "support/test_support.h"
#include "test_paths.h"

namespace kravo {
namespace {

using test_support::MakeDirs;
using test_support::MakeSymlink;
using test_support::TempDir;
using test_support::WriteFile;

TEST(DriverLayoutTest, EachKindNamesItsFilesAsFtdiDoes) {
  const DriverLayout mac = MakeDriverLayout(LayoutKind::kMacos, "libftd2xx.1.4.30.dylib");
  EXPECT_EQ(mac.versioned_library, "/usr/local/lib/libftd2xx.1.4.30.dylib");
  EXPECT_EQ(mac.library_link, "/usr/local/lib/libftd2xx.dylib");
  const DriverLayout linux = MakeDriverLayout(LayoutKind::kLinux, "libftd2xx.so.1.4.24");
  EXPECT_EQ(linux.versioned_library, "/usr/local/lib/libftd2xx.so.1.4.24");
  EXPECT_EQ(linux.library_link, "/usr/local/lib/libftd2xx.so");
  EXPECT_EQ(linux.header, "/usr/local/include/ftd2xx.h");
  EXPECT_EQ(linux.types_header, "/usr/local/include/WinTypes.h");
  // Each layout's own name pieces give back the name of its library.
  for (const DriverLayout* layout : {&mac, &linux}) {
    // For the macOS layout the version is "1.4.30", so prefix and suffix must supply exactly the
    // text around it.
    const std::string version = VersionFromLinkText(layout->payload_library_name);
    EXPECT_EQ(layout->library_name_prefix + version + layout->library_name_suffix,
              layout->payload_library_name);
    // Moving a layout puts the new root in front of its paths; the payload name is a bare file
    // name and must stay as it was.
    const DriverLayout moved = DriverLayoutUnder(*layout, "/tmp/x");
    EXPECT_EQ(moved.library_link, "/tmp/x" + layout->library_link);
    EXPECT_EQ(moved.payload_library_name, layout->payload_library_name);
  }
}

TEST(VersionFromLinkTextTest, StripsPrefixAndSuffixOnlyAtTheEnds) {
  // The prefix goes before the suffix: "libftd2xx.dylib" loses "libftd2xx." and leaves "dylib",
  // which has no dot left to match ".dylib". The Linux prefix needs its final dot, so
  // "libftd2xx.so" falls back to the shorter prefix and gives "so". Once the Linux prefix has
  // matched, a trailing ".dylib" is kept.
  const struct {
    const char* link_text;
    const char* version;
  } cases[] = {
      {"/usr/local/lib/libftd2xx.1.4.30.dylib", "1.4.30"},
      {"libftd2xx.1.4.27.dylib", "1.4.27"},
      {"libftd2xx.1.dylib", "1"},
      {"libftd2xx.dylib", "dylib"},
      {"/opt/x/libFTD2XX.1.2.dylib", "libFTD2XX.1.2"},
      {"libftd2xx.", ""},
      {".dylib", ""},
      {"dir/", ""},
      {"1.4.30", "1.4.30"},                                      // plain input stays plain
      {"libftd2xx.1.4.30.dylib.bak", "1.4.30.dylib.bak"},        // suffix only at the end
      {"x-libftd2xx.1.4.30.dylib", "x-libftd2xx.1.4.30"},        // prefix only at the start
      {"libftd2xx.libftd2xx..dylib.dylib", "libftd2xx..dylib"},  // each stripped once
      {"/a/libftd2xx.dylib/libftd2xx.2.dylib", "2"},
      // FTDI's Linux names: the version follows "libftd2xx.so.", nothing after.
      {"/usr/local/lib/libftd2xx.so.1.4.24", "1.4.24"},
      {"libftd2xx.so.1.4.33", "1.4.33"},
      {"libftd2xx.so.1.4.33.dylib", "1.4.33.dylib"},
      {"libftd2xx.so", "so"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VersionFromLinkText(c.link_text), c.version) << c.link_text;
  }
}

class ProbeTest : public ::testing::Test {
 protected:
  // The library directory must exist and the versioned library must not: copy_file creates no
  // parents and throws when the destination is already there.
  void InstallLibrary() const {
    std::filesystem::copy_file(test_support::PayloadPath("libftd2xx.1.4.30.dylib"),
                               layout.versioned_library);
  }
  void InstallHeaders() const {
    WriteFile(layout.header, "/* header */\n");
    WriteFile(layout.types_header, "/* types */\n");
  }
  void InstallAll() {
    MakeDirs(layout.library_dir);
    InstallLibrary();
    // The link holds the full path under the temporary root, so its text equals versioned_library
    // exactly.
    MakeSymlink(layout.versioned_library, layout.library_link);
    InstallHeaders();
  }
  void Replace(const std::string& path, const std::function<void()>& make) {
    std::filesystem::remove(path);
    make();
  }

  // Must stay declared before layout, whose initializer reads the root's path.
  TempDir root;
  DriverLayout layout = DriverLayoutUnder(root.path());
};

TEST_F(ProbeTest, NothingInstalled) {
  EXPECT_FALSE(CheckDriverFiles(layout));
  EXPECT_FALSE(CanLoadD2XX(layout));
  EXPECT_EQ(ReadDriverLink(layout), "");
  EXPECT_EQ(GetDriversVersion(layout), "");
}

TEST_F(ProbeTest, CompleteInstall) {
  InstallAll();
  EXPECT_TRUE(CheckDriverFiles(layout));
  EXPECT_TRUE(CanLoadD2XX(layout));
  EXPECT_EQ(ReadDriverLink(layout), layout.versioned_library);
  EXPECT_EQ(GetDriversVersion(layout), "1.4.30");
}

// Presence is satisfied by the versioned name alone, but loading and the version both go through
// the link, so they fail without it.
TEST_F(ProbeTest, VersionedLibraryWithoutLinkCountsAsPresentWithNoVersion) {
  MakeDirs(layout.library_dir);
  InstallLibrary();
  InstallHeaders();
  EXPECT_TRUE(CheckDriverFiles(layout));
  EXPECT_FALSE(CanLoadD2XX(layout));
  EXPECT_EQ(GetDriversVersion(layout), "");
}

// The link itself can be read here, yet its text is not reported: ReadDriverLink also wants the
// link to lead somewhere.
TEST_F(ProbeTest, DanglingLinkWithoutVersionedLibraryIsAbsent) {
  MakeSymlink(layout.versioned_library, layout.library_link);
  InstallHeaders();
  EXPECT_FALSE(CheckDriverFiles(layout));
  EXPECT_EQ(ReadDriverLink(layout), "");
  EXPECT_EQ(GetDriversVersion(layout), "");
}

TEST_F(ProbeTest, EitherHeaderMissingIsAbsent) {
  for (const std::string* header : {&layout.header, &layout.types_header}) {
    InstallAll();
    std::filesystem::remove(*header);
    EXPECT_FALSE(CheckDriverFiles(layout)) << *header;
    EXPECT_EQ(GetDriversVersion(layout), "1.4.30") << "the version does not look at headers";
    // Clears the way for the next round's InstallAll, whose copy would otherwise meet the old
    // library.
    std::filesystem::remove_all(root.path() + "/usr");
  }
}

// The library sits directly at the link's path with no versioned copy beside it. The loader opens
// it like any file, but there is no link text to take a version from.
TEST_F(ProbeTest, RegularFileAtLinkPathCountsAsPresentButHasNoLinkText) {
  InstallHeaders();
  std::filesystem::create_directories(layout.library_dir);
  std::filesystem::copy_file(test_support::PayloadPath("libftd2xx.1.4.30.dylib"),
                             layout.library_link);
  EXPECT_TRUE(CheckDriverFiles(layout));
  EXPECT_TRUE(CanLoadD2XX(layout));
  EXPECT_EQ(ReadDriverLink(layout), "");
  EXPECT_EQ(GetDriversVersion(layout), "");
}

// The library link names a second link, which names the real file. Presence follows the whole
// chain, while the text is read one level deep, so the version is "1" and not "1.4.30".
TEST_F(ProbeTest, RelativeAndChainedLinksGiveTheirOwnText) {
  InstallAll();
  std::filesystem::remove(layout.library_link);
  MakeSymlink("libftd2xx.1.dylib", layout.library_link);
  MakeSymlink("libftd2xx.1.4.30.dylib", layout.library_dir + "/libftd2xx.1.dylib");
  EXPECT_TRUE(CheckDriverFiles(layout));
  EXPECT_EQ(ReadDriverLink(layout), "libftd2xx.1.dylib");
  EXPECT_EQ(GetDriversVersion(layout), "1");
}

TEST_F(ProbeTest, DirectoryAtAProbedPathCountsAsAbsent) {
  const struct {
    const char* name;
    std::string DriverLayout::*path;
  } cases[] = {
      {"link (no versioned library)", &DriverLayout::library_link},
      {"versioned library (link points at it)", &DriverLayout::versioned_library},
      {"header", &DriverLayout::header},
      {"types header", &DriverLayout::types_header},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InstallAll();
    // While the versioned library exists, presence holds without the link, so the directory at the
    // link's path would go unnoticed.
    if (c.path == &DriverLayout::library_link) std::filesystem::remove(layout.versioned_library);
    const std::string& path = layout.*c.path;
    // Removes a link itself, not its target. In the versioned library case the link stays and now
    // leads to the directory made below, so neither name counts.
    std::filesystem::remove(path);
    MakeDirs(path);
    EXPECT_FALSE(CheckDriverFiles(layout));
    std::filesystem::remove_all(root.path() + "/usr");
  }
}

TEST_F(ProbeTest, LinkToDirectoryAndLinkLoopAreAbsent) {
  InstallHeaders();
  MakeDirs(root / "somedir");
  MakeSymlink(root / "somedir", layout.library_link);
  EXPECT_FALSE(CheckDriverFiles(layout));
  EXPECT_EQ(ReadDriverLink(layout), "");

  std::filesystem::remove(layout.library_link);
  // A link that names itself can never be resolved, so it counts as absent although it has a
  // target text.
  MakeSymlink(layout.library_link, layout.library_link);
  EXPECT_FALSE(CheckDriverFiles(layout));
  EXPECT_FALSE(CanLoadD2XX(layout));
  EXPECT_EQ(ReadDriverLink(layout), "");
}

TEST_F(ProbeTest, LibraryTheLoaderRefusesCannotLoad) {
  InstallAll();
  std::filesystem::remove(layout.versioned_library);
  // Sized by sizeof, not by hand: the literal holds NUL bytes.
  constexpr char kGarbage[] =
      "\x7f"
      "ELF garbage, not a library\0\1\2";
  // The literal is split after \x7f because a hex escape takes in every hex digit that follows,
  // and the E of ELF is one. The subtracted byte is the terminating NUL.
  WriteFile(layout.versioned_library, std::string_view(kGarbage, sizeof(kGarbage) - 1));
  EXPECT_TRUE(CheckDriverFiles(layout)) << "presence does not depend on loading";
  EXPECT_FALSE(CanLoadD2XX(layout));
}

TEST_F(ProbeTest, LibraryWithAnUnresolvedSymbolDoesNotLoadWithImmediateBinding) {
  InstallAll();
  // Overwriting is asked for because InstallAll has already put the payload library at this path.
  std::filesystem::copy_file(KRAVO_UNRESOLVED_SYMBOL_FIXTURE, layout.versioned_library,
                             std::filesystem::copy_options::overwrite_existing);
  // The fixture itself is a loadable library; only immediate binding fails.
  void* lazy = dlopen(layout.library_link.c_str(), RTLD_LAZY);
  ASSERT_NE(lazy, nullptr) << dlerror();
  // Closed before the probe runs, so that it starts from an unloaded library and not from one
  // already bound lazily.
  dlclose(lazy);
  EXPECT_TRUE(CheckDriverFiles(layout));
  EXPECT_FALSE(CanLoadD2XX(layout));
}

// Whether the process has `path` mapped (by its resolved name), or nullopt
// when /proc/self/maps cannot be read.
std::optional<bool> IsMapped(const std::string& path) {
  std::ifstream maps("/proc/self/maps");
  if (!maps) return std::nullopt;
  // The kernel lists mapped files by resolved path, so a temporary directory reached through a
  // link would not match as given. canonical throws when the path does not exist.
  const std::string resolved = std::filesystem::canonical(path).string();
  for (std::string line; std::getline(maps, line);) {
    // The path is the last field of a line; the leading space keeps a longer path that merely ends
    // in the same text from matching.
    if (line.ends_with(" " + resolved)) return true;
  }
  return false;
}

TEST_F(ProbeTest, LibraryIsClosedAgainAfterItLoads) {
  InstallAll();
  const std::optional<bool> before = IsMapped(layout.versioned_library);
  if (!before) GTEST_SKIP() << "/proc/self/maps cannot be read here";
  // Without this, a library mapped beforehand would make the check after loading meaningless.
  ASSERT_FALSE(*before);
  ASSERT_TRUE(CanLoadD2XX(layout));
  // Comparing the optional with false also fails on nullopt, so a maps file that has become
  // unreadable does not pass for an unmapped library.
  EXPECT_EQ(IsMapped(layout.versioned_library), false);
}

TEST_F(ProbeTest, LinkTextIsReadUpTo1024Bytes) {
  // "./" repeated keeps the target resolvable at any length.
  InstallAll();
  const std::string name = "libftd2xx.1.4.30.dylib";
  const struct {
    size_t length;
    size_t expected;
  } cases[] = {{1024, 1024}, {1025, 1024}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    // The name has 22 bytes. For 1024 the padding is 1002, or 501 times "./". For 1025 it is 1003,
    // which is odd, so ".//" takes 3 and 500 times "./" fills the rest.
    size_t padding = c.length - name.size();
    std::string target;
    if (padding % 2 != 0) {
      target = ".//";  // still "./"
      padding -= 3;
    }
    for (; padding > 0; padding -= 2) target += "./";
    target += name;
    ASSERT_EQ(target.size(), c.length);
    std::filesystem::remove(layout.library_link);
    MakeSymlink(target, layout.library_link);
    // Presence resolves the full target even at 1025 bytes; only the text that ReadDriverLink
    // returns is cut, losing the final "b" of the name.
    ASSERT_TRUE(CheckDriverFiles(layout));
    EXPECT_EQ(ReadDriverLink(layout), target.substr(0, c.expected));
  }
}

}  // namespace
}  // namespace kravo
