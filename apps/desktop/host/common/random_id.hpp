#pragma once
// Random identifiers from OpenSSL's random generator (per thread, seeded from
// the system's random source). Any thread.
//
// If the generator cannot deliver (it only fails when the system's random
// source is unusable) these terminate the process: a predictable id or
// temporary name would be worse than stopping.
#include <cstddef>
#include <string>

namespace vrel {

// A version-4 UUID in lower-case hyphenated form, 36 characters
// (8-4-4-4-12 hexadecimal digits).
std::string random_uuid_v4();

// `count` characters drawn uniformly from A-Z, a-z and 0-9.
std::string random_letters_and_digits(std::size_t count);

}  // namespace vrel
