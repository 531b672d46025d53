#pragma once
// Strict standard Base64: a length that is a multiple of four, "=" only as
// the last one or two symbols, zero bits where padding leaves them unused,
// and nothing else (no white space, no line breaks). Every accepted text has
// exactly one meaning, which OpenSSL's lenient decoders do not promise.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace vrel {

// The decoded size of a strict text, or nothing; decodes nothing.
std::optional<std::size_t> strict_base64_size(std::string_view text);

// The decoded bytes of a strict text, or nothing. "" decodes to no bytes.
std::optional<std::vector<std::uint8_t>> decode_strict_base64(std::string_view text);

}  // namespace vrel
