#pragma once
// The managed account state: owns the one CloudClient for the life of the
// process, the in-memory session, and the locks that keep sign-in, sign-out
// and token refreshes from undoing one another.
//
// Threads: every operation may block (network, keyring); call it from a task,
// never from the window thread. Any number of tasks may call at once.
//
// Locking. Two std::mutex: the refresh lock admits one refresh at a time and
// is held across its keyring and network work; the state lock guards the
// session and is held only for short sections without any input or output.
// Order: refresh lock, then state lock. Besides refreshes, a sign-in
// (store_session) and a sign-out's delete and reset also wait for the
// refresh lock, so a refresh that ends later can neither sign a signed-out
// user back in nor store account A's token over account B's. Tasks waiting on
// the refresh lock block worker threads, which is safe: the worker pool grows,
// and the keyring jobs run on the separate blocking pool.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "cloud/auth/account_records.hpp"
#include "cloud/auth/authorized_call.hpp"
#include "cloud/client/cloud_client.hpp"
#include "cloud/credentials/refresh_token_store.hpp"
#include "common/result.hpp"

namespace vrel::cloud {

using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

// A held access token is served from memory only while it stays valid for
// strictly more than this.
inline constexpr std::chrono::seconds kAccessTokenMargin{120};
// Longest validity taken from the service; a larger expiresIn is cut to it
// before it meets the clock, so no addition can overflow.
inline constexpr std::chrono::seconds kLongestTokenLife{10LL * 365 * 24 * 3600};

inline constexpr const char* kDeviceName = "Vrel Office";
inline constexpr const char* kPlatformName = "windows";
inline constexpr const char* kInvalidTokenPairMessage = "Vrel Cloud 返回了无效的登录凭据，未保存本次登录。";
// Longest token taken, in bytes: a token goes into the header of every
// authorised request and into the credential store.
inline constexpr std::size_t kLongestToken = 8192;

// Accepts a pair only with both tokens non-blank, at most kLongestToken
// bytes and free of control characters (U+0000-U+001F, U+007F: a NUL would
// be cut by the keyring, a control byte makes every bearer header
// unsendable), a tokenType of exactly "Bearer" in any letter case, and a
// non-zero expiresIn.
Result<void, CloudError> validate_token_pair(const CloudTokenPair& pair);

// Worth trying again later: retryable, a network error, or a 5xx status.
bool is_transient(const CloudError& error);

class AuthManager;

// Proof that the caller holds the refresh lock (see wait_for_refresh_turn).
class RefreshTurn {
 public:
  RefreshTurn(RefreshTurn&&) = default;
  RefreshTurn& operator=(RefreshTurn&&) = default;
  void release() { lock_.unlock(); }

 private:
  friend class AuthManager;
  explicit RefreshTurn(std::unique_lock<std::mutex> lock) : lock_(std::move(lock)) {}
  std::unique_lock<std::mutex> lock_;
};

class AuthManager {
 public:
  struct Parts {
    std::shared_ptr<CloudClient> client;
    std::shared_ptr<RefreshTokenStore> credentials;
    MonotonicClock clock;  // steady_clock::now when empty
    std::string package_version;
  };

  // The production manager: the production client and the system's
  // credential store, its jobs started by `run_blocking`. No network or
  // credential-store work. The client's construction error is returned as is.
  static Result<std::shared_ptr<AuthManager>, CloudError> create(std::string package_version,
                                                                 BlockingRunner run_blocking);
  // As above, each credential job on a thread of its own.
  static Result<std::shared_ptr<AuthManager>, CloudError> create(std::string package_version);
  // Tests and benchmarks: given client, store and clock.
  static std::shared_ptr<AuthManager> create_with(Parts parts);

  const std::shared_ptr<CloudClient>& client() const { return client_; }
  const RefreshTokenStore& credentials() const { return *credentials_; }
  const std::string& package_version() const { return package_version_; }

  // The session as the page may see it; never a token.
  AuthSnapshot snapshot() const;
  AuthStatus status() const;

  // A token valid for more than 120 s from memory, else a refresh; `force`
  // always refreshes.
  Result<std::string, CloudError> access_token(bool force);
  // The production token source of authorized_call.
  AccessTokenSource token_source();

  // Waits for and takes the refresh lock.
  RefreshTurn wait_for_refresh_turn();
  // Takes the refresh lock for its own duration.
  Result<std::string, CloudError> refresh_session(bool force);
  // The same, for a caller that already holds the refresh lock.
  Result<std::string, CloudError> refresh_session(const RefreshTurn& turn, bool force);

  // Checks the pair, saves the refresh token, then signs in. Waits for a
  // running refresh first.
  Result<void, CloudError> store_session(AuthSessionResponse response);
  // Back to a fresh signed-out session (memory only).
  void reset();
  // Sign-out: deletes the stored token and resets, waiting for a running
  // refresh. From the moment it is asked until it ends, the session counts
  // as ended: snapshots show it signed out, no token is handed out, and a
  // refresh that ends meanwhile keeps nothing in memory, so no authorised
  // call goes out for the user who is leaving. A failed delete leaves the
  // session as it was.
  Result<void, CloudError> sign_out();
  // Under `turn`: the same, for a caller that holds the refresh lock.
  Result<void, CloudError> sign_out(const RefreshTurn& turn);
  // Sets `offline` with `message` as the sync error and answers the snapshot
  // taken under the same hold of the state lock.
  AuthSnapshot mark_offline(std::string message);

  // Reads user, membership and plans (each an authorised call), then merges
  // what was read. Never fails; the first failure shows as accountSyncError.
  // When a sign-in or sign-out happened during the reads, nothing is merged
  // and the current snapshot is answered. When the cloud refused the login
  // during the reads (the session was reset), only the first failure's
  // message is kept.
  AuthSnapshot load_account();

 private:
  struct State {
    AuthStatus status = AuthStatus::logged_out;
    std::optional<std::string> access_token;
    std::optional<std::chrono::steady_clock::time_point> expiry;
    std::optional<CloudUser> user;
    std::optional<CloudDevice> device;
    std::optional<MembershipStatus> membership;
    std::optional<BillingQuotaSnapshot> quota;
    std::optional<std::string> account_sync_error;
  };

  explicit AuthManager(Parts parts);
  std::optional<std::string> fresh_token_locked() const;
  AuthSnapshot snapshot_locked() const;
  std::chrono::steady_clock::time_point expiry_after(std::uint64_t expires_in) const;
  void reset_locked();
  bool signing_out_locked() const { return sign_outs_pending_ > 0; }
  void begin_sign_out();
  Result<void, CloudError> finish_sign_out();

  std::shared_ptr<CloudClient> client_;
  std::shared_ptr<RefreshTokenStore> credentials_;
  MonotonicClock clock_;
  std::string package_version_;

  std::mutex refresh_mutex_;
  mutable std::mutex state_mutex_;
  State state_;
  // Bumped by every sign-in and sign-out: which session a load's reads
  // belong to.
  std::uint64_t generation_ = 0;
  // Bumped by every reset.
  std::uint64_t resets_ = 0;
  // Sign-outs asked and not yet ended.
  std::uint64_t sign_outs_pending_ = 0;
};

}  // namespace vrel::cloud
