#include "payload_origin.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/digest.h"
#include "support/test_support.h"

namespace kravo {
namespace {

namespace fs = std::filesystem;
using test_support::MakeSymlink;
using test_support::TempDir;
using test_support::WriteFile;

TEST(PayloadOriginTest, Names) {
  EXPECT_STREQ(PayloadKindName(PayloadKind::kFtdi), "ftdi");
  EXPECT_STREQ(PayloadKindName(PayloadKind::kStandin), "stand-in");
}

TEST(PayloadOriginTest, WhatCountsAsTheInstalledStandin) {
  const std::string standin = "stand-in library bytes";
  const std::string oversized(kStandinSizeLimit + 1, '\0');
  const PayloadOrigin standin_build = {PayloadKind::kStandin, platform::Sha256Hex(standin)};
  // As root the file may be read by the unprivileged child, which must reach it.
  const TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const std::string path = dir / "lib/libftd2xx.1.4.30.dylib";
  const struct {
    const char* name;
    std::function<void()> make;
    PayloadOrigin origin;
    bool expected;
  } cases[] = {
      {"the stand-in's bytes", [&] { WriteFile(path, standin); }, standin_build, true},
      {"other bytes", [&] { WriteFile(path, standin + "!"); }, standin_build, false},
      {"an FTDI build knows no stand-in digest",
       [&] { WriteFile(path, standin); },
       {PayloadKind::kFtdi, platform::Sha256Hex(standin)},
       false},
      {"nothing there", [] {}, standin_build, false},
      {"a link to the stand-in's bytes is not followed",
       [&] {
         WriteFile(dir / "elsewhere", standin);
         MakeSymlink(dir / "elsewhere", path);
       },
       standin_build, false},
      {"a FIFO is neither waited on nor read", [&] { ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); },
       standin_build, false},
      {"a file over the size limit is not read",
       [&] {
         WriteFile(path, "");
         ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(oversized.size())), 0);
       },
       {PayloadKind::kStandin, platform::Sha256Hex(oversized)},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir / "lib");
    fs::create_directories(dir / "lib");
    c.make();
    EXPECT_EQ(InstalledLibraryIsStandin(path, c.origin, test_support::ReachableQueryRunner()),
              c.expected);
  }
}

}  // namespace
}  // namespace kravo
