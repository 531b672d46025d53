#include "common/sha256.hpp"

#include <cstdlib>

#include <openssl/evp.h>

namespace vrel {

namespace {
// A digest that cannot be computed leaves nothing sensible to return; the
// EVP calls only fail on allocation failure or a broken OpenSSL install.
[[noreturn]] void digest_failed() { std::abort(); }
}  // namespace

struct Sha256::Context {
  EVP_MD_CTX* ctx = nullptr;
  ~Context() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
  context_->ctx = EVP_MD_CTX_new();
  if (context_->ctx == nullptr || EVP_DigestInit_ex(context_->ctx, EVP_sha256(), nullptr) != 1) digest_failed();
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  if (EVP_DigestUpdate(context_->ctx, bytes.data(), bytes.size()) != 1) digest_failed();
}

Sha256Digest Sha256::finish() {
  Sha256Digest digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context_->ctx, digest.data(), &length) != 1 || length != digest.size()) digest_failed();
  if (EVP_DigestInit_ex(context_->ctx, EVP_sha256(), nullptr) != 1) digest_failed();
  return digest;
}

Sha256Digest sha256(std::span<const std::uint8_t> bytes) {
  Sha256 hasher;
  hasher.update(bytes);
  return hasher.finish();
}

std::string sha256_hex(std::span<const std::uint8_t> bytes) { return to_hex_lower(sha256(bytes)); }

}  // namespace vrel
