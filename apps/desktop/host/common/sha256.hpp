#pragma once
// SHA-256 through OpenSSL's EVP interface (which picks the CPU's SHA
// instructions where it has them) and lower-case hexadecimal text.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "common/text.hpp"

namespace vrel {

using Sha256Digest = std::array<std::uint8_t, 32>;

// An incremental digest. Any thread; one object is not shared between threads.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  void update(std::span<const std::uint8_t> bytes);
  // Ends the digest; the object then starts over empty.
  Sha256Digest finish();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

Sha256Digest sha256(std::span<const std::uint8_t> bytes);

// Digests are shown in lower-case hexadecimal (common/text.hpp).
using text::to_hex_lower;

// to_hex_lower(sha256(bytes)): 64 characters.
std::string sha256_hex(std::span<const std::uint8_t> bytes);

}  // namespace vrel
