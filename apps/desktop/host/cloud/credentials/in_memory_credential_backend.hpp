#pragma once
// A credential store in memory for tests, with scripted failures: an
// operation can fail (as the system store does when the keyring is locked or
// the bus is gone), or throw (a job that ends abnormally).
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "cloud/credentials/credential_backend.hpp"

namespace vrel::cloud {

class InMemoryCredentialBackend final : public CredentialBackend {
 public:
  enum class Op { install, get, set, remove };

  // The next `count` calls of `op` fail.
  void fail_next(Op op, int count = 1) {
    std::lock_guard lock(mutex_);
    failures_[op] += count;
  }
  // The next call of `op` first runs `hook` (which may wait for something
  // the test arranges: a slow store).
  void before_next(Op op, std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    hooks_[op] = std::move(hook);
  }
  // The next call of `op` throws.
  void throw_next(Op op) {
    std::lock_guard lock(mutex_);
    throws_[op] += 1;
  }
  std::size_t calls(Op op) const {
    std::lock_guard lock(mutex_);
    auto it = calls_.find(op);
    return it == calls_.end() ? 0 : it->second;
  }
  std::size_t entry_count() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }
  std::optional<std::string> secret(const std::string& service, const std::string& account) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find({service, account});
    if (it == entries_.end()) return std::nullopt;
    return it->second;
  }
  void put(const std::string& service, const std::string& account, std::string secret) {
    std::lock_guard lock(mutex_);
    entries_[{service, account}] = std::move(secret);
  }
  std::string label(const std::string& service, const std::string& account) const {
    std::lock_guard lock(mutex_);
    auto it = labels_.find({service, account});
    return it == labels_.end() ? std::string() : it->second;
  }

  Result<void, CredentialFailure> install() override {
    if (!begin(Op::install)) return unexpected(CredentialFailure{});
    return {};
  }
  Result<std::optional<std::string>, CredentialFailure> get(std::string_view service,
                                                             std::string_view account) override {
    if (!begin(Op::get)) return unexpected(CredentialFailure{});
    std::lock_guard lock(mutex_);
    auto it = entries_.find({std::string(service), std::string(account)});
    if (it == entries_.end()) return std::optional<std::string>{};
    return std::optional<std::string>(it->second);
  }
  Result<void, CredentialFailure> set(std::string_view service, std::string_view account, std::string_view label,
                                      std::string_view secret) override {
    if (!begin(Op::set)) return unexpected(CredentialFailure{});
    std::lock_guard lock(mutex_);
    entries_[{std::string(service), std::string(account)}] = std::string(secret);
    labels_[{std::string(service), std::string(account)}] = std::string(label);
    return {};
  }
  Result<void, CredentialFailure> remove(std::string_view service, std::string_view account) override {
    if (!begin(Op::remove)) return unexpected(CredentialFailure{});
    std::lock_guard lock(mutex_);
    entries_.erase({std::string(service), std::string(account)});
    return {};
  }

 private:
  // Counts the call; false when it is scripted to fail.
  bool begin(Op op) {
    std::function<void()> hook;
    {
      std::lock_guard lock(mutex_);
      if (auto it = hooks_.find(op); it != hooks_.end()) {
        hook = std::move(it->second);
        hooks_.erase(it);
      }
    }
    if (hook) hook();
    std::lock_guard lock(mutex_);
    ++calls_[op];
    if (throws_[op] > 0) {
      --throws_[op];
      throw std::runtime_error("scripted credential job failure");
    }
    if (failures_[op] > 0) {
      --failures_[op];
      return false;
    }
    return true;
  }

  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> entries_;
  std::map<std::pair<std::string, std::string>, std::string> labels_;
  std::map<Op, int> failures_;
  std::map<Op, int> throws_;
  std::map<Op, std::function<void()>> hooks_;
  std::map<Op, std::size_t> calls_;
};

}  // namespace vrel::cloud
