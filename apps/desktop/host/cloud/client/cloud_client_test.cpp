/*
 * Drives a CloudClient over loopback against a scripted fake server and checks what reaches the
 * wire and which value or CloudError comes back. In a typical test the fixture starts a server and
 * a client pointed at it, the test installs an answer for a method and path, makes a blocking
 * call, then compares the result with the requests the server recorded. An answer has to be
 * installed before the call that needs it. The connect and creation tests do without the fixture.
 * Environment variables and the loopback switch belong to the whole process, so tests that set
 * them undo that before they end.
 */
#include "cloud/client/cloud_client.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <thread>

#include "testing/cloud_client_support.hpp"

namespace vrel::cloud {

struct Profile {
  std::string name;
  int age = 0;
};
// at() throws on a missing key or a value that is no object, and get_to() on a wrong type, which
// is what the mismatch test relies on. nlohmann finds this function by argument-dependent lookup,
// so it has to stay in Profile's namespace.
void from_json(const nlohmann::json& j, Profile& p) {
  j.at("name").get_to(p.name);
  j.at("age").get_to(p.age);
}
struct LoginBody {
  std::string phone;
  std::string password;
};
// ordered_json keeps phone before password. Plain json would sort the names and put password
// first, and the login test compares the body as exact text.
void to_json(nlohmann::ordered_json& j, const LoginBody& b) { j = {{"phone", b.phone}, {"password", b.password}}; }

namespace {

using namespace testing;
using nlohmann::json;
namespace script = fake_cloud::script;

// The expected texts are spelled out here, so a changed wording in the client shows up as a
// failure. They also tell phases apart: a time-out before the answer gives kTimedOut, one in the
// middle of the body gives kReadFailed.
constexpr const char* kTimedOut = "连接 Vrel Cloud 超时，请检查网络后重试。";
constexpr const char* kCannotConnect = "无法连接 Vrel Cloud，请检查网络后重试。";
constexpr const char* kTooLarge = "Vrel Cloud 响应超过安全大小限制。";
constexpr const char* kReadFailed = "读取 Vrel Cloud 响应失败，请重试。";
constexpr const char* kInvalid = "Vrel Cloud 返回了无效响应。";
constexpr const char* kMismatch = "Vrel Cloud 响应结构与客户端契约不一致。";

class CloudClientTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so the tests use cloud and client
  // without checking them again.
  void SetUp() override {
    cloud = start_fake_cloud();
    ASSERT_TRUE(cloud);
    client = client_for(cloud->base_url());
    ASSERT_TRUE(client);
  }
  // Members are destroyed in reverse order, so the fixture lets go of the client while the server
  // is still there.
  std::unique_ptr<FakeCloud> cloud;
  std::shared_ptr<CloudClient> client;
};

// The ASSERT leaves this helper, not the calling test. It is still needed, because error() may not
// be read from a result that holds a value.
void expect_error(const Result<json, CloudError>& result, const CloudError& expected) {
  ASSERT_FALSE(result.has_value()) << result->dump();
  EXPECT_EQ(result.error(), expected) << result.error().debug();
}

TEST_F(CloudClientTest, EveryRequestCarriesIdProductAgentAndOnlyTheGivenToken) {
  cloud->reply("GET", "/auth/me", Reply::json(200, {{"name", "甲"}, {"age", 3}}));
  cloud->reply("POST", "/auth/phone-password/login", Reply::json(200, {{"name", "乙"}, {"age", 4}}));

  auto me = client->get_json<Profile>("/auth/me", "tok-1");
  ASSERT_TRUE(me.has_value()) << me.error().debug();
  EXPECT_EQ(me->name, "甲");
  auto login = client->post_json<Profile>("/auth/phone-password/login", std::nullopt, LoginBody{"138", "pw"});
  ASSERT_TRUE(login.has_value()) << login.error().debug();

  auto requests = cloud->requests();
  ASSERT_EQ(requests.size(), 2u);
  const auto& get = requests[0];
  EXPECT_EQ(get.method, "GET");
  // The base URL brings the /v1 prefix; callers and installed answers name the path without it.
  EXPECT_EQ(get.target, "/v1/auth/me");
  EXPECT_EQ(get.header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(get.header("Content-Type"), std::nullopt);
  EXPECT_TRUE(get.body.empty());
  const auto& post = requests[1];
  EXPECT_EQ(post.method, "POST");
  // A call without a token sends no Authorization header at all, and the token of the call before
  // it does not linger in the shared client.
  EXPECT_EQ(post.header("Authorization"), std::nullopt);
  EXPECT_EQ(post.header("Content-Type"), "application/json");
  EXPECT_EQ(post.body, R"({"phone":"138","password":"pw"})");
  std::set<std::string> ids;
  for (const auto& r : requests) {
    // Looking up one value would not reveal a header that was sent twice, so the count is checked
    // as well.
    EXPECT_EQ(r.header_count("X-Request-Id"), 1u);
    EXPECT_TRUE(is_request_id(r.header("X-Request-Id").value_or(""))) << *r.header("X-Request-Id");
    EXPECT_EQ(r.header("X-Vrel-Product"), "vrel-office");
    EXPECT_EQ(r.header("User-Agent"), "VrelOffice/0.1.0");
    EXPECT_EQ(r.header("Expect"), std::nullopt);
    EXPECT_EQ(r.header("Cookie"), std::nullopt);
    // The set drops duplicates, so two entries after two requests mean the ids differ.
    ids.insert(*r.header("X-Request-Id"));
  }
  EXPECT_EQ(ids.size(), 2u) << "each call makes a new request id";
}

TEST_F(CloudClientTest, BadPathsAreRefusedBeforeAnythingIsSent) {
  // Covers an empty path, a missing leading slash, a double slash that URL rules read as the start
  // of a host name, and backslashes.
  for (const char* path : {"", "auth/me", "//evil.example/x", "/a\\b", "\\"}) {
    expect_error(client->get_json_value(path, "tok"), CloudError::protocol("Vrel Cloud 接口路径无效。"));
  }
  EXPECT_TRUE(cloud->requests().empty());
  // "/" alone is a path: it reaches the service (which has no route there).
  auto root = client->get_json_value("/", std::nullopt);
  ASSERT_FALSE(root.has_value());
  EXPECT_EQ(root.error().status, 404);
  EXPECT_EQ(cloud->last_request()->target, "/v1/");
}

// A 500 with plain text fails in the parser and gives a protocol error without a status. A 404
// with an empty body counts as an empty object, gets as far as the status and becomes
// cloud_http_404.
TEST_F(CloudClientTest, BodiesAreParsedBeforeTheStatusIsLookedAt) {
  struct Case {
    const char* name;
    Reply reply;
    // A row sets either value or error; the loop dereferences error whenever value is empty.
    std::optional<json> value;
    std::optional<CloudError> error;  // request id filled in below when it is the sent one
  };
  // The nesting limit is 128. Both texts close what they open, so depth alone decides that 128
  // levels parse and 129 do not.
  std::string deep_ok(128, '['), deep_bad(129, '[');
  deep_ok += std::string(128, ']');
  deep_bad += std::string(129, ']');
  const Case cases[] = {
      {"empty 200 is an empty object", Reply{200, {}, ""}, json::object(), std::nullopt},
      {"array 200", Reply::json(200, json::array({1})), json::array({1}), std::nullopt},
      {"not JSON 200", Reply::text(200, "application/json", "{oops"), std::nullopt, CloudError::protocol(kInvalid)},
      {"trailing bytes", Reply::text(200, "application/json", "{} x"), std::nullopt, CloudError::protocol(kInvalid)},
      {"bad UTF-8", Reply::text(200, "application/json", "\"\xff\""), std::nullopt, CloudError::protocol(kInvalid)},
      {"500 oops", Reply::text(500, "text/plain", "oops"), std::nullopt, CloudError::protocol(kInvalid)},
      {"502 HTML page", Reply::html_page(502), std::nullopt, CloudError::protocol(kInvalid)},
      {"128 levels", Reply::text(200, "application/json", deep_ok), json::parse(deep_ok), std::nullopt},
      {"129 levels", Reply::text(200, "application/json", deep_bad), std::nullopt, CloudError::protocol(kInvalid)},
      {"404 empty", Reply{404, {}, ""}, std::nullopt,
       CloudError{"cloud_http_404", "Vrel Cloud 请求失败。", 404, std::nullopt, false, std::nullopt}},
      {"503 documented error", Reply::error(503, "maintenance", "维护中。", "service", false), std::nullopt,
       CloudError{"maintenance", "维护中。", 503, "service", false, std::nullopt}},
      {"redirect is not followed", Reply{302, {{"Location", "http://127.0.0.1:1/v1/x"}}, ""}, std::nullopt,
       CloudError{"cloud_http_302", "Vrel Cloud 请求失败。", 302, std::nullopt, false, std::nullopt}},
  };
  for (const auto& c : cases) {
    cloud->reply("GET", "/case", c.reply);
    auto result = client->get_json_value("/case", "t");
    if (c.value) {
      ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error().debug();
      EXPECT_EQ(*result, *c.value) << c.name;
    } else {
      ASSERT_FALSE(result.has_value()) << c.name;
      CloudError expected = *c.error;
      // These answers name no request id, so the error has to carry the one the client sent. It is
      // new for each call and must be read back from the server. Errors without a status keep the
      // field empty.
      if (expected.status) expected.request_id = cloud->last_request()->header("X-Request-Id");
      EXPECT_EQ(result.error(), expected) << c.name << ": " << result.error().debug();
    }
  }
  // A silent retry would raise this count too, so the check also shows one attempt per call, even
  // for 502 and 503.
  EXPECT_EQ(cloud->requests().size(), std::size(cases)) << "the redirect target is never asked";
}

TEST_F(CloudClientTest, AnswerThatDoesNotFitTheRecordIsAMismatch) {
  // The bodies lack age, give name a number, or are no object. The empty one is read as {} and
  // then fails for its missing name, although get_json_value accepts such an answer.
  for (const char* body : {R"({"name":"甲"})", R"({"name":1,"age":2})", "[]", "null", ""}) {
    cloud->reply("GET", "/auth/me", Reply::text(200, "application/json", body));
    auto result = client->get_json<Profile>("/auth/me", "t");
    ASSERT_FALSE(result.has_value()) << body;
    EXPECT_EQ(result.error(), CloudError::protocol(kMismatch)) << body;
  }
}

TEST_F(CloudClientTest, SizeLimitIsCheckedOnTheAnnouncedAndTheReadLength) {
  const std::size_t limit = kMaxJsonResponseBytes;
  // Builds a JSON string of exactly total bytes, quotes included: a total of 10 gives 8 letters.
  // Below 2 the unsigned subtraction would wrap around.
  auto string_body = [](std::size_t total) { return "\"" + std::string(total - 2, 'x') + "\""; };

  // The limit is inclusive: a body of exactly this size passes, one byte more is refused further
  // down.
  cloud->reply("GET", "/exact", Reply::text(200, "application/json", string_body(limit)));
  EXPECT_TRUE(client->get_json_value("/exact", "t").has_value());

  // A chunked answer announces no length, so here the client can go only by the bytes it has read.
  cloud->on("GET", "/exact-chunked", script::chunked(200, "application/json", string_body(limit), 64 * 1024));
  EXPECT_TRUE(client->get_json_value("/exact-chunked", "t").has_value());

  // Announced one byte over, then no byte at all: reading would hang, so
  // a quick refusal proves the body was never read.
  cloud->on("GET", "/announced", script::stall_in_body(200, "application/json", limit + 1, ""));
  Result<json, CloudError> announced;
  auto took = time_of([&] { announced = client->get_json_value("/announced", "t"); });
  expect_error(announced, CloudError::protocol(kTooLarge));
  EXPECT_LT(took, 2s);

  cloud->on("GET", "/read", script::chunked(200, "application/json", string_body(limit + 1), 64 * 1024));
  expect_error(client->get_json_value("/read", "t"), CloudError::protocol(kTooLarge));

  // An error answer is bounded the same way.
  cloud->on("GET", "/error-read", script::chunked(500, "application/json", string_body(8 * limit), 64 * 1024));
  // The size check comes before the status: the result is the plain protocol error, with no trace
  // of the 500.
  expect_error(client->get_json_value("/error-read", "t"), CloudError::protocol(kTooLarge));
}

TEST_F(CloudClientTest, BrokenConnectionsAreNetworkErrors) {
  cloud->on("GET", "/drop", script::drop_connection());
  expect_error(client->get_json_value("/drop", "t"), CloudError::network(kCannotConnect));
  // The head promises 100 bytes and 5 arrive. The failure belongs to reading, so the cut-off JSON
  // is not reported as an invalid answer.
  cloud->on("GET", "/short", script::wrong_length(200, "application/json", 100, R"({"a":)"));
  expect_error(client->get_json_value("/short", "t"), CloudError::network(kReadFailed));
}

TEST_F(CloudClientTest, TimeOutWhileWaitingForTheAnswer) {
  client = client_for(cloud->base_url(), [](CloudClientSettings& s) { s.json_timeout = 300ms; });
  cloud->on("GET", "/slow", script::delayed(5s, Reply::json(200, json::object())));
  Result<json, CloudError> result;
  auto took = time_of([&] { result = client->get_json_value("/slow", "t"); });
  expect_error(result, CloudError::network(kTimedOut));
  // The lower bound shows that the client really waited, with 50 ms of slack under its 300 ms
  // limit. The upper one stays below the server's 5 s delay, so the answer cannot have ended the
  // call.
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, 3s);
}

TEST_F(CloudClientTest, CallersTimeOutReplacesTheDefault) {
  cloud->on("POST", "/knowledge/v1/search", script::delayed(1500ms, Reply::json(200, json::object())));
  client = client_for(cloud->base_url(), [](CloudClientSettings& s) { s.json_timeout = 300ms; });
  // The answer takes 1500 ms and the client's own limit is 300 ms, so this call can succeed only
  // if the 5 s given here replaces that limit.
  auto slow = client->post_json_with_timeout<json>("/knowledge/v1/search", "t", json{{"q", "x"}}, 5s);
  EXPECT_TRUE(slow.has_value());
  auto quick = client->post_json_with_timeout<json>("/knowledge/v1/search", "t", json{{"q", "x"}}, 200ms);
  ASSERT_FALSE(quick.has_value());
  EXPECT_EQ(quick.error(), CloudError::network(kTimedOut));
}

TEST_F(CloudClientTest, TimeOutWhileReadingTheBody) {
  client = client_for(cloud->base_url(), [](CloudClientSettings& s) { s.json_timeout = 300ms; });
  // The head and 4 of the 10 announced bytes arrive, then nothing more. The time-out therefore
  // falls into reading and is reported as kReadFailed, not kTimedOut.
  cloud->on("GET", "/stall", script::stall_in_body(200, "application/json", 10, R"({"a")"));
  expect_error(client->get_json_value("/stall", "t"), CloudError::network(kReadFailed));
}

TEST_F(CloudClientTest, TimeOutWhileSendingTheBody) {
  client = client_for(cloud->base_url(), [](CloudClientSettings& s) { s.json_timeout = 400ms; });
  // Atomic because the handler runs on another thread while this one is blocked in the call.
  std::atomic<bool> reached{false};
  // The server takes the head and then never reads: the upload stalls once
  // the socket buffers are full.
  cloud->on("POST", "/upload", [&](fake_cloud::Exchange& exchange) {
    reached = true;
    while (exchange.wait(50ms)) {
    }
  }, {.read_body = false});
  // The body must be larger than the socket buffers can take. A small one would be sent
  // completely, and the time-out would then hit the wait for the answer instead.
  const std::string big = "\"" + std::string(64 * 1024 * 1024, 'x') + "\"";
  Result<json, CloudError> result;
  auto took = time_of([&] { result = client->post_json_value("/upload", "t", big); });
  expect_error(result, CloudError::network(kTimedOut));
  // Shows that the request head arrived, so it was not connecting that timed out.
  EXPECT_TRUE(reached.load());
  // Without the time-out the stalled upload never ends; the bound leaves
  // room for writing 64 MiB out on a busy machine.
  EXPECT_LT(took, 20s);
}

TEST(CloudClientConnectTest, ConnectTimeOutOnAnAddressThatNeverAnswers) {
  SaturatedListener listener;
  if (!listener.saturated()) GTEST_SKIP() << "the kernel accepted every connection; no silent address on loopback";
  auto client = client_for(listener.base_url(), [](CloudClientSettings& s) {
    // Both limits lead to the same error text, so only the elapsed time tells them apart: about
    // 300 ms for connecting against 10 s for the whole request.
    s.connect_timeout = 300ms;
    s.json_timeout = 10s;
  });
  Result<json, CloudError> result;
  auto took = time_of([&] { result = client->get_json_value("/auth/me", "t"); });
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), CloudError::network(kTimedOut));
  EXPECT_LT(took, 3s) << "the connect time-out, not the request's, ended it";
}

