/*
 * Builds fixed values from constants and reads no state, so calls can come in any order; both
 * errors share kFeatureUnavailableCode and differ in type and message.
 */
#include "lib/unavailable_features.hpp"

namespace vrel {

updater::UpdateCommandError update_feature_unavailable() {
  return {kFeatureUnavailableCode, "应用更新功能尚未开放。", false};
}

cloud::CloudError account_feature_unavailable() {
  return {kFeatureUnavailableCode, "账号功能尚未开放。", std::nullopt, std::nullopt, false, std::nullopt};
}

nlohmann::ordered_json signed_out_auth_snapshot() {
  return {{"status", "loggedOut"}, {"user", nullptr},  {"device", nullptr},
          {"membership", nullptr}, {"quota", nullptr}, {"accountSyncError", nullptr}};
}

}  // namespace vrel
