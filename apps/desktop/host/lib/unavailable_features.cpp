#include "lib/unavailable_features.hpp"

namespace vrel {

updater::UpdateCommandError update_feature_unavailable() {
  return {kFeatureUnavailableCode, "应用更新功能尚未开放。", false};
}

cloud::CloudError assistant_feature_unavailable() {
  return {kFeatureUnavailableCode, "文档助手的云端功能尚未开放。", std::nullopt, std::nullopt, false, std::nullopt};
}

}  // namespace vrel