// A port without a listener refuses at once, which gives the cannot-connect text, while an address
// that stays silent gives the time-out text.
TEST(CloudClientConnectTest, DeadPortCannotConnect) {
  auto client = client_for("http://127.0.0.1:" + std::to_string(dead_port()) + "/v1");
  auto result = client->get_json_value("/auth/me", "t");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), CloudError::network(kCannotConnect));
}

TEST_F(CloudClientTest, ControlBytesInHeaderValuesAreRefusedBeforeSending) {
  cloud->reply("GET", "/auth/me", Reply::json(200, json::object()));
  for (const char* token : {"tok\r\nX-Injected: 1", "tok\n", "tok\x01", "tok\x7f"}) {
    expect_error(client->get_json_value("/auth/me", token), CloudError::network(kCannotConnect));
  }
  // A path that cannot be part of a URL fails the same way, unsent.
  for (const char* path : {"/auth/me\r\nX-Injected: 1", "/auth/me\n", "/a b"}) {
    // These paths begin with a single slash and pass the path check that gives a protocol error,
    // so they fail later, when the request is built, as a network error.
    expect_error(client->get_json_value(path, "tok"), CloudError::network(kCannotConnect));
  }
  // Has to come before the next call, which does send a request.
  EXPECT_TRUE(cloud->requests().empty());
  // A tab is permitted inside a header value. The success also shows that the server had an answer
  // ready, so the refusals above were the client's own.
  EXPECT_TRUE(client->get_json_value("/auth/me", "tok\twith tab").has_value());
}

