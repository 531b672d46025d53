#pragma once
// The fake cloud's account service: users by phone with a password and SMS
// codes, registration of an unknown phone, sessions with long random tokens
// (new ones on every sign-in and refresh), refresh-token rotation, and the
// account reads. Knobs script what a test needs of the real service:
// token shape, one refused access token, a slow refresh, failing calls.
//
// Threads: handlers run on the fake's connection threads; every method may
// be called from any thread at any time.
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/fake_cloud/fake_cloud.hpp"

namespace vrel::fake_cloud {

struct FakeUser {
  std::string phone;
  std::string password;
  std::string id;
  std::string display_name;
  std::string role = "member";
  std::string plan = "free";
  std::string billing_status = "active";
};

class AccountService {
 public:
  // Registers the eight account routes on `cloud`.
  static std::shared_ptr<AccountService> install(FakeCloud& cloud);

  void add_user(FakeUser user);

  // --- knobs ---
  // The expiresIn of every issued pair, as any JSON value (3600 by default).
  void set_expires_in(nlohmann::json value);
  void set_token_type(std::string type);
  // Issued pairs carry tokens of white space only.
  void set_blank_tokens(bool blank);
  // The next authorised read is refused with 401 "unauthorized", whatever
  // its token.
  void reject_access_token_once();
  // /auth/refresh waits this long before it answers.
  void set_refresh_delay(std::chrono::milliseconds delay);
  // The next `count` calls of `path` get `reply` instead.
  void fail_next(std::string path, int count, Reply reply);
  // Send-code answers disclose the code as devCode (on by default).
  void set_dev_code(bool disclose);
  // Send-code answers say ok:false.
  void set_send_ok(bool ok);
  // Every issued token and every refresh seen, one line each
  // ("issued access <t>", "issued refresh <t>", "refresh <t>").
  void set_log(std::function<void(const std::string&)> log);

  // --- what happened ---
  std::size_t calls(std::string_view path) const;
  // Refresh tokens that /auth/refresh would accept now.
  std::vector<std::string> live_refresh_tokens() const;
  bool is_live_refresh_token(const std::string& token) const;
  // Every refresh token sent to /auth/refresh, in order.
  std::vector<std::string> refresh_tokens_received() const;
  // The last code sent to `phone`.
  std::optional<std::string> last_code(const std::string& phone) const;

 private:
  struct Session {
    std::string user_id;
  };
  struct Failure {
    int remaining = 0;
    Reply reply;
  };

  void handle(Exchange& exchange, const std::string& path);
  std::optional<Reply> scripted_failure(const std::string& path);
  Reply dispatch(const std::string& path, const Request& request);
  Reply password_login(const nlohmann::json& body);
  Reply send_code(const nlohmann::json& body);
  Reply sms_login(const nlohmann::json& body);
  Reply sms_register(const nlohmann::json& body);
  Reply refresh(const nlohmann::json& body);
  Reply authorised_read(const std::string& path, const Request& request);
  // Issues a new pair for `user_id`; caller holds mutex_.
  nlohmann::json issue_tokens_locked(const std::string& user_id);
  nlohmann::json session_answer_locked(const FakeUser& user);
  nlohmann::json user_json(const FakeUser& user) const;
  void log(const std::string& line);

  mutable std::mutex mutex_;
  std::map<std::string, FakeUser> users_by_phone_;
  std::map<std::string, Session> access_tokens_;
  std::map<std::string, Session> refresh_tokens_;
  std::map<std::string, std::string> codes_;          // phone -> code
  std::map<std::string, std::string> registrations_;  // phone -> registration token
  std::map<std::string, std::size_t> calls_;
  std::map<std::string, Failure> failures_;
  std::vector<std::string> refreshes_received_;
  nlohmann::json expires_in_ = 3600;
  std::string token_type_ = "Bearer";
  bool blank_tokens_ = false;
  bool reject_next_read_ = false;
  std::chrono::milliseconds refresh_delay_{0};
  bool dev_code_ = true;
  bool send_ok_ = true;
  std::function<void(const std::string&)> log_;
  std::size_t next_user_ = 1;
};

}  // namespace vrel::fake_cloud
