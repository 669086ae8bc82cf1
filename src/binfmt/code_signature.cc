#include "code_signature.h"

#include <algorithm>
#include <optional>
#include <string>

namespace kravo::binfmt {
namespace {

// Code-signature blobs, big-endian whatever the slice's byte order.
constexpr uint32_t kSuperBlobMagic = 0xfade0cc0;
constexpr uint32_t kCodeDirectoryMagic = 0xfade0c02;
constexpr uint32_t kEntitlementsMagic = 0xfade7171;
constexpr uint32_t kSlotCodeDirectory = 0;
constexpr uint32_t kSlotEntitlements = 5;
constexpr uint32_t kSlotAlternateFirst = 0x1000;
constexpr uint32_t kSlotAlternateEnd = 0x1005;

// A CodeDirectory's fields, by offset: identOffset in every version,
// teamOffset from kCodeDirectoryTeamVersion on.
constexpr uint32_t kIdentOffsetAt = 20;
constexpr uint32_t kTeamOffsetAt = 48;

// The NUL-terminated string at `offset` of the CodeDirectory of `length`
// bytes at `at` of `blob`, at most kMaxSignatureStringBytes with its NUL;
// nullopt when it does not start inside the directory after its first
// `fields` bytes (the fixed fields, which hold no string), or has no NUL
// inside it within that bound.
std::optional<std::string> DirectoryString(const Bounded& blob, uint64_t at, uint32_t length,
                                           uint32_t fields, uint32_t offset) {
  if (offset < fields || offset >= length) return std::nullopt;
  const auto bytes = blob.Bytes(at + offset, std::min(length - offset, kMaxSignatureStringBytes));
  if (!bytes) return std::nullopt;
  const auto end = std::find(bytes->begin(), bytes->end(), uint8_t{0});
  if (end == bytes->end()) return std::nullopt;
  return std::string(bytes->begin(), end);
}

// Slot 0's version, identifier and Team ID into `out`; `head` holds its
// first 16 bytes. What does not fit the directory is `out.problem`.
void ReadSigner(const Bounded& blob, uint64_t at, const Bounded& head, MachOSlice& out) {
  const uint32_t length = head.U32(4, true).value_or(0);
  const uint32_t version = head.U32(8, true).value_or(0);
  out.code_directory_version = version;
  const bool has_team = version >= kCodeDirectoryTeamVersion;
  const uint32_t needed = has_team ? kTeamOffsetAt + 4 : kIdentOffsetAt + 4;
  if (length < needed) {
    out.problem =
        "code directory of " + std::to_string(length) + " bytes, too short for its version";
    return;
  }
  if (!blob.Fits(at, length)) {
    out.problem = "code directory longer than the code signature";
    return;
  }
  const auto offsets = blob.Bytes(at + kIdentOffsetAt, needed - kIdentOffsetAt);
  if (!offsets) {
    out.problem = "code directory unreadable";
    return;
  }
  const Bounded fields(*offsets);
  out.identifier = DirectoryString(blob, at, length, needed, fields.U32(0, true).value_or(0));
  if (!out.identifier) out.problem = "code directory's identifier is not a string inside it";
  const uint32_t team = has_team ? fields.U32(kTeamOffsetAt - kIdentOffsetAt, true).value_or(0) : 0;
  if (team == 0) return;
  out.team_id = DirectoryString(blob, at, length, needed, team);
  if (!out.team_id) out.problem = "code directory's Team ID is not a string inside it";
}

}  // namespace

void ReadCodeSignature(const Bounded& slice, uint64_t offset, uint64_t size, MachOSlice& out) {
  const Bounded blob = slice.Part(offset, size);
  const auto head = blob.Bytes(0, 12);
  if (!head) {
    out.problem = "code signature outside the slice";
    return;
  }
  const Bounded header(*head);
  if (header.U32(0, true) != kSuperBlobMagic) {
    out.problem = "code signature is not a superblob";
    return;
  }
  const uint32_t count = header.U32(8, true).value_or(0);
  if (count > kMaxSignatureBlobs) {
    out.problem = "code signature with " + std::to_string(count) + " blobs";
    return;
  }
  // cppcheck-suppress redundantAssignment ; each Bytes() call reads afresh
  const auto index_bytes = blob.Bytes(12, uint64_t{count} * 8);
  if (!index_bytes) {
    out.problem = "truncated code signature index";
    return;
  }
  const Bounded index(*index_bytes);
  // Every entry lies inside `index_bytes`.
  const auto word = [&index](uint64_t position) { return index.U32(position, true).value_or(0); };
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t type = word(uint64_t{i} * 8);
    const uint32_t at = word(uint64_t{i} * 8 + 4);
    const bool directory =
        type == kSlotCodeDirectory || (type >= kSlotAlternateFirst && type < kSlotAlternateEnd);
    if (directory) {
      // magic, length, version, flags
      const auto bytes = blob.Bytes(at, 16);
      if (!bytes || Bounded(*bytes).U32(0, true) != kCodeDirectoryMagic) {
        out.problem = "code directory in slot " + std::to_string(type) + " unreadable";
        continue;
      }
      const Bounded fields(*bytes);
      out.code_flags = out.code_flags.value_or(0) | fields.U32(12, true).value_or(0);
      if (type == kSlotCodeDirectory) ReadSigner(blob, at, fields, out);
    } else if (type == kSlotEntitlements) {
      const auto bytes = blob.Bytes(at, 8);
      if (!bytes || Bounded(*bytes).U32(0, true) != kEntitlementsMagic) {
        out.problem = "entitlements blob unreadable";
        continue;
      }
      const uint32_t length = Bounded(*bytes).U32(4, true).value_or(0);
      if (length < 8 || length - 8 > kMaxEntitlementsBytes) {
        out.problem = "entitlements blob of " + std::to_string(length) + " bytes";
        continue;
      }
      // cppcheck-suppress redundantAssignment ; each Bytes() call reads afresh
      const auto xml = blob.Bytes(uint64_t{at} + 8, length - 8);
      if (!xml) {
        out.problem = "truncated entitlements blob";
        continue;
      }
      out.entitlements = std::string(xml->begin(), xml->end());
    }
  }
}

}  // namespace kravo::binfmt
