// What the loader finds for a bare name, asked of the real loader: a name
// this process has loaded, one its cache knows of but that is not loaded,
// and one it does not know. Asked without loading, a name that leads to a
// file not yet loaded must load nothing.
#include "platform/bare_name.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "support/test_support.h"

namespace kravo {
namespace {

#if defined(__linux__)
using Outcome = platform::BareNameFind::Outcome;

// Whether a file whose name ends in "/<name>" is mapped into this process.
bool Mapped(const std::string& name) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.ends_with("/" + name)) return true;
  }
  return false;
}

// A library the loader's cache names that this process has not loaded:
// the first of ldconfig's list whose file is not mapped; "" when none is.
std::string UnloadedCachedLibrary() {
  const test_support::ProcessOutput cached = test_support::RunCaptured({"/sbin/ldconfig", "-p"});
  std::istringstream lines(cached.out);
  std::string line;
  while (std::getline(lines, line)) {
    // "\tlibz.so.1 (libc6,x86-64) => /lib/x86_64-linux-gnu/libz.so.1"
    const size_t start = line.find_first_not_of(" \t");
    const size_t space = line.find(' ', start);
    const size_t arrow = line.find(" => ");
    if (start == std::string::npos || space == std::string::npos || arrow == std::string::npos) {
      continue;
    }
    std::string name = line.substr(start, space - start);
    const std::string path = line.substr(arrow + 4);
    const std::string file = path.substr(path.rfind('/') + 1);
    // A versioned name, as a soname is, whose file is not mapped.
    if (name.find(".so.") != std::string::npos && line.find("x86-64") != std::string::npos &&
        !Mapped(file) && !Mapped(name)) {
      return name;
    }
  }
  return std::string();
}
#endif

TEST(BareNameTest, FindsWhatTheLoaderFindsAndLoadsNothingWhenAskedNotTo) {
#if !defined(__linux__)
  GTEST_SKIP() << "the bare name is asked of Linux's loader only";
#else
  // Loaded, by its soname: found, at its own path.
  const platform::BareNameFind libc = platform::FindByBareName("libc.so.6", false);
  EXPECT_EQ(libc.outcome, Outcome::kFound) << libc.error;
  EXPECT_TRUE(libc.path.starts_with("/") && libc.path.find("libc") != std::string::npos)
      << libc.path;

  // No such library anywhere: the loader's own message.
  for (const bool load_new : {false, true}) {
    const platform::BareNameFind none =
        platform::FindByBareName("libkravo-no-such-library.so", load_new);
    EXPECT_EQ(none.outcome, Outcome::kNotFound);
    EXPECT_NE(none.error.find("libkravo-no-such-library.so: cannot open shared object file"),
              std::string::npos)
        << none.error;
  }

  // Known to the cache and not loaded: asked not to load, it leads
  // elsewhere and nothing new is mapped.
  const std::string unloaded = UnloadedCachedLibrary();
  if (unloaded.empty()) GTEST_SKIP() << "the loader's cache names no library this test lacks";
  SCOPED_TRACE(unloaded);
  const platform::BareNameFind elsewhere = platform::FindByBareName(unloaded, false);
  EXPECT_EQ(elsewhere.outcome, Outcome::kElsewhere) << elsewhere.error;
  EXPECT_FALSE(Mapped(unloaded));
#endif
}

}  // namespace
}  // namespace kravo
