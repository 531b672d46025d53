#pragma once
// The account endpoints of the cloud service, relative to its base URL.
#include <string_view>

namespace vrel::cloud::endpoints {

inline constexpr std::string_view kSmsCodeSend = "/auth/sms-code/send";
inline constexpr std::string_view kPasswordLogin = "/auth/phone-password/login";
inline constexpr std::string_view kSmsCodeLogin = "/auth/sms-code/login";
inline constexpr std::string_view kSmsRegister = "/auth/sms-code/register";
inline constexpr std::string_view kRefresh = "/auth/refresh";
inline constexpr std::string_view kCurrentUser = "/auth/me";
inline constexpr std::string_view kMembership = "/billing/membership";
inline constexpr std::string_view kPlans = "/billing/plans";

}  // namespace vrel::cloud::endpoints
