// The library header reader, the Mach-O program reader and the ELF glibc
// needs reader on arbitrary bytes. Neither may crash or read outside its input (ASan watches a heap
// copy of exactly the input's size; the program reader is also handed a
// reader that refuses anything outside), and what they report must hang
// together: a format with at least one architecture, or "unreadable" with a
// reason and nothing else; a program with slices and bounded findings (the
// signer's identifier and Team ID among them), or a problem and no slices;
// glibc versions that are versions, lowest first, within the reader's bounds.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "binfmt/binary_header.h"

namespace kravo::fuzz {
namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "binary header: %s\n", what);
  std::abort();
}

void CheckHeader(const std::vector<uint8_t>& bytes) {
  const BinaryHeader header = ParseBinaryHeader(bytes);
  if (header.format == BinaryHeader::Format::kUnreadable) {
    if (header.problem.empty()) Fail("unreadable without a reason");
    if (!header.architectures.empty()) Fail("unreadable with architectures");
    return;
  }
  if (!header.problem.empty()) Fail("a reason for a readable header");
  if (header.architectures.empty()) Fail("a readable header without an architecture");
  if (header.format != BinaryHeader::Format::kUniversal && header.architectures.size() != 1) {
    Fail("a thin header with several architectures");
  }
  if (header.architectures.size() > 32) Fail("more slices than a universal header may list");
  for (const auto& name : header.architectures) {
    if (name.empty()) Fail("an empty architecture name");
  }
}

void CheckProgram(const std::vector<uint8_t>& bytes) {
  uint64_t bytes_read = 0;
  const MachOImage image = ReadMachOImage(
      [&bytes, &bytes_read](uint64_t offset, std::span<uint8_t> into) {
        if (offset > bytes.size() || into.size() > bytes.size() - offset) {
          Fail("a read outside the file");
        }
        bytes_read += into.size();
        if (!into.empty()) std::memcpy(into.data(), bytes.data() + offset, into.size());
        return true;
      },
      bytes.size());
  if (!image.problem.empty()) {
    if (!image.slices.empty()) Fail("a program problem with slices");
    return;
  }
  if (image.slices.empty()) Fail("a readable program without slices");
  if (image.slices.size() > 32) Fail("more slices than a universal header may list");
  if (!image.universal && image.slices.size() != 1) Fail("a thin program with several slices");
  // Every read is bounded: per slice its header, load commands, the
  // signature's index and each blob's start, slot 0's offsets and strings,
  // and the entitlements.
  const uint64_t blobs = kMaxSignatureBlobs;
  const uint64_t per_blob = 16 + 32 + 2 * kMaxSignatureStringBytes + kMaxEntitlementsBytes;
  const uint64_t per_slice = 32 + kMaxLoadCommandBytes + 12 + 8 * blobs + blobs * per_blob;
  if (bytes_read > 8 + 32 * 32 + image.slices.size() * per_slice) Fail("an unbounded read");
  for (const MachOSlice& slice : image.slices) {
    if (slice.architecture.empty()) Fail("a slice without an architecture");
    if (slice.code_flags && !slice.code_signature) Fail("code flags without a signature");
    if (slice.entitlements && !slice.code_signature) Fail("entitlements without a signature");
    if (slice.entitlements && slice.entitlements->size() > kMaxEntitlementsBytes) {
      Fail("entitlements beyond their bound");
    }
    if (slice.code_directory_version && !slice.code_flags) {
      Fail("a code directory's version without its flags");
    }
    if ((slice.identifier || slice.team_id) && !slice.code_directory_version) {
      Fail("a signer without a code directory");
    }
    if (slice.team_id && *slice.code_directory_version < kCodeDirectoryTeamVersion) {
      Fail("a Team ID from a code directory too old to hold one");
    }
    for (const auto& text : {slice.identifier, slice.team_id}) {
      if (text &&
          (text->size() >= kMaxSignatureStringBytes || text->find('\0') != std::string::npos)) {
        Fail("a signer's string beyond its bound or past its NUL");
      }
    }
    if (slice.libraries.size() + slice.rpaths.size() > kMaxLoadCommandBytes / 8) {
      Fail("more load commands than their bytes can hold");
    }
    if (slice.sdk.has_value() != !slice.version_command.empty()) {
      Fail("an SDK without the command that gave it");
    }
  }
}

void CheckGlibcNeeds(const std::vector<uint8_t>& bytes) {
  uint64_t bytes_read = 0;
  const GlibcNeeds needs = ReadGlibcNeeds(
      [&bytes, &bytes_read](uint64_t offset, std::span<uint8_t> into) {
        if (offset > bytes.size() || into.size() > bytes.size() - offset) {
          Fail("a glibc needs read outside the file");
        }
        bytes_read += into.size();
        if (!into.empty()) std::memcpy(into.data(), bytes.data() + offset, into.size());
        return true;
      },
      bytes.size());
  // The header, each program header, each dynamic entry, each need and each
  // name with its string.
  const uint64_t bound = 64 + uint64_t{kMaxProgramHeaders} * 28 +
                         uint64_t{kMaxDynamicEntries} * 16 + uint64_t{kMaxVersionNeedFiles} * 10 +
                         uint64_t{kMaxVersionNeedNames} * (8 + kMaxVersionNameBytes);
  if (bytes_read > bound) Fail("an unbounded glibc needs read");
  if (needs.versions.size() > kMaxVersionNeedNames) Fail("more versions than names");
  for (size_t i = 0; i < needs.versions.size(); ++i) {
    const std::string& version = needs.versions[i];
    if (version.empty() || version.find_first_not_of("0123456789.") != std::string::npos ||
        version.find('.') == std::string::npos) {
      Fail("a glibc version that is no version");
    }
    if (i > 0 && !GlibcVersionLess(needs.versions[i - 1], version) &&
        needs.versions[i - 1] >= version) {
      Fail("glibc versions out of order or repeated");
    }
  }
  if (!needs.versions.empty() && HighestGlibc(needs) != needs.versions.back()) {
    Fail("the highest glibc version is not the last");
  }
}

}  // namespace
}  // namespace kravo::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  kravo::fuzz::CheckHeader(bytes);
  kravo::fuzz::CheckProgram(bytes);
  kravo::fuzz::CheckGlibcNeeds(bytes);
  return 0;
}
