#pragma once
// The AI models the signed-in account may use, read strictly from the
// service's GET /models/catalog and written anew for the page.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cloud/auth/authorized_call.hpp"
#include "cloud/client/cloud_client.hpp"

namespace vrel::cloud {

inline constexpr const char* kModelCatalogPath = "/models/catalog";

struct AiModelMediaPolicy {
  bool native_vision = false;
  std::vector<std::string> accepted_mime_types;
  std::uint32_t max_images = 0;
  std::uint64_t max_bytes_per_image = 0;
  std::uint64_t max_pixels = 0;
  bool supports_animated_images = false;
};

struct AiModelDefinition {
  std::string id;
  std::string provider;
  std::string display_name;
  std::vector<std::string> capabilities;
  std::optional<AiModelMediaPolicy> media;
  std::optional<std::uint64_t> context_window;
  std::optional<std::uint64_t> default_max_tokens;
  std::optional<std::uint64_t> hard_max_tokens;
  std::string tier;
  bool enabled = false;
  bool maintenance = false;
  bool recommended = false;
  std::optional<std::string> fallback_model;
  std::uint32_t rollout = 0;
};

struct AiModelDefaults {
  std::string chat;
};

struct AiModelCatalog {
  std::uint64_t revision = 0;
  std::string updated_at;
  AiModelDefaults defaults;
  std::vector<AiModelDefinition> models;
  // Any JSON value; null when absent. Object members come out ordered by key.
  nlohmann::json account;
};

// Strict reader (throws on any breach; the cloud client maps that to its
// contract-mismatch error) and the page's writer (every key, table order).
void from_json(const nlohmann::json& value, AiModelCatalog& catalog);
nlohmann::ordered_json to_page_json(const AiModelCatalog& catalog);

// The authorised GET of the catalogue. Blocks; call it from a task.
Result<AiModelCatalog, CloudError> fetch_model_catalog(const CloudClient& client, const AccessTokenSource& tokens);

}  // namespace vrel::cloud
