#pragma once
// Where updates come from and the key their packages are signed with: the
// update commands check against them, and start-up writes them into the
// configuration's updater block.
#include <string_view>

namespace vrel {

inline constexpr std::string_view kUpdateFeedUrl = "https://download.vrel.example/downloads/vrel-office/stable/win-x64/latest.json";
// Base64 of the minisign public key file (comment line and key line).
inline constexpr std::string_view kUpdatePublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRUE0RUI3MTIxNUZGNjg4RQpSV1NPYVA4VkVyZE82cVNMR3V4ZEE3VUNt"
    "SFFhLzBPMmJTL3FDUFdLTTVkUVFXcjRVMXFRWXFzdwo=";

}  // namespace vrel
