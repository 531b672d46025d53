/*
 * Converts the account records from and to JSON. A reader lays a Fields over one JSON value, pulls
 * its keys in turn and ends with finish, which gives the complete record or the first fault met.
 * Inner records and lists run the inner type's own reader, so an inner fault becomes the outer
 * record's fault. The from_json overloads wrap these readers and throw where a reader would return
 * an error. In the other direction, the to_json and write functions fill ordered objects, so the
 * order of the assignments is the order of the keys in the output.
 */
#include "cloud/auth/account_records.hpp"

#include <stdexcept>
#include <utility>

namespace vrel::cloud {

namespace {

using Json = nlohmann::json;
using Ordered = nlohmann::ordered_json;

// Reads the members of one record; the first fault is kept and every later
// read gives an empty value, so a reader is a straight list of fields.
class Fields {
 public:
  // Keeps its own copy of the record name but only points at the value, which must therefore
  // outlive the reader. For anything but an object, object_ stays null and the fault is set at
  // once, and that fault is what stops member from following the null pointer.
  Fields(const Json& value, std::string_view record) : record_(record) {
    if (value.is_object()) {
      object_ = &value;
    } else {
      fail("invalid type: expected struct " + record_);
    }
  }

  bool ok() const { return !error_; }
  RecordError error() const { return error_.value_or(""); }

  // A fault yields an empty string only as a filler, so that the field list can run on. The filler
  // does not reach a caller, because finish then returns the error instead of the record.
  std::string text(std::string_view key) { return take(key, true, &Fields::as_text).value_or(""); }
  // Missing and null both give nullopt without a fault, while a value of another type is a fault:
  // a number under the key fails the whole record.
  std::optional<std::string> optional_text(std::string_view key) { return take(key, false, &Fields::as_text); }
  std::uint64_t u64(std::string_view key) { return take(key, true, &Fields::as_u64).value_or(0); }
  std::optional<std::uint64_t> optional_u64(std::string_view key) { return take(key, false, &Fields::as_u64); }
  double f64(std::string_view key) { return take(key, true, &Fields::as_f64).value_or(0); }
  bool boolean(std::string_view key) { return take(key, true, &Fields::as_bool).value_or(false); }

  // The type is deduced from the reader function passed in. It must be default constructible,
  // since an empty one fills the gap after a fault.
  template <class T>
  T record(std::string_view key, RecordResult<T> (*reader)(const Json&)) {
    return nested(key, true, reader).value_or(T{});
  }
  template <class T>
  std::optional<T> optional_record(std::string_view key, RecordResult<T> (*reader)(const Json&)) {
    return nested(key, false, reader);
  }
  // Reads a required array with one reader call per element. An empty array is a valid result; a
  // missing key, null or an object is a fault.
  template <class T>
  std::vector<T> list(std::string_view key, RecordResult<T> (*reader)(const Json&)) {
    const Json* value = member(key, true);
    std::vector<T> items;
    // Null here means a fault is already recorded, by this call to member or by an earlier field,
    // so the empty vector is just a filler.
    if (value == nullptr) return items;
    if (!value->is_array()) {
      fail(wrong_type(key, "a sequence"));
      return items;
    }
    items.reserve(value->size());
    // The first bad element ends the loop and drops those already read, so no partial list gets
    // out. The error is the element reader's own text and does not give the element's position.
    for (const Json& element : *value) {
      auto item = reader(element);
      if (!item) {
        fail(std::move(item.error()));
        return {};
      }
      items.push_back(std::move(*item));
    }
    return items;
  }

  // Must come after the last field, because a fault recorded later would go unseen. With a fault
  // set, the half-filled value is dropped and only the message is returned.
  template <class T>
  RecordResult<T> finish(T value) {
    if (error_) return unexpected(*error_);
    return value;
  }

 private:
  // The member's value, or null for an absent optional one. A missing or
  // null required member is a fault.
  const Json* member(std::string_view key, bool required) {
    // Makes all reads after a fault do nothing, and also guards the lookup below, since object_ is
    // null only when the constructor has recorded a fault.
    if (error_) return nullptr;
    auto it = object_->find(key);
    // An explicit null counts as an absent key, for required and optional members alike.
    if (it == object_->end() || it->is_null()) {
      if (required) fail("missing field `" + std::string(key) + "` in struct " + record_);
      return nullptr;
    }
    // Points into the caller's JSON, so nothing is copied until a converter or an inner reader
    // takes the value.
    return &*it;
  }

