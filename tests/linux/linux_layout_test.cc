// The layout a linux build compiles in: FTDI's Linux names, and the version
// of whatever library the payload carries, read from its file name.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/driver_layout.h"
#include "core/installed_version.h"
#include "test_paths.h"

namespace kravo {
namespace {

namespace fs = std::filesystem;

// The one libftd2xx.so.* in the bundle's payload folder.
std::string PayloadLibraryName() {
  std::string found;
  for (const fs::directory_entry& entry : fs::directory_iterator(test_support::kPayloadDir)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("libftd2xx.so.")) {
      EXPECT_TRUE(found.empty()) << "two libraries in the payload: " << found << ", " << name;
      found = name;
    }
  }
  return found;
}

TEST(LinuxLayoutTest, IsFtdisLayoutForThePayloadsLibrary) {
  const std::string name = PayloadLibraryName();
  ASSERT_FALSE(name.empty()) << "no libftd2xx.so.* in " << test_support::kPayloadDir;
  const DriverLayout& layout = FixedDriverLayout();
  EXPECT_EQ(layout.kind, LayoutKind::kLinux);
  EXPECT_EQ(layout.payload_library_name, name);
  EXPECT_EQ(layout.versioned_library, "/usr/local/lib/" + name);
  EXPECT_EQ(layout.library_link, "/usr/local/lib/libftd2xx.so");
  EXPECT_EQ(layout.header, "/usr/local/include/ftd2xx.h");
  EXPECT_EQ(layout.types_header, "/usr/local/include/WinTypes.h");
  EXPECT_EQ(BundledVersion(layout), name.substr(std::string("libftd2xx.so.").size()));
}

// The library reports the version its name gives, whether FTDI's or the
// stand-in: D2XX's form, each part's decimal digits read as hex.
TEST(LinuxLayoutTest, TheLibrarySaysTheVersionItsNameGives) {
  const std::string name = PayloadLibraryName();
  ASSERT_FALSE(name.empty());
  void* library =
      dlopen((std::string(test_support::kPayloadDir) + "/" + name).c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  using GetVersion = uint32_t (*)(uint32_t*);
  const auto get_version = reinterpret_cast<GetVersion>(dlsym(library, "FT_GetLibraryVersion"));
  ASSERT_NE(get_version, nullptr);
  uint32_t version = 0;
  EXPECT_EQ(get_version(&version), 0U);
  dlclose(library);
  // Each part's decimal digits, read as hex, fill one byte: 1.4.24 is
  // 0x00010424.
  const auto parts = ParseDottedVersion(BundledVersion(FixedDriverLayout()));
  ASSERT_TRUE(parts && parts->size() == 3);
  uint32_t expected = 0;
  for (const int part : *parts)
    expected = (expected << 8) | std::stoul(std::to_string(part), nullptr, 16);
  EXPECT_EQ(version, expected) << std::hex << version;
}

}  // namespace
}  // namespace kravo
