#pragma once
// The one error value of everything that talks to the cloud service or keeps
// the cloud login. Its message is written for the user and shown as it is.
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

namespace vrel::cloud {

struct CloudError {
  std::string code;
  std::string message;
  std::optional<std::uint16_t> status;
  std::optional<std::string> kind;
  bool retryable = false;
  std::optional<std::string> request_id;

  static CloudError credential_store(std::string message);
  static CloudError network(std::string message);
  static CloudError protocol(std::string message);
  static CloudError login_required();

  // The user-facing text: the message alone, nothing before or after it.
  const std::string& display() const { return message; }
  // Every field, in declaration order, for logs of developers (never shown
  // to the user): CloudError { code: "…", message: "…", status: 401, … }.
  std::string debug() const;
  // One JSON object with exactly the members code, message, status, kind,
  // retryable, requestId in that order; absent values are written as null.
  std::string to_json_text() const;

  friend bool operator==(const CloudError&, const CloudError&) = default;
};

// Writes the display text.
std::ostream& operator<<(std::ostream& out, const CloudError& error);

}  // namespace vrel::cloud

namespace vrel {

// The record as a command's error reply: {code, kind, message, requestId,
// retryable, status}, members ordered by name, absent values as null.
nlohmann::json cloud_error_to_json(cloud::CloudError error);

}  // namespace vrel
