#pragma once
// Strict reading of cloud records (private to cloud/commands): keys matched
// exactly, unknown keys ignored, null only where a field allows it, and
// integers only when written without fraction or exponent and within range.
// A breach throws StrictJsonError, which the record's from_json lets through
// to the cloud client; the client turns it into its contract-mismatch error,
// so a caller never sees a partial record.
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vrel::cloud::strict {

struct StrictJsonError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

template <class Json>
const Json& object(const Json& value, std::string_view what) {
  if (!value.is_object()) throw StrictJsonError(std::string(what) + " is not an object");
  return value;
}

template <class Json>
const Json* find(const Json& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

template <class Json>
const Json& required(const Json& object, std::string_view key) {
  if (const Json* value = find(object, key)) return *value;
  throw StrictJsonError("missing field " + std::string(key));
}

template <class Json>
std::string text(const Json& value) {
  if (!value.is_string()) throw StrictJsonError("expected a string");
  return value.template get<std::string>();
}

template <class Json>
bool flag(const Json& value) {
  if (!value.is_boolean()) throw StrictJsonError("expected a boolean");
  return value.template get<bool>();
}

template <class Json>
std::uint64_t unsigned_integer(const Json& value, std::uint64_t max = std::numeric_limits<std::uint64_t>::max()) {
  std::uint64_t n = 0;
  if (value.is_number_unsigned()) {
    n = value.template get<std::uint64_t>();
  } else if (value.is_number_integer() && value.template get<std::int64_t>() >= 0) {
    n = value.template get<std::uint64_t>();
  } else {
    throw StrictJsonError("expected a non-negative integer");
  }
  if (n > max) throw StrictJsonError("integer out of range");
  return n;
}

template <class Json>
std::vector<std::string> texts(const Json& value) {
  if (!value.is_array()) throw StrictJsonError("expected a list");
  std::vector<std::string> out;
  for (const auto& element : value) out.push_back(text(element));
  return out;
}

// Fields by presence rule.
template <class Json>
std::string required_text(const Json& object, std::string_view key) {
  return text(required(object, key));
}
template <class Json>
std::string defaulted_text(const Json& object, std::string_view key) {
  const Json* value = find(object, key);
  return value == nullptr ? std::string() : text(*value);
}
template <class Json>
std::optional<std::string> nullable_text(const Json& object, std::string_view key) {
  const Json* value = find(object, key);
  if (value == nullptr || value->is_null()) return std::nullopt;
  return text(*value);
}
template <class Json>
std::vector<std::string> defaulted_texts(const Json& object, std::string_view key) {
  const Json* value = find(object, key);
  return value == nullptr ? std::vector<std::string>{} : texts(*value);
}
template <class Json>
std::optional<std::uint64_t> nullable_unsigned(const Json& object, std::string_view key) {
  const Json* value = find(object, key);
  if (value == nullptr || value->is_null()) return std::nullopt;
  return unsigned_integer(*value);
}

// Writing: an absent optional is null.
template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace vrel::cloud::strict
