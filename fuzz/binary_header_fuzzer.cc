// The library header reader on arbitrary bytes. It must not crash or read
// outside its input (ASan watches a heap copy of exactly the input's size),
// and what it reports must hang together: a format with at least one
// architecture, or "unreadable" with a reason and nothing else.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/binary_header.h"

namespace kravo::fuzz {
namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "binary header: %s\n", what);
  std::abort();
}

}  // namespace
}  // namespace kravo::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using kravo::BinaryHeader;
  using kravo::fuzz::Fail;
  const std::vector<uint8_t> bytes(data, data + size);
  const BinaryHeader header = kravo::ParseBinaryHeader(bytes);
  if (header.format == BinaryHeader::Format::kUnreadable) {
    if (header.problem.empty()) Fail("unreadable without a reason");
    if (!header.architectures.empty()) Fail("unreadable with architectures");
    return 0;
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
  return 0;
}
