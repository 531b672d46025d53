/*
 * Checks the text forms of CloudError: the JSON text, the display text and the debug text. Errors
 * come from the factories or are filled in field by field, and apart from the invalid byte case
 * the output is compared as a whole string, so a change in order or spacing fails.
 */
#include "cloud/client/cloud_error.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>

namespace vrel::cloud {
namespace {

struct Case {
  const char* name;
  CloudError error;
  const char* json_text;
};

TEST(CloudErrorTest, JsonTextHasSixMembersInOrderWithNulls) {
  const Case cases[] = {
      {"network", CloudError::network("x"),
       R"({"code":"cloud_network_error","message":"x","status":null,"kind":null,"retryable":true,"requestId":null})"},
      {"protocol", CloudError::protocol("y"),
       R"({"code":"cloud_protocol_error","message":"y","status":null,"kind":null,"retryable":false,"requestId":null})"},
      {"credential store", CloudError::credential_store("z"),
       R"({"code":"credential_store_error","message":"z","status":null,"kind":null,"retryable":false,"requestId":null})"},
      {"login required", CloudError::login_required(),
       R"({"code":"account_login_required","message":"请先登录 Vrel 账号。","status":401,"kind":"unauthorized","retryable":false,"requestId":null})"},
      {"from a response", CloudError{"quota", "额度不足。", 429, "billing", true, "req-1"},
       R"({"code":"quota","message":"额度不足。","status":429,"kind":"billing","retryable":true,"requestId":"req-1"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.to_json_text(), c.json_text) << c.name;
  }
}

TEST(CloudErrorTest, JsonTextSurvivesBytesThatAreNotUtf8) {
  auto text = CloudError::network("bad \xff byte").to_json_text();
  // With exceptions turned off, a failed parse gives a discarded value, which the next check can
  // report.
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  ASSERT_FALSE(parsed.is_discarded());
  EXPECT_EQ(parsed["code"], "cloud_network_error");
}

TEST(CloudErrorTest, DisplayIsTheMessageAlone) {
  // The empty and the padded message show that nothing is filled in or trimmed.
  for (const std::string message : {"", "无法连接 Vrel Cloud，请检查网络后重试。", " spaced "}) {
    auto error = CloudError::network(message);
    std::ostringstream out;
    out << error;
    EXPECT_EQ(out.str(), message);
    EXPECT_EQ(error.display(), message);
  }
}

TEST(CloudErrorTest, DebugNamesEveryFieldInDeclarationOrder) {
  // Mixes present and absent fields: texts are quoted, the number and null are bare. The last
  // field is request_id here but requestId in the JSON forms.
  CloudError error{"c", "m", 503, std::nullopt, true, "r"};
  EXPECT_EQ(error.debug(),
            R"(CloudError { code: "c", message: "m", status: 503, kind: null, retryable: true, request_id: "r" })");
}

}  // namespace
}  // namespace vrel::cloud
