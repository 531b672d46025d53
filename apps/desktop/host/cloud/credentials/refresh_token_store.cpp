/*
 * Carries each token operation to the blocking pool while the calling thread waits for the
 * outcome. Loading, saving and deleting each wrap one back-end call and give it to run_job, which
 * installs the back end if needed, runs the call and brings the result back through a promise. The
 * jobs share the installed_ flag, and both failures and exceptions end as fixed CloudError
 * sentences.
 */
#include "cloud/credentials/refresh_token_store.hpp"

#include <atomic>
#include <future>
#include <utility>

#include "cloud/client/error_response.hpp"
#include "common/text.hpp"

namespace vrel::cloud {

// The flag is held by shared pointer so that a job, which takes its own references to it and to
// the back end, never needs the store object itself.
RefreshTokenStore::RefreshTokenStore(std::shared_ptr<CredentialBackend> backend, BlockingRunner run_blocking)
    : backend_(std::move(backend)),
      run_blocking_(std::move(run_blocking)),
      installed_(std::make_shared<std::atomic<bool>>(false)) {}

template <class T>
Result<T, CloudError> RefreshTokenStore::run_job(
    std::function<Result<T, CredentialFailure>(CredentialBackend&)> job) const {
  using Outcome = Result<T, CredentialFailure>;
  // A std::function must be copyable and std::promise is not, so the job captures it through a
  // shared pointer.
  auto promise = std::make_shared<std::promise<Outcome>>();
  auto future = promise->get_future();
  // The job holds the only reference to the promise, so a job dropped unrun
  // breaks it and the wait below ends.
  bool started = run_blocking_ && run_blocking_([promise = std::move(promise), job = std::move(job), backend = backend_,
                                                  installed = installed_]() mutable {
    try {
      // Two first jobs running at once can both read false here and both call install, so a back
      // end must accept a repeated install.
      if (!installed->load(std::memory_order_acquire)) {
        if (!backend->install()) {
          promise->set_value(unexpected(CredentialFailure{}));
          return;
        }
        installed->store(true, std::memory_order_release);
      }
      promise->set_value(job(*backend));
    } catch (...) {
      // What the job threw is not looked at: it may quote the store.
      promise->set_exception(std::current_exception());
    }
  });
  if (!started) return unexpected(CloudError::credential_store(kCredentialJobEndedMessage));
  Outcome outcome;
  try {
    // This rethrows what the job threw, or a broken-promise error when the job was destroyed
    // unrun; both get the same sentence.
    outcome = future.get();
  } catch (...) {
    return unexpected(CloudError::credential_store(kCredentialJobEndedMessage));
  }
  if (!outcome) return unexpected(CloudError::credential_store(kCredentialStoreUnavailableMessage));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*outcome);
  }
}

Result<std::optional<std::string>, CloudError> RefreshTokenStore::load_refresh_token() const {
  auto stored = run_job<std::optional<std::string>>(
      [](CredentialBackend& backend) { return backend.get(kCredentialService, kCredentialAccount); });
  if (!stored) return unexpected(std::move(stored.error()));
  // Only the test uses the trimmed text; a token that passes is returned with its surrounding
  // white space.
  if (*stored && text::trim_white_space(**stored).empty()) return std::optional<std::string>{};
  return std::move(*stored);
}

Result<void, CloudError> RefreshTokenStore::save_refresh_token(std::string token) const {
  if (text::trim_white_space(token).empty()) return unexpected(CloudError::credential_store(kBlankRefreshTokenMessage));
  return run_job<void>([token = std::move(token)](CredentialBackend& backend) {
    return backend.set(kCredentialService, kCredentialAccount, kCredentialLabel, token);
  });
}

Result<void, CloudError> RefreshTokenStore::delete_refresh_token() const {
  return run_job<void>(
      [](CredentialBackend& backend) { return backend.remove(kCredentialService, kCredentialAccount); });
}

}  // namespace vrel::cloud