  // Joins the lookup and the type check for plain values. The converter is a member function so
  // that it can record a fault itself; it runs only on a value that is present and not null.
  template <class T>
  std::optional<T> take(std::string_view key, bool required, std::optional<T> (Fields::*convert)(std::string_view, const Json&)) {
    const Json* value = member(key, required);
    if (value == nullptr) return std::nullopt;
    return (this->*convert)(key, *value);
  }

  // Does for inner records what take does for plain values. The inner reader has its own Fields,
  // so its message names the inner struct: a session whose tokens lack expiresIn fails with
  // "missing field `expiresIn` in struct CloudTokenPair".
  template <class T>
  std::optional<T> nested(std::string_view key, bool required, RecordResult<T> (*reader)(const Json&)) {
    const Json* value = member(key, required);
    if (value == nullptr) return std::nullopt;
    auto item = reader(*value);
    if (!item) {
      fail(std::move(item.error()));
      return std::nullopt;
    }
    return std::move(*item);
  }

  std::optional<std::string> as_text(std::string_view key, const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    fail(wrong_type(key, "a string"));
    return std::nullopt;
  }
  // Only an integer written without fraction or exponent, 0 to 2^64 - 1.
  std::optional<std::uint64_t> as_u64(std::string_view key, const Json& value) {
    // The unsigned test must come first, because is_number_integer is true for unsigned values as
    // well. The parser stores 3600 as unsigned, -1 as signed, and both 3600.0 and 1e3 as floating
    // point. It also falls back to floating point for 18446744073709551616, which is 2^64 and no
    // longer fits, so that is refused too.
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer()) {
      fail("invalid value: field `" + std::string(key) + "` in struct " + record_ + " must not be negative");
    } else if (value.is_number_float()) {
      fail(wrong_type(key, "u64") + ", found floating point");
    } else {
      fail(wrong_type(key, "u64"));
    }
    return std::nullopt;
  }
  // Integers are welcome here, unlike fractions in as_u64: 60 is read as 60.0. No range is
  // checked.
  std::optional<double> as_f64(std::string_view key, const Json& value) {
    if (value.is_number()) return value.get<double>();
    fail(wrong_type(key, "f64"));
    return std::nullopt;
  }
  // Takes only true and false; the numbers 0 and 1 are faults.
  std::optional<bool> as_bool(std::string_view key, const Json& value) {
    if (value.is_boolean()) return value.get<bool>();
    fail(wrong_type(key, "a boolean"));
    return std::nullopt;
  }

  // Builds the message from the key, the record name and the expected type, and is not given the
  // value, so it cannot leak into the text. A string under expiresIn gives "invalid type: field
  // `expiresIn` in struct CloudTokenPair expected u64".
  std::string wrong_type(std::string_view key, std::string_view expected) const {
    return "invalid type: field `" + std::string(key) + "` in struct " + record_ + " expected " + std::string(expected);
  }
  // Later messages are ignored, so the error reported depends on the order in which a reader asks
  // for its fields.
  void fail(std::string message) {
    if (!error_) error_ = std::move(message);
  }

  // Owned, since error messages are put together long after the constructor has returned.
  std::string record_;
  // Borrowed from the caller; null only if the value was not an object.
  const Json* object_ = nullptr;
  // Once set it stays set for the life of the reader; finish hands out a copy.
  std::optional<std::string> error_;
};

// Writes null for an empty optional, so the key stays in the object. This form is for values that
// JSON can hold directly, such as strings and integers.
template <class T>
Ordered optional_value(const std::optional<T>& value) {
  return value ? Ordered(*value) : Ordered(nullptr);
}
// The form for inner records: the write function is called only when there is a value, and its
// object becomes the member.
template <class T, class Write>
Ordered optional_value(const std::optional<T>& value, Write write) {
  return value ? write(*value) : Ordered(nullptr);
}

// Carries the reader's text unchanged, so what() of the exception names the same key and record.
[[noreturn]] void throw_reader_error(const RecordError& error) { throw std::invalid_argument(error); }

// Takes the result by value so that the record can be moved out of it. On an error it throws
// before the assignment, which leaves out as it was.
template <class T>
void assign_or_throw(RecordResult<T> read, T& out) {
  if (!read) throw_reader_error(read.error());
  out = std::move(*read);
}

}  // namespace