TEST_F(CloudClientTest, BodyThatCannotBeWrittenAsJsonIsNotSent) {
  // The byte 0xff is not valid UTF-8, and nlohmann's writer throws on it by default, so there is
  // no body to send.
  auto result = client->post_json<json>("/auth/refresh", std::nullopt, json{{"refreshToken", "\xff"}});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), CloudError::network(kCannotConnect));
  EXPECT_TRUE(cloud->requests().empty());
}

TEST_F(CloudClientTest, ConcurrentCallersShareTheClientAndReuseConnections) {
  cloud->on("GET", "/echo", [](fake_cloud::Exchange& exchange) {
    exchange.send(Reply::json(200, {{"id", exchange.request().header("X-Request-Id").value_or("")}}));
  });
  constexpr int kThreads = 8, kEach = 25;
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      for (int k = 0; k < kEach; ++k) {
        auto r = client->get_json_value("/echo", "t");
        // The result is tested before it is dereferenced, and rfind with position 0 asks whether
        // the id starts with the prefix.
        if (r && r->value("id", "").rfind("office_", 0) == 0) ++good;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), kThreads * kEach);
  // 8 threads make 25 calls each, 200 in total. Without reuse that would take 200 connections; two
  // per thread, 16, is the most allowed here.
  EXPECT_LE(cloud->connections_accepted(), static_cast<std::uint64_t>(2 * kThreads));
}

