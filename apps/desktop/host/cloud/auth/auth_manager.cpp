#include "cloud/auth/auth_manager.hpp"

#include <algorithm>
#include <thread>
#include <utility>

#include "cloud/auth/account_endpoints.hpp"
#include "cloud/client/error_response.hpp"
#include "common/text.hpp"

namespace vrel::cloud {

namespace {

bool has_control_character(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

bool is_bearer(std::string_view type) {
  constexpr std::string_view bearer = "bearer";
  if (type.size() != bearer.size()) return false;
  for (std::size_t i = 0; i < type.size(); ++i) {
    char c = type[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != bearer[i]) return false;
  }
  return true;
}

bool usable_token(std::string_view token) { return !text::trim_white_space(token).empty() && !has_control_character(token); }

// Each credential job on a short-lived thread of its own.
bool run_on_own_thread(std::function<void()> job) {
  try {
    std::thread(std::move(job)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace

Result<void, CloudError> validate_token_pair(const CloudTokenPair& pair) {
  if (!usable_token(pair.access_token) || !usable_token(pair.refresh_token) || !is_bearer(pair.token_type) ||
      pair.expires_in == 0)
    return unexpected(CloudError::protocol(kInvalidTokenPairMessage));
  return {};
}

bool is_transient(const CloudError& error) {
  return error.retryable || error.code == "cloud_network_error" || (error.status && *error.status >= 500);
}

AuthManager::AuthManager(Parts parts)
    : client_(std::move(parts.client)),
      credentials_(std::move(parts.credentials)),
      clock_(parts.clock ? std::move(parts.clock) : MonotonicClock([] { return std::chrono::steady_clock::now(); })),
      package_version_(std::move(parts.package_version)) {}

Result<std::shared_ptr<AuthManager>, CloudError> AuthManager::create(std::string package_version,
                                                                     BlockingRunner run_blocking) {
  auto client = CloudClient::create(package_version);
  if (!client) return unexpected(std::move(client.error()));
  Parts parts;
  parts.client = std::move(*client);
  parts.credentials = std::make_shared<RefreshTokenStore>(system_credential_backend(), std::move(run_blocking));
  parts.package_version = std::move(package_version);
  return create_with(std::move(parts));
}

Result<std::shared_ptr<AuthManager>, CloudError> AuthManager::create(std::string package_version) {
  return create(std::move(package_version), run_on_own_thread);
}

std::shared_ptr<AuthManager> AuthManager::create_with(Parts parts) {
  return std::shared_ptr<AuthManager>(new AuthManager(std::move(parts)));
}

AuthSnapshot AuthManager::snapshot_locked() const {
  AuthSnapshot out;
  out.status = state_.status;
  out.user = state_.user;
  out.device = state_.device;
  out.membership = state_.membership;
  out.quota = state_.quota;
  out.account_sync_error = state_.account_sync_error;
  return out;
}

AuthSnapshot AuthManager::snapshot() const {
  std::lock_guard lock(state_mutex_);
  return snapshot_locked();
}

AuthStatus AuthManager::status() const {
  std::lock_guard lock(state_mutex_);
  return state_.status;
}

std::optional<std::string> AuthManager::fresh_token_locked() const {
  if (!state_.access_token || !state_.expiry) return std::nullopt;
  if (*state_.expiry <= clock_() + kAccessTokenMargin) return std::nullopt;
  return state_.access_token;
}

std::chrono::steady_clock::time_point AuthManager::expiry_after(std::uint64_t expires_in) const {
  const auto longest = static_cast<std::uint64_t>(kLongestTokenLife.count());
  const auto seconds = std::clamp<std::uint64_t>(expires_in, 1, longest);
  return clock_() + std::chrono::seconds(static_cast<std::int64_t>(seconds));
}

Result<std::string, CloudError> AuthManager::access_token(bool force) {
  if (force) return refresh_session(true);
  {
    std::lock_guard lock(state_mutex_);
    if (auto token = fresh_token_locked()) return std::move(*token);
  }
  return refresh_session(false);
}

AccessTokenSource AuthManager::token_source() {
  return [this](bool force) { return access_token(force); };
}

RefreshTurn AuthManager::wait_for_refresh_turn() { return RefreshTurn(std::unique_lock(refresh_mutex_)); }

Result<std::string, CloudError> AuthManager::refresh_session(bool force) {
  RefreshTurn turn = wait_for_refresh_turn();
  return refresh_session(turn, force);
}

Result<std::string, CloudError> AuthManager::refresh_session(const RefreshTurn&, bool force) {
  if (!force) {
    // Another caller may have refreshed while this one waited.
    std::lock_guard lock(state_mutex_);
    if (auto token = fresh_token_locked()) return std::move(*token);
  }
  auto stored = credentials_->load_refresh_token();
  if (!stored) return unexpected(std::move(stored.error()));
  if (!*stored) return unexpected(CloudError::login_required());

  auto pair = client_->post_json<CloudTokenPair>(endpoints::kRefresh, std::nullopt, CloudTokenRefreshRequest{**stored});
  if (!pair) {
    if (is_unauthorized_refusal(pair.error())) {
      // The stored login is no longer valid. A failed delete changes nothing
      // for the caller: the refusal is what it learns.
      (void)credentials_->delete_refresh_token();
      reset();
    }
    return unexpected(std::move(pair.error()));
  }
  if (auto valid = validate_token_pair(*pair); !valid) return unexpected(std::move(valid.error()));
  if (auto saved = credentials_->save_refresh_token(pair->refresh_token); !saved)
    return unexpected(std::move(saved.error()));

  std::lock_guard lock(state_mutex_);
  state_.status = AuthStatus::authenticated;
  state_.access_token = pair->access_token;
  state_.expiry = expiry_after(pair->expires_in);
  state_.account_sync_error.reset();
  return std::move(pair->access_token);
}

Result<void, CloudError> AuthManager::store_session(AuthSessionResponse response) {
  if (auto valid = validate_token_pair(response.tokens); !valid) return unexpected(std::move(valid.error()));
  RefreshTurn turn = wait_for_refresh_turn();
  if (auto saved = credentials_->save_refresh_token(response.tokens.refresh_token); !saved)
    return unexpected(std::move(saved.error()));
  std::lock_guard lock(state_mutex_);
  state_.status = AuthStatus::authenticated;
  state_.access_token = std::move(response.tokens.access_token);
  state_.expiry = expiry_after(response.tokens.expires_in);
  state_.user = std::move(response.user);
  state_.device = std::move(response.device);
  state_.membership.reset();
  state_.quota.reset();
  state_.account_sync_error.reset();
  ++generation_;
  return {};
}

void AuthManager::reset_locked() {
  state_ = State{};
  ++generation_;
}

void AuthManager::reset() {
  std::lock_guard lock(state_mutex_);
  reset_locked();
}

Result<void, CloudError> AuthManager::sign_out() {
  RefreshTurn turn = wait_for_refresh_turn();
  return sign_out(turn);
}

Result<void, CloudError> AuthManager::sign_out(const RefreshTurn&) {
  if (auto deleted = credentials_->delete_refresh_token(); !deleted) return unexpected(std::move(deleted.error()));
  reset();
  return {};
}

AuthSnapshot AuthManager::mark_offline(std::string message) {
  std::lock_guard lock(state_mutex_);
  state_.status = AuthStatus::offline;
  state_.account_sync_error = std::move(message);
  return snapshot_locked();
}

AuthSnapshot AuthManager::load_account() {
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(state_mutex_);
    generation = generation_;
  }
  const AccessTokenSource tokens = token_source();
  auto me = authorized_call<CurrentUserResponse>(
      tokens, [&](const std::string& token) { return client_->get_json<CurrentUserResponse>(endpoints::kCurrentUser, token); });
  auto membership = authorized_call<MembershipStatus>(
      tokens, [&](const std::string& token) { return client_->get_json<MembershipStatus>(endpoints::kMembership, token); });
  auto plans = authorized_call<BillingPlansResponse>(
      tokens, [&](const std::string& token) { return client_->get_json<BillingPlansResponse>(endpoints::kPlans, token); });

  std::lock_guard lock(state_mutex_);
  // Reads that began under another session belong to nobody now.
  if (generation_ != generation) return snapshot_locked();
  if (me) state_.user = std::move(me->user);
  if (membership) state_.membership = std::move(*membership);
  if (plans) {
    state_.quota = std::move(plans->quota);
    if (state_.user) state_.user->plan = std::move(plans->current_plan);
  }
  if (!me) {
    state_.account_sync_error = me.error().message;
  } else if (!membership) {
    state_.account_sync_error = membership.error().message;
  } else if (!plans) {
    state_.account_sync_error = plans.error().message;
  } else {
    state_.account_sync_error.reset();
  }
  if (state_.user && state_.access_token) state_.status = AuthStatus::authenticated;
  return snapshot_locked();
}

}  // namespace vrel::cloud