// --- page requests ---

RecordResult<PasswordLoginRequest> read_password_login_request(const Json& value) {
  // The fields are asked for in order, so with both keys missing the error names phone. Only
  // presence and type are checked: an empty string passes.
  Fields f(value, "PasswordLoginRequest");
  PasswordLoginRequest out;
  out.phone = f.text("phone");
  out.password = f.text("password");
  return f.finish(std::move(out));
}

RecordResult<SmsCodeSendRequest> read_sms_code_send_request(const Json& value) {
  Fields f(value, "SmsCodeSendRequest");
  SmsCodeSendRequest out;
  out.phone = f.text("phone");
  return f.finish(std::move(out));
}

RecordResult<SmsCodeLoginRequest> read_sms_code_login_request(const Json& value) {
  Fields f(value, "SmsCodeLoginRequest");
  SmsCodeLoginRequest out;
  out.phone = f.text("phone");
  out.code = f.text("code");
  return f.finish(std::move(out));
}

// The password and its confirmation are read as two separate texts and are not compared here, so a
// request in which they differ still reads.
RecordResult<SmsRegistrationCompleteRequest> read_sms_registration_complete_request(const Json& value) {
  Fields f(value, "SmsRegistrationCompleteRequest");
  SmsRegistrationCompleteRequest out;
  out.phone = f.text("phone");
  out.registration_token = f.text("registrationToken");
  out.password = f.text("password");
  out.confirm_password = f.text("confirmPassword");
  return f.finish(std::move(out));
}

// --- bodies ---

void to_json(Ordered& out, const CloudSmsCodeSendRequest& body) {
  // Starting from a fresh object drops whatever out held before. The library finds these overloads
  // by argument type when a body is converted to ordered JSON, and the borrowed texts are copied
  // into it at that point.
  out = Ordered::object();
  out["phone"] = body.phone;
}

// Puts the user's credentials first and then the three texts that describe the device and the app,
// the same tail as in the other sign-in bodies.
void to_json(Ordered& out, const CloudPasswordLoginRequest& body) {
  out = Ordered::object();
  out["phone"] = body.phone;
  out["password"] = body.password;
  out["deviceName"] = body.device_name;
  out["platform"] = body.platform;
  out["appVersion"] = body.app_version;
}

void to_json(Ordered& out, const CloudSmsLoginRequest& body) {
  out = Ordered::object();
  out["phone"] = body.phone;
  out["code"] = body.code;
  out["deviceName"] = body.device_name;
  out["platform"] = body.platform;
  out["appVersion"] = body.app_version;
}

// Both password texts are sent exactly as given, without trimming or comparing them.
void to_json(Ordered& out, const CloudSmsRegistrationRequest& body) {
  out = Ordered::object();
  out["phone"] = body.phone;
  out["registrationToken"] = body.registration_token;
  out["password"] = body.password;
  out["confirmPassword"] = body.confirm_password;
  out["deviceName"] = body.device_name;
  out["platform"] = body.platform;
  out["appVersion"] = body.app_version;
}

void to_json(Ordered& out, const CloudTokenRefreshRequest& body) {
  out = Ordered::object();
  out["refreshToken"] = body.refresh_token;
}

// --- answers ---

RecordResult<CloudUser> read_cloud_user(const Json& value) {
  Fields f(value, "CloudUser");
  CloudUser out;
  out.id = f.text("id");
  out.email = f.optional_text("email");
  out.phone = f.optional_text("phone");
  out.display_name = f.optional_text("displayName");
  out.role = f.text("role");
  out.organization_id = f.optional_text("organizationId");
  out.plan = f.text("plan");
  out.billing_status = f.text("billingStatus");
  out.membership_expires_at = f.optional_text("membershipExpiresAt");
  return f.finish(std::move(out));
}

