#include "lib/unavailable_features.hpp"

namespace vrel {

cloud::CloudError assistant_feature_unavailable() {
  return {kFeatureUnavailableCode, "文档助手的云端功能尚未开放。", std::nullopt, std::nullopt, false, std::nullopt};
}

cloud::CloudError account_feature_unavailable() {
  return {kFeatureUnavailableCode, "账号功能尚未开放。", std::nullopt, std::nullopt, false, std::nullopt};
}

nlohmann::ordered_json signed_out_auth_snapshot() {
  return {{"status", "loggedOut"}, {"user", nullptr},  {"device", nullptr},
          {"membership", nullptr}, {"quota", nullptr}, {"accountSyncError", nullptr}};
}

}  // namespace vrel
