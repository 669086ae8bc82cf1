#include "system_library.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace kravo::platform {
namespace {

TEST(SystemLibraryTest, OpensBySonameAndResolvesAFunction) {
  const SystemLibrary c_library("libc.so.6");
  const auto get_pid = c_library.Function<decltype(&getpid)>("getpid");
  EXPECT_EQ(get_pid(), getpid());
}

// The message a user sees must say which library, or which of its symbols,
// is missing.
TEST(SystemLibraryTest, AMissingLibraryOrSymbolIsNamedInTheError) {
  try {
    const SystemLibrary missing("libkravo-not-installed.so.7");
    ADD_FAILURE() << "opened a library that does not exist";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("libkravo-not-installed.so.7"), std::string::npos)
        << error.what();
  }
  const SystemLibrary c_library("libc.so.6");
  try {
    (void)c_library.Symbol("kravo_no_such_symbol");
    ADD_FAILURE() << "resolved a symbol that does not exist";
  } catch (const std::runtime_error& error) {
    const std::string message = error.what();
    EXPECT_NE(message.find("kravo_no_such_symbol"), std::string::npos) << message;
    EXPECT_NE(message.find("libc.so.6"), std::string::npos) << message;
  }
}

// Only the loader's own search may find the library: a name with a slash
// would be opened from wherever it points, a folder a user may own
// included, so it is refused before the loader sees it.
TEST(SystemLibraryTest, APathIsRefused) {
  for (const char* path : {"./libc.so.6", "/tmp/libcrypto.so.3", "lib/libxml2.so.2"}) {
    EXPECT_THROW(const SystemLibrary library(path), std::logic_error) << path;
  }
}

}  // namespace
}  // namespace kravo::platform
