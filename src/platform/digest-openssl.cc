// SHA-256 from OpenSSL's libcrypto.
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

#include "digest.h"

namespace kravo::platform {
namespace {

// libcrypto would otherwise read the configuration file that OPENSSL_CONF
// names, and load the providers that file lists, on its first use. Root
// computes digests too, so its library must not come from a file that the
// environment chooses: the digest needs nothing but the built-in provider.
void StartWithoutConfiguration() {
  static const bool started = OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) == 1;
  if (!started) throw std::runtime_error("libcrypto did not start");
}

}  // namespace

struct Sha256::State {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context{EVP_MD_CTX_new(),
                                                                  &EVP_MD_CTX_free};
};

Sha256::Sha256() {
  StartWithoutConfiguration();
  state_ = std::make_unique<State>();
  if (!state_->context || EVP_DigestInit_ex(state_->context.get(), EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("libcrypto has no SHA-256");
}

Sha256::~Sha256() = default;

void Sha256::Update(const void* data, size_t size) {
  if (EVP_DigestUpdate(state_->context.get(), data, size) != 1)
    throw std::runtime_error("EVP_DigestUpdate failed");
}

std::array<uint8_t, 32> Sha256::Finish() {
  std::array<uint8_t, 32> digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(state_->context.get(), digest.data(), &length) != 1 ||
      length != digest.size())
    throw std::runtime_error("EVP_DigestFinal_ex failed");
  return digest;
}

}  // namespace kravo::platform
