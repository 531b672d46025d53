#pragma once
// Shared by the account tests: an AuthManager against the fake cloud's
// account service, an in-memory keyring and a clock the test moves.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "cloud/auth/auth_manager.hpp"
#include "testing/cloud_client_support.hpp"
#include "cloud/credentials/in_memory_credential_backend.hpp"
#include "testing/fake_cloud/account_service.hpp"
#include "testing/fake_cloud/endpoints.hpp"

namespace vrel::cloud::testing {

inline constexpr const char* kPhoneA = "13800000001";
inline constexpr const char* kPasswordA = "  pass word A ";
inline constexpr const char* kPhoneB = "13800000002";
inline constexpr const char* kPasswordB = "password-b";

// Each credential job on a thread of its own, as the blocking pool would.
inline bool run_detached(std::function<void()> job) {
  std::thread(std::move(job)).detach();
  return true;
}

// A signed-out manager with an empty in-memory keyring and a client that
// is never reached: for commands that must refuse before any request.
inline std::shared_ptr<AuthManager> signed_out_manager() {
  auto client = CloudClient::create("0.1.0");
  if (!client) return nullptr;
  AuthManager::Parts parts;
  parts.client = *client;
  parts.credentials = std::make_shared<RefreshTokenStore>(std::make_shared<InMemoryCredentialBackend>(), run_detached);
  parts.package_version = "0.1.0";
  return AuthManager::create_with(std::move(parts));
}

struct AccountHarness {
  std::unique_ptr<fake_cloud::FakeCloud> cloud = start_fake_cloud();
  std::shared_ptr<fake_cloud::AccountService> accounts = fake_cloud::install_documented_endpoints(*cloud).accounts;
  std::shared_ptr<InMemoryCredentialBackend> keyring = std::make_shared<InMemoryCredentialBackend>();
  std::shared_ptr<CloudClient> client = client_for(cloud->base_url());
  const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  std::atomic<std::int64_t> elapsed_seconds{0};
  std::shared_ptr<AuthManager> manager = make_manager();

  AccountHarness() {
    accounts->add_user({kPhoneA, kPasswordA, "user_a", "甲", "member", "free", "active"});
    accounts->add_user({kPhoneB, kPasswordB, "user_b", "乙", "member", "pro", "active"});
  }

  std::shared_ptr<AuthManager> make_manager() {
    AuthManager::Parts parts;
    parts.client = client;
    parts.credentials = std::make_shared<RefreshTokenStore>(keyring, run_detached);
    parts.clock = [this] { return start + std::chrono::seconds(elapsed_seconds.load()); };
    parts.package_version = "0.1.0";
    return AuthManager::create_with(std::move(parts));
  }

  void advance(std::chrono::seconds by) { elapsed_seconds += by.count(); }

  std::optional<std::string> stored() const { return keyring->secret(kCredentialService, kCredentialAccount); }

  // A password sign-in answered by the fake, not yet stored.
  AuthSessionResponse sign_in_answer(const char* phone, const char* password) {
    auto answer = client->post_json<AuthSessionResponse>(
        "/auth/phone-password/login", std::nullopt,
        CloudPasswordLoginRequest{phone, password, "Vrel Office", "windows", "0.1.0"});
    EXPECT_TRUE(answer.has_value()) << (answer ? "" : answer.error().message);
    return answer ? std::move(*answer) : AuthSessionResponse{};
  }

  void sign_in(const char* phone = kPhoneA, const char* password = kPasswordA) {
    auto stored_session = manager->store_session(sign_in_answer(phone, password));
    ASSERT_TRUE(stored_session.has_value()) << stored_session.error().message;
  }
};

}  // namespace vrel::cloud::testing
