/*
 * Keeps one cloud session usable: it serves access tokens from memory, renews them from a stored
 * refresh token and gathers the account data shown to the page. A token request looks at memory
 * first, then takes the refresh lock, looks again, reads the stored refresh token, trades it at
 * the service, saves the new one and only then updates memory. Sign-in and sign-out take the same
 * lock before they touch the credential store. Account reads run without the state lock and are
 * checked against counters afterwards, so reads overtaken by a sign-in, sign-out or refused login
 * are not merged.
 */
#include "cloud/auth/auth_manager.hpp"

#include <algorithm>
#include <thread>
#include <utility>

#include "cloud/auth/account_endpoints.hpp"
#include "cloud/client/error_response.hpp"
#include "common/text.hpp"

namespace vrel::cloud {

namespace {

// The cast matters where char is signed: a UTF-8 byte such as 0xE3 would read as -29, fall below
// 0x20 and make non-ASCII text look like control characters.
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

// The length is compared first, so an oversized token is refused without being scanned. Trimming
// is only a test for blankness: " at " passes and keeps its spaces.
bool usable_token(std::string_view token) {
  return token.size() <= kLongestToken && !text::trim_white_space(token).empty() && !has_control_character(token);
}

// Each credential job on a short-lived thread of its own.
bool run_on_own_thread(std::function<void()> job) {
  // std::thread throws std::system_error when no thread can be started; false then tells the
  // caller that the job will not run.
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
  // A session whose sign-out has been asked is over for the page.
  if (signing_out_locked()) return out;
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
  return signing_out_locked() ? AuthStatus::logged_out : state_.status;
}

// Empty means the caller has to refresh. With a token expiring at second 3600, second 3479 leaves
// 121 s and it is served; second 3480 leaves exactly 120 s and it is not.
std::optional<std::string> AuthManager::fresh_token_locked() const {
  if (signing_out_locked()) return std::nullopt;
  if (!state_.access_token || !state_.expiry) return std::nullopt;
  if (*state_.expiry <= clock_() + kAccessTokenMargin) return std::nullopt;
  return state_.access_token;
}

std::chrono::steady_clock::time_point AuthManager::expiry_after(std::uint64_t expires_in) const {
  const auto longest = static_cast<std::uint64_t>(kLongestTokenLife.count());
  // Clamped while still unsigned: the largest 64-bit value would turn into -1 in the signed cast,
  // while here it becomes 315360000 seconds.
  const auto seconds = std::clamp<std::uint64_t>(expires_in, 1, longest);
  return clock_() + std::chrono::seconds(static_cast<std::int64_t>(seconds));
}

Result<std::string, CloudError> AuthManager::access_token(bool force) {
  {
    // This hold ends with the block, because refresh_session locks state_mutex_ again and a
    // std::mutex cannot be taken twice by one thread.
    std::lock_guard lock(state_mutex_);
    if (signing_out_locked()) return unexpected(CloudError::login_required());
    if (!force)
      if (auto token = fresh_token_locked()) return std::move(*token);
  }
  return refresh_session(force);
}

AccessTokenSource AuthManager::token_source() {
  // Captures a plain this, so the returned source must not be called after the manager is gone.
  return [this](bool force) { return access_token(force); };
}

RefreshTurn AuthManager::wait_for_refresh_turn() { return RefreshTurn(std::unique_lock(refresh_mutex_)); }

Result<std::string, CloudError> AuthManager::refresh_session(bool force) {
  RefreshTurn turn = wait_for_refresh_turn();
  return refresh_session(turn, force);
}

Result<std::string, CloudError> AuthManager::refresh_session(const RefreshTurn&, bool force) {
  {
    std::lock_guard lock(state_mutex_);
    if (signing_out_locked()) return unexpected(CloudError::login_required());
    // Another caller may have refreshed while this one waited.
    if (!force)
      if (auto token = fresh_token_locked()) return std::move(*token);
  }
  // From here to the save only the refresh lock is held. Snapshots need not wait for the keyring
  // and network work, while no second refresh can send the same stored token.
  auto stored = credentials_->load_refresh_token();
  if (!stored) return unexpected(std::move(stored.error()));
  if (!*stored) return unexpected(CloudError::login_required());

  auto pair = client_->post_json<CloudTokenPair>(endpoints::kRefresh, std::nullopt, CloudTokenRefreshRequest{**stored});
  if (!pair) {
    if (is_unauthorized_refusal(pair.error())) {
      // The stored login is no longer valid. A failed delete changes nothing
      // for the caller: the refusal is what it learns.
      (void)credentials_->delete_refresh_token();
      // Raises resets_ but not generation_, which is how load_account tells a refused login from a
      // sign-in or sign-out. Other errors from the request leave the stored token and the session
      // in place for a later try.
      reset();
    }
    return unexpected(std::move(pair.error()));
  }
  if (auto valid = validate_token_pair(*pair); !valid) return unexpected(std::move(valid.error()));
  if (auto saved = credentials_->save_refresh_token(pair->refresh_token); !saved)
    return unexpected(std::move(saved.error()));

  std::lock_guard lock(state_mutex_);
  // Asked to sign out meanwhile: the new token is not kept or handed out
  // (the sign-out, waiting for this refresh, deletes the stored one).
  if (signing_out_locked()) return unexpected(CloudError::login_required());
  state_.status = AuthStatus::authenticated;
  // Copied, since the return below moves the original out. User, membership and quota are left
  // alone: a refresh brings tokens only.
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
  // Cleared until the next load_account, or the new user would be shown with the previous
  // account's values.
  state_.membership.reset();
  state_.quota.reset();
  state_.account_sync_error.reset();
  ++generation_;
  return {};
}

void AuthManager::reset_locked() {
  state_ = State{};
  ++resets_;
}

void AuthManager::reset() {
  std::lock_guard lock(state_mutex_);
  reset_locked();
}

// Marked before waiting for a running refresh, so that what that refresh
// brings back is not used for the user who is leaving.
void AuthManager::begin_sign_out() {
  std::lock_guard lock(state_mutex_);
  // A count rather than a flag: with two sign-outs overlapping, the first to finish lowers it from
  // 2 to 1 and the session stays hidden until the second ends.
  ++sign_outs_pending_;
  ++generation_;
}

Result<void, CloudError> AuthManager::finish_sign_out() {
  auto deleted = credentials_->delete_refresh_token();
  std::lock_guard lock(state_mutex_);
  // Lowered before the failure return, or a failed delete would hide the session for good. On
  // success the reset follows under the same hold, so no snapshot can show the old session in
  // between.
  --sign_outs_pending_;
  if (!deleted) return unexpected(std::move(deleted.error()));
  reset_locked();
  return {};
}

Result<void, CloudError> AuthManager::sign_out() {
  begin_sign_out();
  RefreshTurn turn = wait_for_refresh_turn();
  return finish_sign_out();
}

// Waiting for the refresh lock here would block for good, as the caller's turn already holds it.
Result<void, CloudError> AuthManager::sign_out(const RefreshTurn&) {
  begin_sign_out();
  return finish_sign_out();
}

AuthSnapshot AuthManager::mark_offline(std::string message) {
  std::lock_guard lock(state_mutex_);
  state_.status = AuthStatus::offline;
  state_.account_sync_error = std::move(message);
  return snapshot_locked();
}

AuthSnapshot AuthManager::load_account() {
  std::uint64_t generation = 0, resets = 0;
  {
    std::lock_guard lock(state_mutex_);
    if (signing_out_locked()) return snapshot_locked();
    generation = generation_;
    resets = resets_;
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
  if (generation_ != generation || signing_out_locked()) return snapshot_locked();
  // Worked out before the results are moved from, in read order: if membership and plans both
  // fail, membership's message is the one kept.
  const std::optional<std::string> first_failure = !me           ? std::optional(me.error().message)
                                                   : !membership ? std::optional(membership.error().message)
                                                   : !plans      ? std::optional(plans.error().message)
                                                                 : std::nullopt;
  if (resets_ != resets) {
    // The cloud refused the login during the reads (a read's own forced
    // refresh, or another caller's): what was read belonged to the session
    // that ended; why it ended is what the page learns.
    state_.account_sync_error = first_failure;
    return snapshot_locked();
  }
  if (me) state_.user = std::move(me->user);
  if (membership) state_.membership = std::move(*membership);
  if (plans) {
    state_.quota = std::move(plans->quota);
    // Runs after the user was replaced above, or that assignment would overwrite this plan.
    // Without a user the plan is dropped.
    if (state_.user) state_.user->plan = std::move(plans->current_plan);
  }
  state_.account_sync_error = first_failure;
  // Lifts offline again once a user and a token are held; either may date from before this load.
  if (state_.user && state_.access_token) state_.status = AuthStatus::authenticated;
  return snapshot_locked();
}

}  // namespace vrel::cloud
