/*
 * Plays the cloud's account and billing endpoints from memory, so sign-in, token rotation and
 * session checks behave statefully across requests. Each request enters through handle, which
 * first plays any scripted failure, then an optional refresh delay, and only then dispatches to
 * the endpoint's logic. Sign-ins and refreshes fill the token maps that later reads and refreshes
 * look up. One mutex guards all state because requests and the test's own calls may overlap;
 * functions ending in _locked expect it to be held, while log takes it itself and so must be
 * called after it is released.
 */
#include "testing/fake_cloud/account_service.hpp"

#include <utility>

#include "common/random_id.hpp"

namespace vrel::fake_cloud {

namespace {

using Json = nlohmann::json;

constexpr std::size_t kTokenLength = 48;

// A path added here also needs a branch in dispatch; otherwise its requests end up in refresh, the
// fall-through case.
const char* const kPostPaths[] = {"/auth/sms-code/send", "/auth/phone-password/login", "/auth/sms-code/login",
                                  "/auth/sms-code/register", "/auth/refresh"};
const char* const kGetPaths[] = {"/auth/me", "/billing/membership", "/billing/plans"};

// Nothing for a body that is not an object, a missing key or a value that is not a string. An
// empty string does count as present.
std::optional<std::string> text_member(const Json& body, const char* key) {
  if (!body.is_object()) return std::nullopt;
  auto it = body.find(key);
  if (it == body.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

Reply bad_request() { return Reply::error(400, "invalid_request", "请求内容不完整。"); }
Reply unauthorized(std::string message = "登录状态无效，请重新登录。") {
  return Reply::error(401, "unauthorized", std::move(message), "unauthorized");
}

// 13800000001 becomes 138****0001. Shorter texts than seven characters come back unchanged, which
// also keeps the two substr calls in range.
std::string masked(const std::string& phone) {
  if (phone.size() < 7) return phone;
  return phone.substr(0, 3) + "****" + phone.substr(phone.size() - 4);
}

std::string six_digits() {
  // Digits from the random letters-and-digits stream.
  std::string code;
  // A batch of 16 may hold fewer than six digits, so batches are drawn until there are enough;
  // surplus digits are dropped. The code stays text, which preserves leading zeros.
  while (code.size() < 6) {
    for (char c : random_letters_and_digits(16))
      if (c >= '0' && c <= '9' && code.size() < 6) code.push_back(c);
  }
  return code;
}

}  // namespace

// The handlers share ownership of the service, so it lives as long as the cloud keeps them, even
// if the test drops the returned pointer. Each handler also owns a copy of its path.
std::shared_ptr<AccountService> AccountService::install(FakeCloud& cloud) {
  auto service = std::shared_ptr<AccountService>(new AccountService());
  for (const char* path : kPostPaths)
    cloud.on("POST", path, [service, path = std::string(path)](Exchange& exchange) { service->handle(exchange, path); });
  for (const char* path : kGetPaths)
    cloud.on("GET", path, [service, path = std::string(path)](Exchange& exchange) { service->handle(exchange, path); });
  return service;
}

// A user without an id gets the next "user_<n>", from the same counter that registration uses.
// Adding a phone again replaces that user.
void AccountService::add_user(FakeUser user) {
  std::lock_guard lock(mutex_);
  if (user.id.empty()) user.id = "user_" + std::to_string(next_user_++);
  users_by_phone_[user.phone] = std::move(user);
}

// Takes any JSON value, so a test can also send an expiry that is not a number. It applies to
// tokens issued from now on.
void AccountService::set_expires_in(Json value) {
  std::lock_guard lock(mutex_);
  expires_in_ = std::move(value);
}
void AccountService::set_token_type(std::string type) {
  std::lock_guard lock(mutex_);
  token_type_ = std::move(type);
}
void AccountService::set_blank_tokens(bool blank) {
  std::lock_guard lock(mutex_);
  blank_tokens_ = blank;
}
// One-shot: the next GET is answered with 401 whatever token it carries, and the token itself
// stays valid.
void AccountService::reject_access_token_once() {
  std::lock_guard lock(mutex_);
  reject_next_read_ = true;
}
void AccountService::set_refresh_delay(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  refresh_delay_ = delay;
}
// Replaces what was scripted for this path before. With a count of 2, the next two requests get
// `reply` and the third reaches the real logic.
void AccountService::fail_next(std::string path, int count, Reply reply) {
  std::lock_guard lock(mutex_);
  failures_[std::move(path)] = Failure{count, std::move(reply)};
}
void AccountService::set_dev_code(bool disclose) {
  std::lock_guard lock(mutex_);
  dev_code_ = disclose;
}
void AccountService::set_send_ok(bool ok) {
  std::lock_guard lock(mutex_);
  send_ok_ = ok;
}
void AccountService::set_log(std::function<void(const std::string&)> log) {
  std::lock_guard lock(mutex_);
  log_ = std::move(log);
}

// Counts requests answered by a scripted failure too; a path that was never requested gives 0.
std::size_t AccountService::calls(std::string_view path) const {
  std::lock_guard lock(mutex_);
  auto it = calls_.find(std::string(path));
  return it == calls_.end() ? 0 : it->second;
}

std::vector<std::string> AccountService::live_refresh_tokens() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [token, session] : refresh_tokens_) out.push_back(token);
  return out;
}

bool AccountService::is_live_refresh_token(const std::string& token) const {
  std::lock_guard lock(mutex_);
  return refresh_tokens_.contains(token);
}

// In order of arrival, refused tokens included. Requests stopped by a scripted failure or lacking
// a token are absent.
std::vector<std::string> AccountService::refresh_tokens_received() const {
  std::lock_guard lock(mutex_);
  return refreshes_received_;
}

// Nothing once the code has been used up by a successful SMS login, or when none was sent.
std::optional<std::string> AccountService::last_code(const std::string& phone) const {
  std::lock_guard lock(mutex_);
  auto it = codes_.find(phone);
  if (it == codes_.end()) return std::nullopt;
  return it->second;
}

// The sink is copied under the lock and called outside it, so it may call back into this service
// without blocking on its own mutex.
void AccountService::log(const std::string& line) {
  std::function<void(const std::string&)> sink;
  {
    std::lock_guard lock(mutex_);
    sink = log_;
  }
  if (sink) sink(line);
}

// Counting comes first, so calls() sees the request whether or not it is made to fail.
std::optional<Reply> AccountService::scripted_failure(const std::string& path) {
  std::lock_guard lock(mutex_);
  ++calls_[path];
  auto it = failures_.find(path);
  if (it == failures_.end() || it->second.remaining <= 0) return std::nullopt;
  --it->second.remaining;
  return it->second.reply;
}

void AccountService::handle(Exchange& exchange, const std::string& path) {
  if (auto failure = scripted_failure(path)) {
    exchange.send(*failure);
    return;
  }
  if (path == "/auth/refresh") {
    std::chrono::milliseconds delay;
    {
      std::lock_guard lock(mutex_);
      delay = refresh_delay_;
    }
    // Waited out without the mutex, so other requests proceed meanwhile. When the wait reports
    // false, the exchange is left unanswered. The token is looked up only after the delay, so of
    // two overlapping refreshes with one token the later lookup loses.
    if (delay.count() > 0 && !exchange.wait(delay)) return;
  }
  exchange.send(dispatch(path, exchange.request()));
}

Reply AccountService::dispatch(const std::string& path, const Request& request) {
  if (request.method == "GET") return authorised_read(path, request);
  const Json body = request.json();
  if (path == "/auth/phone-password/login") return password_login(body);
  if (path == "/auth/sms-code/send") return send_code(body);
  if (path == "/auth/sms-code/login") return sms_login(body);
  if (path == "/auth/sms-code/register") return sms_register(body);
  return refresh(body);
}

Json AccountService::user_json(const FakeUser& user) const {
  return {{"id", user.id},
          {"email", nullptr},
          {"phone", user.phone},
          {"displayName", user.display_name.empty() ? Json(nullptr) : Json(user.display_name)},
          {"role", user.role},
          {"organizationId", nullptr},
          {"plan", user.plan},
          {"billingStatus", user.billing_status},
          {"membershipExpiresAt", nullptr}};
}

// The caller holds the mutex. Earlier tokens of the user are left alone, so several sessions can
// exist side by side and an old access token still works after a refresh.
Json AccountService::issue_tokens_locked(const std::string& user_id) {
  // Blank tokens are three spaces, not empty, and are stored like the others under that text.
  std::string access = blank_tokens_ ? std::string("   ") : "at_" + random_letters_and_digits(kTokenLength);
  std::string refresh = blank_tokens_ ? std::string("   ") : "rt_" + random_letters_and_digits(kTokenLength);
  access_tokens_[access] = Session{user_id};
  refresh_tokens_[refresh] = Session{user_id};
  return {{"accessToken", access}, {"refreshToken", refresh}, {"expiresIn", expires_in_}, {"tokenType", token_type_}};
}

Json AccountService::session_answer_locked(const FakeUser& user) {
  Json tokens = issue_tokens_locked(user.id);
  return {{"user", user_json(user)},
          {"device", {{"id", "device_" + random_letters_and_digits(12)}, {"deviceName", "Vrel Office"}}},
          {"tokens", std::move(tokens)}};
}

Reply AccountService::password_login(const Json& body) {
  auto phone = text_member(body, "phone");
  auto password = text_member(body, "password");
  if (!phone || !password) return bad_request();
  Json answer;
  {
    std::lock_guard lock(mutex_);
    auto it = users_by_phone_.find(*phone);
    // An unknown phone and a wrong password give the same answer.
    if (it == users_by_phone_.end() || it->second.password != *password)
      return Reply::error(401, "invalid_credentials", "手机号或密码错误。", "invalid_credentials");
    answer = session_answer_locked(it->second);
  }
  // Logged after the inner block has released the mutex, which log needs for itself.
  log("issued access " + answer["tokens"]["accessToken"].get<std::string>());
  log("issued refresh " + answer["tokens"]["refreshToken"].get<std::string>());
  return Reply::json(200, answer);
}

Reply AccountService::send_code(const Json& body) {
  auto phone = text_member(body, "phone");
  if (!phone || phone->empty()) return bad_request();
  std::string code = six_digits();
  std::lock_guard lock(mutex_);
  // A new code replaces the phone's previous one, and it is stored even when the answer is set to
  // say "ok": false.
  codes_[*phone] = code;
  return Reply::json(200, {{"ok", send_ok_},
                           {"channel", "sms"},
                           {"target", masked(*phone)},
                           {"expiresIn", 300},
                           {"resendAfterSeconds", 60},
                           {"devCode", dev_code_ ? Json(code) : Json(nullptr)}});
}

Reply AccountService::sms_login(const Json& body) {
  auto phone = text_member(body, "phone");
  auto code = text_member(body, "code");
  if (!phone || !code) return bad_request();
  Json answer;
  {
    std::lock_guard lock(mutex_);
    auto sent = codes_.find(*phone);
    if (sent == codes_.end() || sent->second != *code)
      return Reply::error(400, "invalid_code", "验证码错误或已过期。");
    // Only a matching code is used up; after a wrong one the right code still works.
    codes_.erase(sent);
    auto user = users_by_phone_.find(*phone);
    // An unknown phone gets no session but a registration token, which sms_register then demands
    // in place of the code that was just consumed.
    if (user == users_by_phone_.end()) {
      std::string token = "reg_" + random_letters_and_digits(kTokenLength);
      registrations_[*phone] = token;
      return Reply::json(200, {{"requiresRegistration", true},
                               {"phone", *phone},
                               {"target", masked(*phone)},
                               {"registrationToken", token},
                               {"expiresIn", 600}});
    }
    answer = session_answer_locked(user->second);
  }
  log("issued access " + answer["tokens"]["accessToken"].get<std::string>());
  log("issued refresh " + answer["tokens"]["refreshToken"].get<std::string>());
  return Reply::json(200, answer);
}

Reply AccountService::sms_register(const Json& body) {
  auto phone = text_member(body, "phone");
  auto token = text_member(body, "registrationToken");
  auto password = text_member(body, "password");
  auto confirm = text_member(body, "confirmPassword");
  if (!phone || !token || !password || !confirm) return bad_request();
  // Checked before the registration token is touched, so a mismatch can be retried with the same
  // token.
  if (*password != *confirm) return Reply::error(400, "password_mismatch", "两次输入的密码不一致。");
  Json answer;
  {
    std::lock_guard lock(mutex_);
    auto it = registrations_.find(*phone);
    if (it == registrations_.end() || it->second != *token)
      return Reply::error(400, "invalid_registration", "注册已过期，请重新获取验证码。");
    registrations_.erase(it);
    FakeUser user;
    user.phone = *phone;
    user.password = *password;
    user.id = "user_" + std::to_string(next_user_++);
    // `stored` refers to the map's element; `user` has been moved from and must not be read
    // afterwards.
    auto& stored = users_by_phone_[*phone] = std::move(user);
    answer = session_answer_locked(stored);
  }
  log("issued access " + answer["tokens"]["accessToken"].get<std::string>());
  log("issued refresh " + answer["tokens"]["refreshToken"].get<std::string>());
  return Reply::json(200, answer);
}

Reply AccountService::refresh(const Json& body) {
  auto token = text_member(body, "refreshToken");
  if (!token) return bad_request();
  log("refresh " + *token);
  Json tokens;
  {
    std::lock_guard lock(mutex_);
    // Recorded before the lookup, so a test can see that a stale token was presented.
    refreshes_received_.push_back(*token);
    auto it = refresh_tokens_.find(*token);
    // Rotation: a used or unknown refresh token is refused.
    if (it == refresh_tokens_.end()) return unauthorized("登录已失效，请重新登录。");
    // Copied out because erasing the entry destroys the session that holds it.
    std::string user_id = it->second.user_id;
    refresh_tokens_.erase(it);
    tokens = issue_tokens_locked(user_id);
  }
  log("issued access " + tokens["accessToken"].get<std::string>());
  log("issued refresh " + tokens["refreshToken"].get<std::string>());
  return Reply::json(200, tokens);
}

Reply AccountService::authorised_read(const std::string& path, const Request& request) {
  auto header = request.header("Authorization");
  std::lock_guard lock(mutex_);
  // Comes before the header check, so even a read without a token uses up the flag.
  if (reject_next_read_) {
    reject_next_read_ = false;
    return unauthorized();
  }
  if (!header || !header->starts_with("Bearer ")) return unauthorized();
  // 7 is the length of "Bearer ", space included.
  auto session = access_tokens_.find(header->substr(7));
  if (session == access_tokens_.end()) return unauthorized();
  // Users are keyed by phone but sessions hold an id, hence the scan. The pointer leads into the
  // map and stays valid because the mutex is held until the answer is built.
  const FakeUser* user = nullptr;
  for (const auto& [phone, candidate] : users_by_phone_)
    if (candidate.id == session->second.user_id) user = &candidate;
  // Reached when the token is known but its user is not, for example after add_user replaced the
  // phone's entry with one under another id.
  if (user == nullptr) return unauthorized();
  if (path == "/auth/me") return Reply::json(200, {{"user", user_json(*user)}});
  if (path == "/billing/membership")
    return Reply::json(200, {{"activePlanId", user->plan},
                             {"activePlanName", user->plan == "free" ? "免费版" : user->plan},
                             {"membershipExpiresAt", nullptr},
                             {"balances", Json::array({{{"planId", user->plan},
                                                        {"planName", "免费版"},
                                                        {"remainingSeconds", 86400},
                                                        {"remainingDays", 1},
                                                        {"active", true}}})}});
  // What remains is /billing/plans. Only the plan follows the user; the quota figures are fixed,
  // with 40 used and 60 remaining matching the percentages.
  return Reply::json(200, {{"currentPlan", user->plan},
                           {"quota",
                            {{"planId", user->plan},
                             {"periodStart", "2026-12-01T00:00:00Z"},
                             {"periodEnd", "2027-01-01T00:00:00Z"},
                             {"usedCredits", 40},
                             {"remainingCredits", 60},
                             {"usedPercent", 40},
                             {"remainingPercent", 60},
                             {"exhausted", false},
                             {"expiresAt", nullptr}}}});
}

}  // namespace vrel::fake_cloud
