#pragma once
// The refresh token of the signed-in user: the only account secret that
// outlives the process. One entry, read, written and deleted as jobs on the
// blocking pool, so no task worker waits on the keyring. The entry is opened
// afresh by every operation; nothing is cached between them.
//
// Every failure is a CloudError "credential_store_error" with a fixed
// sentence; the store's own error text is never passed on or logged.
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "cloud/client/cloud_error.hpp"
#include "cloud/credentials/credential_backend.hpp"
#include "common/result.hpp"

namespace vrel::cloud {

inline constexpr const char* kCredentialService = "com.vrel.office.cloud";
inline constexpr const char* kCredentialAccount = "vrel-cloud-refresh-token";
inline constexpr const char* kCredentialLabel = "Vrel Office 云端登录凭据";

inline constexpr const char* kCredentialStoreUnavailableMessage =
    "无法访问系统安全凭据存储，请确认系统钥匙串可用后重试。";
inline constexpr const char* kCredentialJobEndedMessage = "系统安全凭据任务意外终止。";
inline constexpr const char* kBlankRefreshTokenMessage = "服务器返回了无效的登录凭据，未保存本次登录。";

// Starts `job` on the blocking pool; false when it cannot run (shut down).
// TaskRuntime::spawn_blocking in the program.
using BlockingRunner = std::function<bool(std::function<void()> job)>;

class RefreshTokenStore {
 public:
  RefreshTokenStore(std::shared_ptr<CredentialBackend> backend, BlockingRunner run_blocking);

  // No token when there is no entry or its secret is blank (the entry is then
  // left in place); otherwise the secret exactly as stored.
  Result<std::optional<std::string>, CloudError> load_refresh_token() const;
  // A blank token is refused before the store is touched.
  Result<void, CloudError> save_refresh_token(std::string token) const;
  // A missing entry counts as deleted.
  Result<void, CloudError> delete_refresh_token() const;

 private:
  template <class T>
  Result<T, CloudError> run_job(std::function<Result<T, CredentialFailure>(CredentialBackend&)> job) const;

  std::shared_ptr<CredentialBackend> backend_;
  BlockingRunner run_blocking_;
  // The back end is installed by the first opening that succeeds; a failed
  // one is tried again by the next operation.
  std::shared_ptr<std::atomic<bool>> installed_;
};

}  // namespace vrel::cloud
