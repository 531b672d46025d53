/*
 * Turns the service's catalogue reply into an AiModelCatalog and writes that value out again as
 * JSON for the page. On the way in, from_json hands each list element to read_model, which passes
 * a media object on to read_media; the first breach throws out of the whole read. On the way out,
 * to_page_json builds on model_json and media_json with ordered_json, so keys appear in the order
 * they are assigned.
 */
#include "cloud/commands/model_catalog.hpp"

#include "cloud/commands/strict_json.hpp"

namespace vrel::cloud {

using namespace strict;
using Json = nlohmann::json;
using Out = nlohmann::ordered_json;

namespace {

// Limit given to unsigned_integer ahead of a cast to 32 bits: 4294967296 is refused as out of
// range, where the bare cast would turn it into 0.
constexpr std::uint64_t kU32 = std::numeric_limits<std::uint32_t>::max();

AiModelMediaPolicy read_media(const Json& value) {
  object(value, "media");
  AiModelMediaPolicy media;
  media.native_vision = flag(required(value, "nativeVision"));
  // An absent list reads as empty, but an explicit null throws, because texts accepts arrays only.
  media.accepted_mime_types = defaulted_texts(value, "acceptedMimeTypes");
  media.max_images = static_cast<std::uint32_t>(unsigned_integer(required(value, "maxImages"), kU32));
  media.max_bytes_per_image = unsigned_integer(required(value, "maxBytesPerImage"));
  media.max_pixels = unsigned_integer(required(value, "maxPixels"));
  media.supports_animated_images = flag(required(value, "supportsAnimatedImages"));
  return media;
}

AiModelDefinition read_model(const Json& value) {
  object(value, "model");
  AiModelDefinition model;
  model.id = required_text(value, "id");
  model.provider = required_text(value, "provider");
  model.display_name = required_text(value, "displayName");
  model.capabilities = defaulted_texts(value, "capabilities");
  // Absent and null both leave media unset; any other value that is not an object throws in
  // read_media.
  if (const Json* media = find(value, "media"); media != nullptr && !media->is_null()) model.media = read_media(*media);
  // For these limits absent and null both mean no value, while a written 0 stays 0, so the two
  // remain distinct on the page.
  model.context_window = nullable_unsigned(value, "contextWindow");
  model.default_max_tokens = nullable_unsigned(value, "defaultMaxTokens");
  model.hard_max_tokens = nullable_unsigned(value, "hardMaxTokens");
  model.tier = required_text(value, "tier");
  model.enabled = flag(required(value, "enabled"));
  model.maintenance = flag(required(value, "maintenance"));
  model.recommended = flag(required(value, "recommended"));
  model.fallback_model = nullable_text(value, "fallbackModel");
  model.rollout = static_cast<std::uint32_t>(unsigned_integer(required(value, "rollout"), kU32));
  return model;
}

Out media_json(const AiModelMediaPolicy& media) {
  Out out = Out::object();
  out["nativeVision"] = media.native_vision;
  out["acceptedMimeTypes"] = media.accepted_mime_types;
  out["maxImages"] = media.max_images;
  out["maxBytesPerImage"] = media.max_bytes_per_image;
  out["maxPixels"] = media.max_pixels;
  out["supportsAnimatedImages"] = media.supports_animated_images;
  return out;
}

Out model_json(const AiModelDefinition& model) {
  Out out = Out::object();
  out["id"] = model.id;
  out["provider"] = model.provider;
  out["displayName"] = model.display_name;
  out["capabilities"] = model.capabilities;
  // The key is written even without a policy, as null, so the page finds the same set of keys on
  // each model.
  out["media"] = model.media ? media_json(*model.media) : Out(nullptr);
  out["contextWindow"] = or_null(model.context_window);
  out["defaultMaxTokens"] = or_null(model.default_max_tokens);
  out["hardMaxTokens"] = or_null(model.hard_max_tokens);
  out["tier"] = model.tier;
  out["enabled"] = model.enabled;
  out["maintenance"] = model.maintenance;
  out["recommended"] = model.recommended;
  out["fallbackModel"] = or_null(model.fallback_model);
  out["rollout"] = model.rollout;
  return out;
}

}  // namespace

void from_json(const Json& value, AiModelCatalog& catalog) {
  object(value, "catalogue");
  catalog.revision = unsigned_integer(required(value, "revision"));
  catalog.updated_at = required_text(value, "updatedAt");
  const Json& defaults = object(required(value, "defaults"), "defaults");
  catalog.defaults.chat = required_text(defaults, "chat");
  const Json& models = required(value, "models");
  if (!models.is_array()) throw StrictJsonError("models is not a list");
  // The target belongs to the caller and may hold older models, so it is emptied before appending.
  // If read_model throws midway, the target is left partly filled and must be discarded.
  catalog.models.clear();
  for (const auto& model : models) catalog.models.push_back(read_model(model));
  const Json* account = find(value, "account");
  // An absent account is assigned null outright, so nothing from an earlier read stays behind.
  catalog.account = account != nullptr ? *account : Json(nullptr);
}

Out to_page_json(const AiModelCatalog& catalog) {
  Out out = Out::object();
  out["revision"] = catalog.revision;
  out["updatedAt"] = catalog.updated_at;
  // One inner pair whose first element is a string makes an object here, such as {"chat": "m1"},
  // not a list.
  out["defaults"] = Out{{"chat", catalog.defaults.chat}};
  Out models = Out::array();
  for (const auto& model : catalog.models) models.push_back(model_json(model));
  out["models"] = std::move(models);
  // The reader's value keeps members ordered by key, the last of repeated
  // keys winning; that order carries over.
  out["account"] = Out(catalog.account);
  return out;
}

Result<AiModelCatalog, CloudError> fetch_model_catalog(const CloudClient& client, const AccessTokenSource& tokens) {
  return authorized_call<AiModelCatalog>(
      tokens, [&](const std::string& token) { return client.get_json<AiModelCatalog>(kModelCatalogPath, token); });
}

}  // namespace vrel::cloud