TEST_F(CloudClientTest, LoopbackCloudIsReachedWithoutAnyProxy) {
  cloud->reply("GET", "/auth/me", Reply::json(200, json::object()));
  // Nothing listens at the proxy address, so a call sent through it would fail and a success means
  // the client went direct.
  const std::string proxy = "http://127.0.0.1:" + std::to_string(dead_port());
  for (const char* variable : {"http_proxy", "HTTPS_PROXY", "ALL_PROXY"}) ::setenv(variable, proxy.c_str(), 1);
  auto result = client->get_json_value("/auth/me", "tok");
  for (const char* variable : {"http_proxy", "HTTPS_PROXY", "ALL_PROXY"}) ::unsetenv(variable);
  EXPECT_TRUE(result.has_value()) << result.error().debug();
}

TEST(CloudClientCreateTest, ProductionClientUsesTheBuiltInHttpsUrl) {
  ::setenv(kLoopbackBaseUrlVariable, "", 1);  // empty counts as unset
  auto client = CloudClient::create("0.1.0");
  ::unsetenv(kLoopbackBaseUrlVariable);
  ASSERT_TRUE(client.has_value());
  const auto& url = (*client)->base_url();
  EXPECT_EQ(url.rfind("https://", 0), 0u);
  // The base ends without a slash because the paths given by callers begin with one.
  EXPECT_TRUE(url.ends_with("/v1"));
  EXPECT_EQ((*client)->user_agent(), "VrelOffice/0.1.0");
}

