/*
 * Checks the digest against known vectors, and checks that hashing a file agrees with hashing the
 * same bytes in memory.
 */
#include "core/sha256.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"

namespace kravo {
namespace {

std::string HexOf(const std::string& text) {
  return Sha256Hex({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

TEST(Sha256Test, KnownVectors) {
  // FIPS 180-4's examples, and lengths either side of the padding boundary.
  const struct {
    // The 56-byte input has no room for the length after its 0x80 byte, so padding spills into a
    // second block. A million bytes are exactly 15625 blocks, so there the padding forms a block
    // of its own.
    std::string input;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HexOf(c.input), c.digest) << c.input.size() << " bytes";
  }
}

TEST(Sha256Test, AFileHashesLikeItsBytesAndAMissingOneHasNoDigest) {
  const test_support::TempDir dir;
  // One read takes at most 65536 bytes; the 4464 left over end in a partial block.
  const std::string text(70000, 'x');  // more than one read
  test_support::WriteFile(dir / "f", text);
  EXPECT_EQ(Sha256FileHex(dir / "f"), HexOf(text));
  EXPECT_EQ(Sha256FileHex(dir / "missing"), std::nullopt);
}

}  // namespace
}  // namespace kravo
