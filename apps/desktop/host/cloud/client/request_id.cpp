/*
 * Tags come from randomness alone; no counter or state is kept.
 */
#include "cloud/client/request_id.hpp"

#include "common/random_id.hpp"

namespace vrel::cloud::detail {

std::string new_request_id() { return "office_" + random_uuid_v4(); }

}  // namespace vrel::cloud::detail