TEST(CloudClientCreateTest, LoopbackOverrideIsAcceptedOnlyForThisMachine) {
  struct Case {
    const char* value;
    bool accepted;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080/v1", true},
      {"http://[::1]:8080/v1", true},
      {"http://localhost:9/v1/", true},
      {"http://example.com/v1", false},
      {"http://127.0.0.1.example.com/v1", false},
      {"http://user:pw@127.0.0.1/v1", false},
      {"http://localhost@evil.example/v1", false},
      {"ftp://127.0.0.1/v1", false},
      {"http://127.0.0.2/v1", false},
      {"127.0.0.1:80", false},
  };
  honour_loopback_base_url(true);
  for (const auto& c : cases) {
    ::setenv(kLoopbackBaseUrlVariable, c.value, 1);
    auto client = CloudClient::create("0.1.0");
    // EXPECT rather than ASSERT, so that a failing row does not skip the rest or the clean-up
    // after the loop. A refused value makes creation fail; it does not fall back to the built-in
    // URL.
    EXPECT_EQ(client.has_value(), c.accepted) << c.value;
    if (!client) {
      EXPECT_EQ(client.error(), CloudError::protocol("无法初始化 Vrel Cloud 网络客户端。"));
    }
  }
  honour_loopback_base_url(false);
  ::unsetenv(kLoopbackBaseUrlVariable);
}

