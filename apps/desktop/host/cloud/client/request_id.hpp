#pragma once
// Ids that tag each cloud request (private to the cloud client).
#include <string>

namespace vrel::cloud::detail {

// A random version-4 UUID, lower-case and hyphenated (36 characters).
std::string random_uuid_v4();

// "office_" followed by a new random UUID: 43 characters.
std::string new_request_id();

}  // namespace vrel::cloud::detail
