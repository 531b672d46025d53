#pragma once
// Ids that tag each cloud request (private to the cloud client).
#include <string>

namespace vrel::cloud::detail {

// "office_" followed by a new random UUID: 43 characters.
std::string new_request_id();

}  // namespace vrel::cloud::detail