TEST(CloudClientCreateTest, WithoutTheTestSwitchTheVariableChangesNothing) {
  const auto built_in = CloudClient::create("0.1.0");
  ASSERT_TRUE(built_in.has_value());
  // The second value is refused while the switch is on. With the switch off it neither fails
  // creation nor changes the URL.
  for (const char* value : {"http://127.0.0.1:8080/v1", "http://example.com/v1"}) {
    ::setenv(kLoopbackBaseUrlVariable, value, 1);
    auto client = CloudClient::create("0.1.0");
    ASSERT_TRUE(client.has_value()) << value;
    EXPECT_EQ((*client)->base_url(), (*built_in)->base_url()) << value;
  }
  ::unsetenv(kLoopbackBaseUrlVariable);
}

TEST(CloudClientCreateTest, VersionThatCannotBeAHeaderValueFails) {
  // The version becomes part of the User-Agent header, so a line break in it already fails
  // creation, before there is any request.
  auto client = CloudClient::create_with("0.1.0\r\nX: y", quick_settings("http://127.0.0.1:1/v1"));
  ASSERT_FALSE(client.has_value());
  EXPECT_EQ(client.error(), CloudError::protocol("无法初始化 Vrel Cloud 网络客户端。"));
}

}  // namespace
}  // namespace vrel::cloud
