#pragma once
// minisign signatures checked with OpenSSL's Ed25519. A public key and a
// signature are given as the Base64 of their whole minisign files (comment
// lines included), as the feed and the build settings carry them.
//
// A signature file names its algorithm: "Ed" signs the file itself, "ED"
// (minisign's default) its BLAKE2b-512 hash; any other is refused. The key id
// must be the key's, and the trusted comment is covered by the global
// signature (over the 64 signature bytes followed by the comment's text).
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace vrel::updater {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// The Base64 of a public key file. The error says what is wrong.
Result<MinisignPublicKey, std::string> parse_public_key(std::string_view base64_file);

// Checks `data` against the Base64 of a signature file.
Result<void, std::string> verify_minisign(std::span<const std::uint8_t> data, std::string_view base64_signature,
                                          const MinisignPublicKey& key);

}  // namespace vrel::updater
