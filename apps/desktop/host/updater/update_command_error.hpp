#pragma once
// The error value of the update commands. Its message is written for
// the user and shown as it is; `retryable` says whether trying again may help.
#include <string>

#include <nlohmann/json.hpp>

namespace vrel::updater {

struct UpdateCommandError {
  std::string code;
  std::string message;
  bool retryable = false;

  static UpdateCommandError busy() { return {"update_busy", "更新任务正在进行，请稍候。", true}; }
  static UpdateCommandError state_unavailable() {
    return {"update_state_unavailable", "无法读取更新状态，请重启应用后重试。", true};
  }
  static UpdateCommandError not_configured() {
    return {"update_not_configured", "当前构建尚未配置签名更新通道。", false};
  }
  static UpdateCommandError configuration_invalid(std::string message) {
    return {"update_configuration_invalid", std::move(message), false};
  }
  static UpdateCommandError request_failed() {
    return {"update_request_failed", "检查或下载更新失败，请确认网络后重试。", true};
  }
  static UpdateCommandError not_available() {
    return {"update_not_available", "没有可安装的新版本，请重新检查更新。", true};
  }
  static UpdateCommandError package_too_large() {
    return {"update_package_too_large", "更新包超过 64 MiB 安全上限，已停止安装。", false};
  }
  static UpdateCommandError install_failed() {
    return {"update_install_failed", "更新包已通过验证，但安装失败，请重试或手动安装。", true};
  }
  // The page said no to the installer's start: a document is unsaved.
  static UpdateCommandError install_not_confirmed() {
    return {"update_install_not_confirmed", "有文档尚未保存，已停止安装。请先保存所有文档修改，再安装更新。", true};
  }
  // No word on the installer's start came in time.
  static UpdateCommandError install_unanswered() {
    return {"update_install_unanswered", "没有收到安装确认，已停止安装。请重新安装更新。", true};
  }
  // A word on an installer's start while no install waits for one, or
  // without the confirmation the install sent.
  static UpdateCommandError not_waiting() {
    return {"update_not_waiting", "没有等待确认的更新安装。", false};
  }
};

// The texts of "update_configuration_invalid".
inline constexpr const char* kFeedUrlUnparsable = "更新地址无效。";
inline constexpr const char* kUrlNotHttps = "更新地址必须使用 HTTPS。";
inline constexpr const char* kEndpointRefused = "无法应用更新地址。";
inline constexpr const char* kSigningConfigInvalid = "签名更新配置无效。";

}  // namespace vrel::updater

namespace vrel {

// The record as a command's error reply: {code, message, retryable}.
nlohmann::json update_error_to_json(updater::UpdateCommandError error);

}  // namespace vrel
