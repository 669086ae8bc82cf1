// Mach-O programs written byte by byte for the tests: a 64-bit
// little-endian header, the load commands asked for, and a code signature
// superblob with CodeDirectories and an entitlements blob.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kravo::test_support {

inline constexpr uint32_t kCpuX86_64 = 0x01000007;
inline constexpr uint32_t kCpuArm64 = 0x0100000c;

// Versions as LC_BUILD_VERSION writes them: 14.0 is 0x000e0000.
constexpr uint32_t MachOVersion(uint32_t major, uint32_t minor, uint32_t patch = 0) {
  return (major << 16) | (minor << 8) | patch;
}

struct MachOProgram {
  uint32_t cpu = kCpuX86_64;
  // A library (MH_DYLIB) with LC_ID_DYLIB naming it so; a program
  // (MH_EXECUTE) when not given.
  std::optional<std::string> install_name = std::nullopt;
  // LC_LOAD_DYLIB (weak: LC_LOAD_WEAK_DYLIB) for each, in order.
  std::vector<std::pair<std::string, bool>> libraries = {};
  std::vector<std::string> rpaths = {};              // LC_RPATH
  std::optional<uint32_t> build_sdk = std::nullopt;  // LC_BUILD_VERSION for macOS, minos 10.14
  std::optional<uint32_t> version_min_sdk = std::nullopt;  // LC_VERSION_MIN_MACOSX, version 10.9
  // A code signature: the CodeDirectory in slot 0 with `code_flags`, an
  // alternate one in slot 0x1000 with `alternate_flags` when given, and the
  // entitlements XML in slot 5 when given.
  std::optional<uint32_t> code_flags = std::nullopt;
  std::optional<uint32_t> alternate_flags = std::nullopt;
  std::optional<std::string> entitlements = std::nullopt;
  // Each CodeDirectory's version (from 0x20200 on with a teamOffset), its
  // identifier, and its Team ID ("": teamOffset 0).
  uint32_t code_directory_version = 0x20400;
  std::string identifier = "com.example.program";
  std::string team_id = {};
  // Damage: a teamOffset to write instead of the Team ID's, and a Team ID
  // written as the directory's last bytes without its NUL.
  std::optional<uint32_t> team_offset = std::nullopt;
  bool team_id_unterminated = false;
};

// The thin file.
[[nodiscard]] std::string MachOFile(const MachOProgram& program);

// A universal file holding each thin file as a slice, at 4096-byte
// boundaries.
[[nodiscard]] std::string UniversalFile(const std::vector<std::string>& slices);

// An entitlements property list with `key` set to <true/> (or <false/>).
[[nodiscard]] std::string Entitlements(const std::string& key, bool value);
// The same with each key set so, in order.
[[nodiscard]] std::string Entitlements(const std::vector<std::pair<std::string, bool>>& entries);

// FTDI's Team ID, which signs its libraries.
inline constexpr char kFtdiTeamId[] = "658CPPCMJJ";

inline constexpr char kDisableLibraryValidation[] =
    "com.apple.security.cs.disable-library-validation";

}  // namespace kravo::test_support
