// SHA-256 from CommonCrypto, which is part of libSystem.
#include <CommonCrypto/CommonDigest.h>

#include <algorithm>
#include <stdexcept>

#include "digest.h"

namespace kravo::platform {

struct Sha256::State {
  CC_SHA256_CTX context;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  if (CC_SHA256_Init(&state_->context) != 1) throw std::runtime_error("CC_SHA256_Init failed");
}

Sha256::~Sha256() = default;

void Sha256::Update(const void* data, size_t size) {
  // CommonCrypto takes a 32-bit length: more is fed in pieces.
  constexpr size_t kMostAtOnce = size_t{1} << 30;
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const size_t take = std::min(size, kMostAtOnce);
    CC_SHA256_Update(&state_->context, bytes, static_cast<CC_LONG>(take));
    bytes += take;
    size -= take;
  }
}

std::array<uint8_t, 32> Sha256::Finish() {
  static_assert(CC_SHA256_DIGEST_LENGTH == 32);
  std::array<uint8_t, 32> digest{};
  CC_SHA256_Final(digest.data(), &state_->context);
  return digest;
}

}  // namespace kravo::platform
