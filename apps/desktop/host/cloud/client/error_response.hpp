#pragma once
// Turns a failure answer of the cloud service into a CloudError. The service's
// own words (message, code, kind, request id, retry advice) win; otherwise a
// fixed sentence chosen by the status keeps every shown error complete.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "cloud/client/cloud_error.hpp"

namespace vrel::cloud {

// `body` is the parsed answer (null or {} when there was none); `sent_request_id`
// is used when the body names no request id, so the result always has one.
CloudError error_from_response(std::uint16_t status, nlohmann::json body, std::string sent_request_id);

}  // namespace vrel::cloud