RecordResult<CloudDevice> read_cloud_device(const Json& value) {
  Fields f(value, "CloudDevice");
  CloudDevice out;
  out.id = f.text("id");
  out.device_name = f.text("deviceName");
  return f.finish(std::move(out));
}

// expiresIn has to be a whole number without fraction or exponent; 0 is accepted. The token texts
// are checked for type only.
RecordResult<CloudTokenPair> read_cloud_token_pair(const Json& value) {
  Fields f(value, "CloudTokenPair");
  CloudTokenPair out;
  out.access_token = f.text("accessToken");
  out.refresh_token = f.text("refreshToken");
  out.expires_in = f.u64("expiresIn");
  out.token_type = f.text("tokenType");
  return f.finish(std::move(out));
}

// The device may be missing or null, but one that is present must be complete: a device without
// deviceName fails the whole session. The user is read before the tokens, so its fault is the one
// reported when both are bad.
RecordResult<AuthSessionResponse> read_auth_session_response(const Json& value) {
  Fields f(value, "AuthSessionResponse");
  AuthSessionResponse out;
  out.user = f.record("user", read_cloud_user);
  out.device = f.optional_record("device", read_cloud_device);
  out.tokens = f.record("tokens", read_cloud_token_pair);
  return f.finish(std::move(out));
}

RecordResult<CurrentUserResponse> read_current_user_response(const Json& value) {
  Fields f(value, "CurrentUserResponse");
  CurrentUserResponse out;
  out.user = f.record("user", read_cloud_user);
  return f.finish(std::move(out));
}

// The two remaining amounts are unsigned, so a balance with -1 days is a fault and is not clamped
// to zero.
RecordResult<MembershipBalance> read_membership_balance(const Json& value) {
  Fields f(value, "MembershipBalance");
  MembershipBalance out;
  out.plan_id = f.text("planId");
  out.plan_name = f.text("planName");
  out.remaining_seconds = f.u64("remainingSeconds");
  out.remaining_days = f.u64("remainingDays");
  out.active = f.boolean("active");
  return f.finish(std::move(out));
}

// balances must be there even when there are none, as an empty array. One bad balance fails the
// whole status.
RecordResult<MembershipStatus> read_membership_status(const Json& value) {
  Fields f(value, "MembershipStatus");
  MembershipStatus out;
  out.active_plan_id = f.text("activePlanId");
  out.active_plan_name = f.text("activePlanName");
  out.membership_expires_at = f.optional_text("membershipExpiresAt");
  out.balances = f.list("balances", read_membership_balance);
  return f.finish(std::move(out));
}

// The credit amounts are optional whole numbers, so a missing amount stays distinct from 0. The
// two percentages are required, may carry a fraction, and are not checked against 0 to 100 or
// against each other.
RecordResult<BillingQuotaSnapshot> read_billing_quota_snapshot(const Json& value) {
  Fields f(value, "BillingQuotaSnapshot");
  BillingQuotaSnapshot out;
  out.plan_id = f.text("planId");
  out.period_start = f.text("periodStart");
  out.period_end = f.text("periodEnd");
  out.opening_credits = f.optional_u64("openingCredits");
  out.courtesy_credits = f.optional_u64("courtesyCredits");
  out.used_credits = f.optional_u64("usedCredits");
  out.reserved_credits = f.optional_u64("reservedCredits");
  out.remaining_credits = f.optional_u64("remainingCredits");
  out.courtesy_used_credits = f.optional_u64("courtesyUsedCredits");
  out.courtesy_remaining_credits = f.optional_u64("courtesyRemainingCredits");
  out.spendable_credits = f.optional_u64("spendableCredits");
  out.used_percent = f.f64("usedPercent");
  out.remaining_percent = f.f64("remainingPercent");
  out.exhausted = f.boolean("exhausted");
  out.expires_at = f.optional_text("expiresAt");
  return f.finish(std::move(out));
}

// Keeps the current plan and the quota only; other keys in the answer are ignored, and a fault
// inside the quota fails the whole answer.
RecordResult<BillingPlansResponse> read_billing_plans_response(const Json& value) {
  Fields f(value, "BillingPlansResponse");
  BillingPlansResponse out;
  out.current_plan = f.text("currentPlan");
  out.quota = f.record("quota", read_billing_quota_snapshot);
  return f.finish(std::move(out));
}

