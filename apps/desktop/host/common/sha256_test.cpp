/*
 * Compares digests with known values, and incremental hashing with hashing in one call.
 */
#include "common/sha256.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The span only points into `s`. A temporary argument works because it lives until the end of the
// full expression that uses the span.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(Sha256, KnownDigests) {
  struct Case {
    std::string input;
    std::string hex;
  };
  const std::vector<Case> cases = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const auto& c : cases) EXPECT_EQ(vrel::sha256_hex(bytes_of(c.input)), c.hex) << c.input;
}

TEST(Sha256, IncrementalEqualsWholeAndRestartsAfterFinish) {
  std::string data(200000, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + 3);
  vrel::Sha256 hasher;
  // 8191 is not a multiple of SHA-256's 64-byte block, so updates end inside a block. The last of
  // the 25 pieces has 3416 bytes.
  for (std::size_t at = 0; at < data.size(); at += 8191)
    hasher.update(bytes_of(data.substr(at, 8191)));
  EXPECT_EQ(vrel::to_hex_lower(hasher.finish()), vrel::sha256_hex(bytes_of(data)));
  // finish() has reinitialised the context, so finishing again without an update gives the digest
  // of empty input.
  EXPECT_EQ(vrel::to_hex_lower(hasher.finish()), vrel::sha256_hex({}));
}

}  // namespace
