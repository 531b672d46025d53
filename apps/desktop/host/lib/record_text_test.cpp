// Every record the host writes, as the text it writes: members in their
// fixed order, every member present (null where a value is missing), compact.
// The page and the cloud service read these texts; a member moved, renamed
// or left out is a change of the contract.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cloud/ai/ai_run_registry.hpp"
#include "cloud/auth/account_records.hpp"
#include "cloud/client/cloud_error.hpp"
#include "cloud/commands/knowledge.hpp"
#include "cloud/commands/model_catalog.hpp"
#include "file_session/file_session.hpp"
#include "file_session/fonts/system_fonts.hpp"
#include "updater/app_update_state.hpp"
#include "updater/update_command_error.hpp"
#include "updater/updater.hpp"

namespace {

using namespace vrel;
using Ordered = nlohmann::ordered_json;

// One case of the comparison. The name is a bare pointer and is not copied, so it has to be a
// string literal or otherwise outlive the row; it is printed when the texts differ.
struct Row {
  const char* record;
  std::string written;
  std::string expected;
};

// Takes the JSON type as it comes, because the type settles the member order: ordered_json dumps
// members as they were inserted, plain json sorts them by key. dump() without an indent gives the
// compact form that the expected texts use.
template <class Json>
std::string text(const Json& value) {
  return value.dump();
}

// Sets every user member that the expected text shows, so none of them comes out as null. The
// values are repeated in user_text in page_records; change both together.
cloud::CloudUser full_user() {
  cloud::CloudUser user;
  user.id = "usr_1";
  user.email = "a@example.com";
  user.phone = "13800138000";
  user.display_name = "王小明";
  user.role = "member";
  user.organization_id = "org_1";
  user.plan = "pro";
  user.billing_status = "active";
  user.membership_expires_at = "2026-05-01T00:00:00Z";
  return user;
}

// The credits simply count from 1 to 8 and are not meant to add up as an account would. Since each
// value differs, two swapped members show as a wrong number in the text.
cloud::BillingQuotaSnapshot full_quota() {
  cloud::BillingQuotaSnapshot quota;
  quota.plan_id = "pro";
  quota.period_start = "2026-04-01T00:00:00Z";
  quota.period_end = "2026-05-01T00:00:00Z";
  quota.opening_credits = 1;
  quota.courtesy_credits = 2;
  quota.used_credits = 3;
  quota.reserved_credits = 4;
  quota.remaining_credits = 5;
  quota.courtesy_used_credits = 6;
  quota.courtesy_remaining_credits = 7;
  quota.spendable_credits = 8;
  quota.used_percent = 38.3;
  // Expected as 50.0, not 50: the percentages are written as floating-point numbers, which keep a
  // decimal part even when whole, while the credits above are written as integers.
  quota.remaining_percent = 50;
  quota.exhausted = false;
  quota.expires_at = "2026-06-01T00:00:00Z";
  return quota;
}

// A signed-in snapshot with user, device, membership, quota and sync error all present, so one
// text covers the nesting of every record inside it. It serves both the AuthSnapshot row and the
// signed-in SmsLoginResult row.
cloud::AuthSnapshot full_snapshot() {
  cloud::AuthSnapshot snapshot;
  snapshot.status = cloud::AuthStatus::authenticated;
  snapshot.user = full_user();
  snapshot.device = cloud::CloudDevice{"dev_1", "Vrel Office"};
  cloud::MembershipStatus membership;
  membership.active_plan_id = "pro";
  membership.active_plan_name = "专业版";
  // Left empty on purpose beside the user's own expiry date: the text must show null here and the
  // date under "user", so the two members cannot be mistaken for each other.
  membership.membership_expires_at = std::nullopt;
  // 86400 seconds are one day, which agrees with the 1 that follows, but both numbers are set by
  // hand; nothing here derives one from the other.
  membership.balances.push_back(cloud::MembershipBalance{"pro", "专业版", 86400, 1, true});
  snapshot.membership = membership;
  snapshot.quota = full_quota();
  snapshot.account_sync_error = "会员信息读取超时。";
  return snapshot;
}

// Puts the pending update into a real AppUpdateState and has the overview built from that, so the
// row covers the path from held state to text and not just the writer. An empty optional gives the
// "nothing pending" case.
std::string overview_text(std::optional<updater::AvailableUpdate> pending) {
  updater::AppUpdateState state;
  (void)state.with_pending([&](std::optional<updater::AvailableUpdate>& held) { held = std::move(pending); });
  updater::UpdateSettings settings;
  settings.feed_url = "https://downloads.example.com/downloads/vrel-office/stable/win-x64/latest.json";
  settings.public_key = "key";
  auto overview = updater::build_app_update_overview(state, settings, "0.1.0");
  // A failed build turns into a text that equals no expected JSON, so the row fails with a
  // readable difference instead of reading a result that holds no value.
  return overview ? text(*overview) : "(no overview)";
}

// One row per record the page reads, with two where a record has distinct shapes. Many records are
// filled by position in braces, so moving a member in its struct shifts the values here as well.
std::vector<Row> page_records() {
  std::vector<Row> rows;
  // Documents.
  rows.push_back({"FileSession",
                  text(file_session::to_json(file_session::FileSession{"s1", "/home/u/a.docx", "a.docx", 3, "f1", 5})),
                  R"({"sessionId":"s1","path":"/home/u/a.docx","name":"a.docx","size":3,"fingerprint":"f1","modifiedUnixMs":5})"});
  // Size, fingerprint and time differ from those of the FileSession row, so a mix-up between the
  // members of the two records would be visible.
  rows.push_back({"FileSessionSaveResult",
                  text(file_session::to_json(file_session::FileSessionSaveResult{"s1", "/home/u/a.docx", 4, "f2", 6, true})),
                  R"({"sessionId":"s1","path":"/home/u/a.docx","size":4,"fingerprint":"f2","modifiedUnixMs":6,"unchanged":true})"});
  rows.push_back({"FileSessionConflictResult",
                  text(file_session::to_json(file_session::FileSessionConflictResult{true, "f1", "f2"})),
                  R"({"conflict":true,"expectedFingerprint":"f1","actualFingerprint":"f2"})"});
  // The message is compared along with the code, so rewording an error the page shows also means
  // changing its expected text. The same holds for the update and cloud errors below.
  rows.push_back({"FileSessionError", text(file_session_error_to_json(file_session::FileSessionError::session_not_found())),
                  R"({"code":"session_not_found","message":"文件会话不存在或已经关闭。"})"});
  rows.push_back({"SystemFontFace", text(file_session::to_json(file_session::SystemFontFace{"Carlito", 700, "italic"})),
                  R"({"family":"Carlito","weight":700,"style":"italic"})"});
  // Updates.
  rows.push_back({"AppUpdateOverview, nothing pending", overview_text(std::nullopt),
                  R"({"currentVersion":"0.1.0","configured":true,"pending":null})"});
  updater::AvailableUpdate found;
  found.version = "0.2.0";
  found.current_version = "0.1.0";
  // The date travels as text: the one-digit hour must come out just as it went in, neither padded
  // nor reformatted.
  found.date = "2026-07-14 9:05:00.0 +00:00:00";
  // Missing notes must still be written, as "notes":null; leaving the member out would fail the
  // row.
  found.notes = std::nullopt;
  rows.push_back({"AppUpdateOverview with PendingAppUpdate", overview_text(found),
                  R"({"currentVersion":"0.1.0","configured":true,"pending":{"version":"0.2.0","currentVersion":"0.1.0",)"
                  R"("date":"2026-07-14 9:05:00.0 +00:00:00","notes":null}})"});
  rows.push_back({"UpdateCommandError", text(update_error_to_json(updater::UpdateCommandError::busy())),
                  R"({"code":"update_busy","message":"更新任务正在进行，请稍候。","retryable":true})"});
  // Assistant.
  rows.push_back({"AiCancelRunResponse", text(ai::to_json(ai::AiCancelRunResponse{"run_1", true})),
                  R"({"runId":"run_1","cancelled":true})"});
  rows.push_back({"CloudError", text(cloud_error_to_json(cloud::CloudError::login_required())),
                  R"({"code":"account_login_required","kind":"unauthorized","message":"请先登录 Vrel 账号。",)"
                  R"("requestId":null,"retryable":false,"status":401})"});
  // The model leaves its token limits and fallback model unset, and the text must show them as
  // null. The maintenance and recommended flags are not set either and are expected as false.
  cloud::AiModelCatalog catalog;
  catalog.revision = 7;
  catalog.updated_at = "2026-07-01T00:00:00Z";
  catalog.defaults.chat = "m1";
  cloud::AiModelDefinition model;
  model.id = "m1";
  model.provider = "p";
  model.display_name = "模型一";
  model.capabilities = {"chat", "vision"};
  model.media = cloud::AiModelMediaPolicy{true, {"image/png"}, 4, 1024, 4096, false};
  model.context_window = 128000;
  model.tier = "standard";
  model.enabled = true;
  model.rollout = 100;
  catalog.models.push_back(model);
  // The account part is plain json, which sorts its keys: "b" is given first, yet the text has
  // {"a":2,"b":1}. The fixed member order applies to the records around it, not to this part.
  catalog.account = nlohmann::json{{"b", 1}, {"a", 2}};
  rows.push_back({"AiModelCatalog", text(cloud::to_page_json(catalog)),
                  R"({"revision":7,"updatedAt":"2026-07-01T00:00:00Z","defaults":{"chat":"m1"},"models":[{"id":"m1",)"
                  R"("provider":"p","displayName":"模型一","capabilities":["chat","vision"],"media":{"nativeVision":true,)"
                  R"("acceptedMimeTypes":["image/png"],"maxImages":4,"maxBytesPerImage":1024,"maxPixels":4096,)"
                  R"("supportsAnimatedImages":false},"contextWindow":128000,"defaultMaxTokens":null,"hardMaxTokens":null,)"
                  R"("tier":"standard","enabled":true,"maintenance":false,"recommended":false,"fallbackModel":null,)"
                  R"("rollout":100}],"account":{"a":2,"b":1}})"});
  cloud::AiKnowledgeBaseList bases;
  // Empty texts and missing values are kept apart: the description and owner label stay "", while
  // the absent update time becomes null.
  bases.items.push_back(cloud::AiKnowledgeBase{"kb1", "制度", "", "ready", "team", "", "viewer", 2, 3, 4, std::nullopt});
  bases.message = "ok";
  rows.push_back({"AiKnowledgeBaseList", text(cloud::to_page_json(bases)),
                  R"({"items":[{"id":"kb1","name":"制度","description":"","status":"ready","ownerType":"team",)"
                  R"("ownerLabel":"","permissionRole":"viewer","revision":2,"documentCount":3,"chunkCount":4,)"
                  R"("updatedAt":null}],"syncCursor":null,"accessFingerprint":null,"message":"ok"})"});
  // The cloud's response is rewritten for the page here, not passed on: the hits held in results
  // appear under "items".
  cloud::CloudKnowledgeSearchResponse found_hits;
  found_hits.query = "q";
  found_hits.request_id = "r1";
  found_hits.warnings = {"w"};
  cloud::CloudKnowledgeSearchItem hit;
  hit.knowledge_base_id = "kb1";
  hit.knowledge_base_name = "制度";
  hit.document_name = "手册.docx";
  hit.text = "正文";
  // 0.5 has an exact binary form, so its text is the same short number. The members of this hit
  // that are not set, such as the document id and the slide, must each appear as null.
  hit.score = 0.5;
  hit.page = 3;
  hit.citation_id = "c1";
  found_hits.results.push_back(hit);
  rows.push_back({"AiKnowledgeSearchResponse", text(cloud::to_page_json(found_hits)),
                  R"({"query":"q","requestId":"r1","degraded":false,"warnings":["w"],"items":[{"knowledgeBaseId":"kb1",)"
                  R"("knowledgeBaseName":"制度","documentId":null,"documentName":"手册.docx","versionId":null,)"
                  R"("chunkId":null,"text":"正文","score":0.5,"sourceReference":null,"page":3,"slide":null,)"
                  R"("sheet":null,"section":null,"citationId":"c1"}]})"});
  // Account.
  rows.push_back({"AuthSnapshot, signed out", text(cloud::write_auth_snapshot(cloud::AuthSnapshot{})),
                  R"({"status":"loggedOut","user":null,"device":null,"membership":null,"quota":null,"accountSyncError":null})"});
  // Kept apart because it is spliced into snapshot_text below.
  const std::string user_text =
      R"({"id":"usr_1","email":"a@example.com","phone":"13800138000","displayName":"王小明","role":"member",)"
      R"("organizationId":"org_1","plan":"pro","billingStatus":"active","membershipExpiresAt":"2026-05-01T00:00:00Z"})";
  // Adjacent literals are joined by the compiler before + runs, so only user_text needs the
  // operator. The piece after it starts with the comma that separates "user" from "device"; losing
  // it would break the JSON.
  const std::string snapshot_text =
      R"({"status":"authenticated","user":)" + user_text +
      R"(,"device":{"id":"dev_1","deviceName":"Vrel Office"},"membership":{"activePlanId":"pro",)"
      R"("activePlanName":"专业版","membershipExpiresAt":null,"balances":[{"planId":"pro","planName":"专业版",)"
      R"("remainingSeconds":86400,"remainingDays":1,"active":true}]},"quota":{"planId":"pro",)"
      R"("periodStart":"2026-04-01T00:00:00Z","periodEnd":"2026-05-01T00:00:00Z","openingCredits":1,)"
      R"("courtesyCredits":2,"usedCredits":3,"reservedCredits":4,"remainingCredits":5,"courtesyUsedCredits":6,)"
      R"("courtesyRemainingCredits":7,"spendableCredits":8,"usedPercent":38.3,"remainingPercent":50.0,)"
      R"("exhausted":false,"expiresAt":"2026-06-01T00:00:00Z"},"accountSyncError":"会员信息读取超时。"})";
  rows.push_back({"AuthSnapshot with every nested record", text(cloud::write_auth_snapshot(full_snapshot())), snapshot_text});
  // The result holds one of two alternatives, named by "kind". A signed-in result carries its
  // snapshot under "state", and reusing snapshot_text demands that it is written there exactly as
  // it is on its own.
  rows.push_back({"SmsLoginResult, signed in",
                  text(cloud::write_sms_login_result(cloud::SmsLoginResult{full_snapshot()})),
                  R"({"kind":"authenticated","state":)" + snapshot_text + "}"});
  // The other alternative: the payload now sits under "registration" and there is no "state"
  // member at all, not even as null.
  rows.push_back({"SmsLoginResult, registration",
                  text(cloud::write_sms_login_result(
                      cloud::SmsLoginResult{cloud::SmsRegistrationRequired{true, "13900139000", "139****9000", "reg_1", 600}})),
                  R"({"kind":"registrationRequired","registration":{"requiresRegistration":true,"phone":"13900139000",)"
                  R"("target":"139****9000","registrationToken":"reg_1","expiresIn":600}})"});
  // With no development code the member remains in the text as null.
  rows.push_back({"VerificationSendResult",
                  text(cloud::write_verification_send_result(
                      cloud::VerificationSendResult{true, "sms", "138****8000", 300, 60, std::nullopt})),
                  R"({"ok":true,"channel":"sms","target":"138****8000","expiresIn":300,"resendAfterSeconds":60,)"
                  R"("devCode":null})"});
  return rows;
}

// Request bodies are converted explicitly to Ordered before the dump. Through plain json the keys
// would be sorted, and the password login would begin with "appVersion" instead of "phone".
std::vector<Row> cloud_bodies() {
  std::vector<Row> rows;
  rows.push_back({"CloudSmsCodeSendRequest", text(Ordered(cloud::CloudSmsCodeSendRequest{"13800138000"})),
                  R"({"phone":"13800138000"})"});
  rows.push_back({"CloudPasswordLoginRequest",
                  text(Ordered(cloud::CloudPasswordLoginRequest{"13800138000", "pw", "Vrel Office", "windows", "0.1.0"})),
                  R"({"phone":"13800138000","password":"pw","deviceName":"Vrel Office","platform":"windows",)"
                  R"("appVersion":"0.1.0"})"});
  rows.push_back({"CloudSmsLoginRequest",
                  text(Ordered(cloud::CloudSmsLoginRequest{"13800138000", "123456", "Vrel Office", "windows", "0.1.0"})),
                  R"({"phone":"13800138000","code":"123456","deviceName":"Vrel Office","platform":"windows",)"
                  R"("appVersion":"0.1.0"})"});
  // The two passwords differ so that a swap would show. It also pins that writing the body does
  // not compare them: both go out as given.
  rows.push_back({"CloudSmsRegistrationRequest",
                  text(Ordered(cloud::CloudSmsRegistrationRequest{"13800138000", "reg_1", "pw1", "pw2", "Vrel Office",
                                                                  "windows", "0.1.0"})),
                  R"({"phone":"13800138000","registrationToken":"reg_1","password":"pw1","confirmPassword":"pw2",)"
                  R"("deviceName":"Vrel Office","platform":"windows","appVersion":"0.1.0"})"});
  rows.push_back({"CloudTokenRefreshRequest", text(Ordered(cloud::CloudTokenRefreshRequest{"rt"})),
                  R"({"refreshToken":"rt"})"});
  // The spaces around the second id are kept, so writing the body trims nothing. The API version,
  // minimum score and search mode are not passed here, yet the body must carry them.
  rows.push_back({"CloudKnowledgeSearchRequest",
                  text(Ordered(cloud::CloudKnowledgeSearchRequest{"q", {"kb1", " kb2 "}, 6})),
                  R"({"apiVersion":"2026-07-14.v1","query":"q","knowledgeBaseIds":["kb1"," kb2 "],"limit":6,)"
                  R"("minScore":0.0,"searchMode":"balanced"})"});
  return rows;
}

// Compares the texts themselves and not parsed JSON, where a plain json comparison would ignore
// member order. EXPECT_EQ lets the loop go on after a mismatch, so one run reports every record
// that differs, each by its name.
TEST(RecordText, EveryRecordForThePageIsWrittenWithItsMembersInOrder) {
  for (const Row& row : page_records()) EXPECT_EQ(row.written, row.expected) << row.record;
}

// Kept as a test of its own, so a failure tells at once whether the contract with the cloud or the
// one with the page has changed.
TEST(RecordText, EveryBodyForTheCloudIsWrittenWithItsMembersInOrder) {
  for (const Row& row : cloud_bodies()) EXPECT_EQ(row.written, row.expected) << row.record;
}

}  // namespace