// A false ok is still a successful read: the flag is passed on as data and does not turn into a
// reader error.
RecordResult<VerificationSendResult> read_verification_send_result(const Json& value) {
  Fields f(value, "VerificationSendResult");
  VerificationSendResult out;
  out.ok = f.boolean("ok");
  out.channel = f.text("channel");
  out.target = f.text("target");
  out.expires_in = f.u64("expiresIn");
  out.resend_after_seconds = f.u64("resendAfterSeconds");
  out.dev_code = f.optional_text("devCode");
  return f.finish(std::move(out));
}

// requiresRegistration must be a boolean, but its value is not tested, so an answer with false
// still reads as this record.
RecordResult<SmsRegistrationRequired> read_sms_registration_required(const Json& value) {
  Fields f(value, "SmsRegistrationRequired");
  SmsRegistrationRequired out;
  out.requires_registration = f.boolean("requiresRegistration");
  out.phone = f.text("phone");
  out.target = f.text("target");
  out.registration_token = f.text("registrationToken");
  out.expires_in = f.u64("expiresIn");
  return f.finish(std::move(out));
}

RecordResult<SmsLoginServerResponse> read_sms_login_server_response(const Json& value) {
  // The registration form wins whenever it fits, whatever stands beside it.
  if (auto registration = read_sms_registration_required(value))
    return SmsLoginServerResponse{std::move(*registration)};
  // Reached only when some registration field is missing or of the wrong type. The registration
  // fault is dropped at this point.
  if (auto session = read_auth_session_response(value)) return SmsLoginServerResponse{std::move(*session)};
  // Neither inner error survives, so this text does not tell which key was at fault in either
  // form.
  return unexpected(RecordError("data did not match any variant of untagged enum SmsLoginServerResponse"));
}

// These overloads let the library's get convert an answer directly. The exception leaves through
// get, since from_json has no other way to report a failure.
void from_json(const Json& value, CloudTokenPair& out) { assign_or_throw(read_cloud_token_pair(value), out); }
void from_json(const Json& value, AuthSessionResponse& out) { assign_or_throw(read_auth_session_response(value), out); }
void from_json(const Json& value, CurrentUserResponse& out) { assign_or_throw(read_current_user_response(value), out); }
void from_json(const Json& value, MembershipStatus& out) { assign_or_throw(read_membership_status(value), out); }
void from_json(const Json& value, BillingPlansResponse& out) { assign_or_throw(read_billing_plans_response(value), out); }
void from_json(const Json& value, VerificationSendResult& out) {
  assign_or_throw(read_verification_send_result(value), out);
}
void from_json(const Json& value, SmsLoginServerResponse& out) {
  assign_or_throw(read_sms_login_server_response(value), out);
}

// --- page records ---

std::string_view auth_status_text(AuthStatus status) {
  // There is no default case, so a compiler that checks enum switches can warn when an enumerator
  // is added. The logged-out case shares the final return, which also covers a value outside the
  // enumerators.
  switch (status) {
    case AuthStatus::authenticated: return "authenticated";
    case AuthStatus::offline: return "offline";
    case AuthStatus::logged_out: break;
  }
  return "loggedOut";
}

Ordered write_cloud_user(const CloudUser& user) {
  Ordered out = Ordered::object();
  out["id"] = user.id;
  out["email"] = optional_value(user.email);
  out["phone"] = optional_value(user.phone);
  out["displayName"] = optional_value(user.display_name);
  out["role"] = user.role;
  out["organizationId"] = optional_value(user.organization_id);
  out["plan"] = user.plan;
  out["billingStatus"] = user.billing_status;
  out["membershipExpiresAt"] = optional_value(user.membership_expires_at);
  return out;
}

Ordered write_cloud_device(const CloudDevice& device) {
  Ordered out = Ordered::object();
  out["id"] = device.id;
  out["deviceName"] = device.device_name;
  return out;
}

