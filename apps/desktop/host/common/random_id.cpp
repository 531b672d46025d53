/*
 * Draws bytes from OpenSSL and shapes them into a UUID or a string of letters and digits. Every
 * draw goes through one helper that aborts on failure, so callers have no error to handle.
 */
#include "common/random_id.hpp"

#include <array>
#include <cstdint>
#include <cstdlib>

#include <openssl/rand.h>

#include "common/sha256.hpp"

namespace vrel {

namespace {

void fill_random(unsigned char* out, std::size_t size) {
  if (RAND_bytes(out, static_cast<int>(size)) != 1) std::abort();
}

std::uint32_t random_u32() {
  std::array<unsigned char, 4> b{};
  fill_random(b.data(), b.size());
  return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | std::uint32_t{b[3]};
}

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// sizeof counts the terminating null. The rejection limit and the shift below are derived from 62
// and must change with it.
static_assert(sizeof(alphabet) - 1 == 62);

}  // namespace

std::string random_uuid_v4() {
  std::array<std::uint8_t, 16> b{};
  fill_random(b.data(), b.size());
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  // Bytes 6 and 8 become hex digits 12 and 16, so the version and variant digits open the third
  // and fourth groups.
  const std::string hex = to_hex_lower(b);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20, 12);
}

std::string random_letters_and_digits(std::size_t count) {
  std::string text;
  text.reserve(count);
  while (text.size() < count) {
    // 62 * 2^26 = 0xF8000000: values at or above it would favour the first
    // characters, so they are drawn again.
    const std::uint32_t v = random_u32();
    if (v >= 0xF8000000u) continue;
    // The top six bits give 0 to 63, and the check above has removed 62 and 63. For example,
    // 0x04000000 gives index 1, 'B'.
    text.push_back(alphabet[v >> 26]);
  }
  return text;
}

}  // namespace vrel
