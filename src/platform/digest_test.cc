#include "digest.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/test_support.h"

namespace kravo::platform {
namespace {

// FIPS 180-2's examples, and messages of 'a' whose lengths sit on either side
// of where the padding needs a second block (digests from Python's hashlib).
TEST(Sha256Test, KnownDigests) {
  const struct {
    std::string message;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlm"
       "nopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {std::string(63, 'a'), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
      {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
      {std::string(119, 'a'), "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
      {std::string(120, 'a'), "2f3d335432c70b580af0e8e1b3674a7c020d683aa5f73aaaedfdc55af904c21c"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Sha256Hex(c.message), c.digest) << "length " << c.message.size();
  }
}

// The digests the program embeds in root's script and reads back from the
// child pass through this test, so it takes exactly what Sha256Hex writes.
TEST(Sha256Test, IsSha256HexTakesOnlyWhatSha256HexWrites) {
  const std::string digest = Sha256Hex("abc");
  const std::string first63 = digest.substr(0, 63);
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const struct {
    std::string text;
    bool is_digest;
  } cases[] = {
      {digest, true},
      {std::string(64, '0'), true},
      {first63, false},
      {digest + "0", false},
      {"", false},
      {upper, false},
      {first63 + "g", false},
      {first63 + " ", false},
      {first63 + "\n", false},
      {first63 + std::string(1, '\0'), false},
      {"'" + first63, false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsSha256Hex(c.text), c.is_digest) << c.text;
}

// A file is read in pieces: any split of the message gives the same digest.
TEST(Sha256Test, PiecesGiveTheDigestOfTheWhole) {
  std::string message;
  for (int i = 0; i < 1000; ++i) message += static_cast<char>(i * 7);
  const std::string whole = Sha256Hex(message);
  for (const size_t piece : {1, 3, 63, 64, 65, 200}) {
    Sha256 digest;
    for (size_t at = 0; at < message.size(); at += piece) {
      digest.Update(std::string_view(message).substr(at, piece));
    }
    EXPECT_EQ(digest.FinishHex(), whole) << "pieces of " << piece;
  }
}

TEST(Sha256Test, AFileHashesLikeItsBytesAndAMissingOneHasNoDigest) {
  const test_support::TempDir dir;
  const std::string text(70000, 'x');  // more than one read
  test_support::WriteFile(dir / "f", text);
  EXPECT_EQ(Sha256FileHex(dir / "f"), Sha256Hex(text));
  EXPECT_EQ(Sha256FileHex(dir / "missing"), std::nullopt);
  EXPECT_EQ(Sha256FileHex(dir.path()), std::nullopt);
}

// The digest in a process whose environment names a configuration file
// that would stop libcrypto from starting, were it read: one that activates
// a provider module that is not there. Ends the process with 0 when the
// digest is still right, and removes the file's folder.
[[noreturn]] void DigestWithPlantedConfiguration(const std::string& dir) {
  setenv("OPENSSL_CONF", (dir + "/openssl.cnf").c_str(), 1);
  bool right = false;
  try {
    right = Sha256Hex("abc") == "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  } catch (const std::exception&) {
  }
  std::filesystem::remove_all(dir);
  std::_Exit(right ? 0 : 1);
}

// Root computes digests, so the digest must not load code that a file named
// by the environment lists. A fresh process, since the library starts once.
TEST(Sha256Test, NoConfigurationFileIsRead) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const test_support::TempDir dir;
  test_support::WriteFile(dir / "openssl.cnf",
                          "openssl_conf = openssl_init\n"
                          "config_diagnostics = 1\n"
                          "[openssl_init]\n"
                          "providers = provider_sect\n"
                          "[provider_sect]\n"
                          "planted = planted_sect\n"
                          "[planted_sect]\n"
                          "module = " +
                              (dir / "planted.so") +
                              "\n"
                              "activate = 1\n");
  EXPECT_EXIT(DigestWithPlantedConfiguration(dir.path()), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kravo::platform
