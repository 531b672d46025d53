#pragma once
// One result type for every fallible call of the host.
#include <expected>

namespace vrel {

template <class T, class E>
using Result = std::expected<T, E>;

using std::unexpected;

}  // namespace vrel
