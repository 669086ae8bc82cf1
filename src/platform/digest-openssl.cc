// SHA-256 from OpenSSL's libcrypto, opened on the first digest
// (system_library.h): most commands compute none, and libcrypto is the
// largest library the program would otherwise map at every start.
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

#include "digest.h"
#include "system_library.h"

namespace kravo::platform {
namespace {

// The few functions of libcrypto the digest calls.
struct Crypto {
  decltype(&EVP_MD_CTX_new) md_ctx_new;
  decltype(&EVP_MD_CTX_free) md_ctx_free;
  decltype(&EVP_sha256) sha256;
  decltype(&EVP_DigestInit_ex) digest_init;
  decltype(&EVP_DigestUpdate) digest_update;
  decltype(&EVP_DigestFinal_ex) digest_final;
};

// libcrypto would otherwise read the configuration file that OPENSSL_CONF
// names, and load the providers that file lists, on its first use. Root
// computes digests too, so its library must not come from a file that the
// environment chooses: the digest needs nothing but the built-in provider.
// So the library is started without one before anything else of it is used.
Crypto Load() {
  static const SystemLibrary library("libcrypto.so.3");
  const auto init = library.Function<decltype(&OPENSSL_init_crypto)>("OPENSSL_init_crypto");
  if (init(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) != 1)
    throw std::runtime_error("libcrypto did not start");
  return {
      .md_ctx_new = library.Function<decltype(&EVP_MD_CTX_new)>("EVP_MD_CTX_new"),
      .md_ctx_free = library.Function<decltype(&EVP_MD_CTX_free)>("EVP_MD_CTX_free"),
      .sha256 = library.Function<decltype(&EVP_sha256)>("EVP_sha256"),
      .digest_init = library.Function<decltype(&EVP_DigestInit_ex)>("EVP_DigestInit_ex"),
      .digest_update = library.Function<decltype(&EVP_DigestUpdate)>("EVP_DigestUpdate"),
      .digest_final = library.Function<decltype(&EVP_DigestFinal_ex)>("EVP_DigestFinal_ex"),
  };
}

// libcrypto's functions, loaded and started once; a failed start throws and
// is tried again on the next digest.
const Crypto& CryptoFunctions() {
  static const Crypto functions = Load();
  return functions;
}

}  // namespace

struct Sha256::State {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context{CryptoFunctions().md_ctx_new(),
                                                                  CryptoFunctions().md_ctx_free};
};

Sha256::Sha256() {
  const Crypto& crypto = CryptoFunctions();
  state_ = std::make_unique<State>();
  if (!state_->context || crypto.digest_init(state_->context.get(), crypto.sha256(), nullptr) != 1)
    throw std::runtime_error("libcrypto has no SHA-256");
}

Sha256::~Sha256() = default;

void Sha256::Update(const void* data, size_t size) {
  if (CryptoFunctions().digest_update(state_->context.get(), data, size) != 1)
    throw std::runtime_error("EVP_DigestUpdate failed");
}

std::array<uint8_t, 32> Sha256::Finish() {
  std::array<uint8_t, 32> digest{};
  unsigned int length = 0;
  if (CryptoFunctions().digest_final(state_->context.get(), digest.data(), &length) != 1 ||
      length != digest.size())
    throw std::runtime_error("EVP_DigestFinal_ex failed");
  return digest;
}

}  // namespace kravo::platform
