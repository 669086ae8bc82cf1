// What the doctor's tests share: the program path the hints name, a
// throwaway directory another user can look into, and Mach-O headers.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "support/test_support.h"

namespace kravo::doctor_test_util {

// Hints run this program by its full path, which has spaces in it.
inline const std::string kProgram =
    "/Applications/KRAVO USB drivers.app/Contents/MacOS/kravo-drivers";
inline const std::string kQuotedProgram =
    "'/Applications/KRAVO USB drivers.app/Contents/MacOS/kravo-drivers'";

inline bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A throwaway directory that the unprivileged user a root process hands
// work to can look into.
class OpenTempDir : public test_support::TempDir {
 public:
  OpenTempDir() { chmod(path().c_str(), 0755); }
};

// The first bytes of a thin 64-bit little-endian Mach-O file for `cpu`.
inline std::string ThinMachO(uint32_t cpu) {
  std::string bytes = {'\xcf', '\xfa', '\xed', '\xfe'};
  for (int i = 0; i < 4; ++i) bytes += static_cast<char>(cpu >> (8 * i));
  bytes.append(24, '\0');
  return bytes;
}

// The first bytes of a universal file with an x86_64 and an arm64 slice.
inline std::string UniversalX86Arm() {
  std::string bytes = {'\xca', '\xfe', '\xba', '\xbe', 0, 0, 0, 2};
  for (const uint32_t cpu : {0x01000007U, 0x0100000cU}) {
    for (int i = 3; i >= 0; --i) bytes += static_cast<char>(cpu >> (8 * i));
    bytes.append(16, '\0');
  }
  return bytes;
}

}  // namespace kravo::doctor_test_util