Ordered write_membership_balance(const MembershipBalance& balance) {
  Ordered out = Ordered::object();
  out["planId"] = balance.plan_id;
  out["planName"] = balance.plan_name;
  out["remainingSeconds"] = balance.remaining_seconds;
  out["remainingDays"] = balance.remaining_days;
  out["active"] = balance.active;
  return out;
}

// The array is created before the loop, so a status without balances writes [] and not null. The
// balances keep their order.
Ordered write_membership_status(const MembershipStatus& membership) {
  Ordered out = Ordered::object();
  out["activePlanId"] = membership.active_plan_id;
  out["activePlanName"] = membership.active_plan_name;
  out["membershipExpiresAt"] = optional_value(membership.membership_expires_at);
  Ordered balances = Ordered::array();
  for (const auto& balance : membership.balances) balances.push_back(write_membership_balance(balance));
  out["balances"] = std::move(balances);
  return out;
}

// Missing credits become null, not 0. The percentages are doubles, so a whole 40 is written as
// 40.0.
Ordered write_billing_quota_snapshot(const BillingQuotaSnapshot& quota) {
  Ordered out = Ordered::object();
  out["planId"] = quota.plan_id;
  out["periodStart"] = quota.period_start;
  out["periodEnd"] = quota.period_end;
  out["openingCredits"] = optional_value(quota.opening_credits);
  out["courtesyCredits"] = optional_value(quota.courtesy_credits);
  out["usedCredits"] = optional_value(quota.used_credits);
  out["reservedCredits"] = optional_value(quota.reserved_credits);
  out["remainingCredits"] = optional_value(quota.remaining_credits);
  out["courtesyUsedCredits"] = optional_value(quota.courtesy_used_credits);
  out["courtesyRemainingCredits"] = optional_value(quota.courtesy_remaining_credits);
  out["spendableCredits"] = optional_value(quota.spendable_credits);
  out["usedPercent"] = quota.used_percent;
  out["remainingPercent"] = quota.remaining_percent;
  out["exhausted"] = quota.exhausted;
  out["expiresAt"] = optional_value(quota.expires_at);
  return out;
}

Ordered write_verification_send_result(const VerificationSendResult& result) {
  Ordered out = Ordered::object();
  out["ok"] = result.ok;
  out["channel"] = result.channel;
  out["target"] = result.target;
  out["expiresIn"] = result.expires_in;
  out["resendAfterSeconds"] = result.resend_after_seconds;
  out["devCode"] = optional_value(result.dev_code);
  return out;
}

// The registration token goes out with the record; read_sms_registration_complete_request later
// expects it under the same key.
Ordered write_sms_registration_required(const SmsRegistrationRequired& registration) {
  Ordered out = Ordered::object();
  out["requiresRegistration"] = registration.requires_registration;
  out["phone"] = registration.phone;
  out["target"] = registration.target;
  out["registrationToken"] = registration.registration_token;
  out["expiresIn"] = registration.expires_in;
  return out;
}

// Sub-records that are not set become null, so even a default snapshot has all six keys.
Ordered write_auth_snapshot(const AuthSnapshot& snapshot) {
  Ordered out = Ordered::object();
  out["status"] = auth_status_text(snapshot.status);
  out["user"] = optional_value(snapshot.user, write_cloud_user);
  out["device"] = optional_value(snapshot.device, write_cloud_device);
  out["membership"] = optional_value(snapshot.membership, write_membership_status);
  out["quota"] = optional_value(snapshot.quota, write_billing_quota_snapshot);
  out["accountSyncError"] = optional_value(snapshot.account_sync_error);
  return out;
}

// The kind follows from which alternative is held, not from the snapshot's status: a default
// snapshot gives kind "authenticated" with a state whose status is "loggedOut". The second key
// differs too, state for one kind and registration for the other, so a consumer has to look at
// kind first.
Ordered write_sms_login_result(const SmsLoginResult& result) {
  Ordered out = Ordered::object();
  if (const auto* state = std::get_if<AuthSnapshot>(&result.outcome)) {
    out["kind"] = "authenticated";
    out["state"] = write_auth_snapshot(*state);
  } else {
    out["kind"] = "registrationRequired";
    out["registration"] = write_sms_registration_required(std::get<SmsRegistrationRequired>(result.outcome));
  }
  return out;
}

}  // namespace vrel::cloud
