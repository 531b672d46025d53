/*
 * Checks the catalogue, knowledge-base and search queries against a fake cloud, from the raw
 * answer to the JSON written for the page. The fixture starts the fake, makes a client for it and
 * lends the queries a token source whose forced refresh goes through the same fake, so refreshes
 * show up in its request log. The tables pair a scripted answer or a request with the exact text
 * expected, or with the refusal. The last test goes through the command dispatcher with a
 * signed-out manager, to see the error records as the page gets them.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "cloud/auth/auth_manager.hpp"
#include "cloud/commands/knowledge.hpp"
#include "cloud/commands/model_catalog.hpp"
#include "common/command/task_runtime.hpp"
#include "testing/auth_support.hpp"
#include "testing/cloud_client_support.hpp"
#include "testing/command_table.hpp"
#include "testing/fake_cloud/assistant_endpoints.hpp"
#include "testing/fake_page.hpp"

namespace {


using namespace std::chrono_literals;
using vrel::cloud::CloudError;
using vrel::fake_cloud::Exchange;
using vrel::fake_cloud::FakeCloud;
using vrel::fake_cloud::Reply;
using Json = nlohmann::json;
using Out = nlohmann::ordered_json;

// The message for an answer without the expected members or types. An empty body gets it too,
// while a number that the JSON parser cannot hold gets a different one.
const char* const kMismatch = "Vrel Cloud 响应结构与客户端契约不一致。";

// "token-1", and after a forced refresh the token the fake's /auth/refresh
// hands out (so the fake sees every refresh).
struct Tokens {
  std::shared_ptr<vrel::cloud::CloudClient> client;
  // When false, the source fails before it looks at a token, as for a signed-out user.
  bool signed_in = true;
  // Counts forced refreshes, so a test can tell one refresh from none or two.
  std::atomic<int> forced{0};
  std::string current = "token-1";
  // The returned function captures `this`, so it must not outlive the Tokens it came from.
  vrel::cloud::AccessTokenSource source() {
    return [this](bool force) -> vrel::Result<std::string, CloudError> {
      if (!signed_in) return vrel::unexpected(CloudError::login_required());
      if (!force) return current;
      ++forced;
      auto answer = client->post_json_value("/auth/refresh", std::nullopt, "{}");
      if (!answer) return vrel::unexpected(answer.error());
      // Keeps the new token for later unforced calls as well as returning it. An answer without
      // `accessToken` would give an empty string.
      return current = answer->value("accessToken", "");
    };
  }
};

class CloudQueries : public ::testing::Test {
 protected:
  void SetUp() override {
    cloud = vrel::cloud::testing::start_fake_cloud();
    // A fatal failure in SetUp makes gtest skip the test body, so the tests need not check `cloud`
    // again.
    ASSERT_TRUE(cloud);
    client = vrel::cloud::testing::client_for(cloud->base_url());
    tokens.client = client;
    // The token differs from the first one, so the header of a repeated request shows whether it
    // used the refreshed token.
    cloud->on("POST", "/auth/refresh", [](Exchange& e) { e.send(Reply::json(200, {{"accessToken", "token-2"}})); });
  }
  // Declared first and so destroyed last: the client and the token source go before the server
  // they talk to.
  std::unique_ptr<FakeCloud> cloud;
  std::shared_ptr<vrel::cloud::CloudClient> client;
  Tokens tokens;
};

// Holds only the members a model must have, so the page JSON shows what the optional ones default
// to. `rollout` is 4294967295, the largest value that fits 32 bits.
Json valid_model() {
  return {{"id", "m"},      {"provider", "p"},     {"displayName", "M"},    {"tier", "t"},
          {"enabled", true}, {"maintenance", false}, {"recommended", true}, {"rollout", 4294967295u}};
}
// Complete but for `acceptedMimeTypes`, which may be left out and then reads as an empty list.
Json valid_media() {
  return {{"nativeVision", true}, {"maxImages", 4}, {"maxBytesPerImage", 10}, {"maxPixels", 20}, {"supportsAnimatedImages", false}};
}
// The revision is 2^64 - 1, the largest unsigned 64-bit value. The braces around the model make
// `models` an array of one.
Json catalog_with(Json model) {
  return {{"revision", 18446744073709551615u}, {"updatedAt", "u"}, {"defaults", {{"chat", "m"}}}, {"models", {std::move(model)}}};
}

TEST_F(CloudQueries, TheCatalogueIsReadStrictlyAndWrittenInTableOrder) {
  struct Case {
    const char* name;
    std::string body;
    std::string page;  // empty: refused with the contract mismatch
  };
  // Makes one change to a model that is otherwise valid, so a refusal can come from that change
  // alone.
  auto with_model = [](auto change) {
    Json model = valid_model();
    change(model);
    return catalog_with(model).dump();
  };
  // The page form writes every member: those missing from the answer appear as null, and
  // `capabilities` as an empty list.
  const std::string minimal_model =
      R"({"id":"m","provider":"p","displayName":"M","capabilities":[],"media":null,"contextWindow":null,"defaultMaxTokens":null,"hardMaxTokens":null,"tier":"t","enabled":true,"maintenance":false,"recommended":true,"fallbackModel":null,"rollout":4294967295})";
  const std::string head = R"({"revision":18446744073709551615,"updatedAt":"u","defaults":{"chat":"m"},"models":[)";
  // Several rows sit on a boundary: 18446744073709551615 is read as a revision and one more is
  // refused, as are 3.0 and -1. The account is passed on as free JSON with its keys sorted and the
  // last duplicate kept, so `{"z":1,"b":…,"z":3}` arrives with `b` first and `z` as 3. Unknown
  // keys elsewhere are dropped.
  const Case cases[] = {
      {"minimal", catalog_with(valid_model()).dump(), head + minimal_model + R"(],"account":null})"},
      {"extra keys everywhere and account sorted with its last duplicate",
       R"({"x":1,"account":{"z":1,"b":{"y":1,"a":2},"z":3},"revision":18446744073709551615,"updatedAt":"u","defaults":{"chat":"m","x":1},)"
       R"("models":[{"rollout":4294967295,"x":1,"id":"m","provider":"p","displayName":"M","tier":"t","enabled":true,"maintenance":false,"recommended":true,)"
       R"("media":{"maxPixels":20,"x":2,"nativeVision":true,"maxImages":4,"maxBytesPerImage":10,"supportsAnimatedImages":false},"contextWindow":0}]})",
       head +
           R"({"id":"m","provider":"p","displayName":"M","capabilities":[],"media":{"nativeVision":true,"acceptedMimeTypes":[],"maxImages":4,"maxBytesPerImage":10,"maxPixels":20,"supportsAnimatedImages":false},"contextWindow":0,"defaultMaxTokens":null,"hardMaxTokens":null,"tier":"t","enabled":true,"maintenance":false,"recommended":true,"fallbackModel":null,"rollout":4294967295})"
           R"(],"account":{"b":{"a":2,"y":1},"z":3}})"},
      {"no models", R"({"revision":0,"updatedAt":"","defaults":{"chat":""},"models":[],"account":"free"})",
       R"({"revision":0,"updatedAt":"","defaults":{"chat":""},"models":[],"account":"free"})"},
      {"empty body", "", ""},
      {"revision as text", R"({"revision":"3","updatedAt":"u","defaults":{"chat":"m"},"models":[]})", ""},
      {"revision 3.0", R"({"revision":3.0,"updatedAt":"u","defaults":{"chat":"m"},"models":[]})", ""},
      {"revision -1", R"({"revision":-1,"updatedAt":"u","defaults":{"chat":"m"},"models":[]})", ""},
      {"revision 2^64", R"({"revision":18446744073709551616,"updatedAt":"u","defaults":{"chat":"m"},"models":[]})", ""},
      {"no defaults", R"({"revision":1,"updatedAt":"u","models":[]})", ""},
      {"models null", R"({"revision":1,"updatedAt":"u","defaults":{"chat":"m"},"models":null})", ""},
      {"capabilities null", with_model([](Json& m) { m["capabilities"] = nullptr; }), ""},
      {"capabilities holding a number", with_model([](Json& m) { m["capabilities"] = {"chat", 1}; }), ""},
      {"rollout 2^32", with_model([](Json& m) { m["rollout"] = 4294967296ull; }), ""},
      {"contextWindow -1", with_model([](Json& m) { m["contextWindow"] = -1; }), ""},
      {"enabled as 1", with_model([](Json& m) { m["enabled"] = 1; }), ""},
      {"tier null", with_model([](Json& m) { m["tier"] = nullptr; }), ""},
      {"Id instead of id", with_model([](Json& m) { m.erase("id"); m["Id"] = "m"; }), ""},
      {"media without maxPixels", with_model([](Json& m) { m["media"] = valid_media(); m["media"].erase("maxPixels"); }), ""},
      {"media maxImages 2^32", with_model([](Json& m) { m["media"] = valid_media(); m["media"]["maxImages"] = 4294967296ull; }), ""},
  };
  for (const auto& c : cases) {
    // Sent as raw text, because building the body as a JSON value would lose duplicate keys and
    // could not express an empty body.
    cloud->reply("GET", "/models/catalog", Reply::text(200, "application/json", c.body));
    auto catalog = vrel::cloud::fetch_model_catalog(*client, tokens.source());
    if (c.page.empty()) {
      ASSERT_FALSE(catalog) << c.name;
      EXPECT_EQ(catalog.error(), CloudError::protocol(kMismatch)) << c.name;
    } else {
      ASSERT_TRUE(catalog) << c.name << ": " << catalog.error().debug();
      // Compares the written text, since comparing parsed objects would not notice a change in
      // member order.
      EXPECT_EQ(vrel::cloud::to_page_json(*catalog).dump(), c.page) << c.name;
    }
  }
}

// An unauthorized answer earns one forced refresh and one repeat; a second 401 is final. A 503 is
// returned at once, although the next scripted answer would have succeeded.
TEST_F(CloudQueries, OneRefreshAndOneRepeatAfterAnUnauthorizedAnswerAndNoRetryOtherwise) {
  struct Case {
    const char* name;
    std::vector<Reply> answers;
    std::size_t requests;  // catalogue requests the fake sees
    int forced;
    std::optional<std::uint16_t> status;  // of the final error; none: success
  };
  const Reply ok = Reply::json(200, catalog_with(valid_model()));
  const Reply expired = Reply::error(401, "token_expired", "过期。");
  // The status is 400, so just the kind can mark this answer as unauthorized.
  const Reply kind_only = Reply::error(400, "x", "x", "unauthorized");
  const Reply busy = Reply::error(503, "busy", "忙。");
  const Case cases[] = {
      {"401 then ok", {expired, ok}, 2, 1, std::nullopt},
      {"kind unauthorized then ok", {kind_only, ok}, 2, 1, std::nullopt},
      {"401 twice", {expired, expired}, 2, 1, 401},
      {"503", {busy, ok}, 1, 0, 503},
  };
  for (const auto& c : cases) {
    // The handler stays with the fake after this iteration ends, so it shares the counter and
    // takes its own copy of the row.
    auto served = std::make_shared<std::atomic<std::size_t>>(0);
    // at() throws when more requests arrive than answers were scripted, where an index would read
    // past the end.
    cloud->on("GET", "/models/catalog", [c, served](Exchange& e) { e.send(c.answers.at((*served)++)); });
    cloud->clear_requests();
    tokens.forced = 0;
    // A refresh in an earlier row left `token-2` here, which would spoil the header checks below.
    tokens.current = "token-1";
    auto catalog = vrel::cloud::fetch_model_catalog(*client, tokens.source());
    EXPECT_EQ(served->load(), c.requests) << c.name;
    EXPECT_EQ(tokens.forced.load(), c.forced) << c.name;
    EXPECT_EQ(catalog.has_value(), !c.status) << c.name;
    if (!catalog) {
      EXPECT_EQ(catalog.error().status, c.status) << c.name;
    }
    auto requests = cloud->requests();
    if (c.forced == 1) {
      // First attempt, refresh and repeat, in this order.
      ASSERT_EQ(requests.size(), 3u) << c.name;
      EXPECT_EQ(requests[1].path, "/auth/refresh");
      EXPECT_EQ(requests[0].header("Authorization"), "Bearer token-1");
      EXPECT_EQ(requests[2].header("Authorization"), "Bearer token-2");
      // The repeat is a request of its own and gets a new id instead of reusing the first.
      EXPECT_NE(requests[0].header("X-Request-Id"), requests[2].header("X-Request-Id"));
    }
  }
  // A failing token source ends the query before anything is sent, so the log must stay empty.
  tokens.signed_in = false;
  cloud->clear_requests();
  auto signed_out = vrel::cloud::fetch_knowledge_bases(*client, tokens.source());
  ASSERT_FALSE(signed_out);
  EXPECT_EQ(signed_out.error(), CloudError::login_required());
  EXPECT_TRUE(cloud->requests().empty());
}

// Missing and null are different things here: a base without a description gets an empty one, but
// a null description is refused. The list's `syncCursor` and `message` may be null.
TEST_F(CloudQueries, TheBaseListIsPassedOnInOrderWithDefaults) {
  struct Case {
    const char* name;
    std::string body;
    std::string page;
  };
  // Leaves out `description`, `ownerLabel` and `updatedAt`; the page form below has them as two
  // empty strings and a null.
  const std::string base = R"({"id":"b","name":"N","status":"indexing","ownerType":"user","permissionRole":"viewer","revision":1,"documentCount":2,"chunkCount":3})";
  const std::string base_page =
      R"({"id":"b","name":"N","description":"","status":"indexing","ownerType":"user","ownerLabel":"","permissionRole":"viewer","revision":1,"documentCount":2,"chunkCount":3,"updatedAt":null})";
  // In the null row, substr(1) drops the opening brace of `base` so that the extra member can be
  // put in front of the others.
  const Case cases[] = {
      {"defaults", R"({"items":[)" + base + "]}", R"({"items":[)" + base_page + R"(],"syncCursor":null,"accessFingerprint":null,"message":null})"},
      {"nulls allowed", R"({"items":[],"syncCursor":null,"accessFingerprint":"f","message":null,"extra":[1]})",
       R"({"items":[],"syncCursor":null,"accessFingerprint":"f","message":null})"},
      {"no items", R"({"syncCursor":"c"})", ""},
      {"description null", R"({"items":[{"description":null,)" + base.substr(1) + "]}", ""},
      {"documentCount 2.5", R"({"items":[{"id":"b","name":"N","status":"s","ownerType":"u","permissionRole":"v","revision":1,"documentCount":2.5,"chunkCount":3}]})", ""},
  };
  for (const auto& c : cases) {
    cloud->reply("GET", "/knowledge/v1/bases", Reply::text(200, "application/json", c.body));
    auto list = vrel::cloud::fetch_knowledge_bases(*client, tokens.source());
    // An empty page text marks a row whose answer must be refused.
    if (c.page.empty()) {
      ASSERT_FALSE(list) << c.name;
      EXPECT_EQ(list.error().message, kMismatch) << c.name;
    } else {
      ASSERT_TRUE(list) << c.name << ": " << list.error().debug();
      EXPECT_EQ(vrel::cloud::to_page_json(*list).dump(), c.page) << c.name;
    }
  }
}

// Runs the rows signed in and signed out. A bad query or id list must give its own message both
// times, which shows that the check comes before the token is asked for.
TEST_F(CloudQueries, SearchChecksComeBeforeAnyTokenOrRequestAndTheBodyIsExact) {
  struct Case {
    const char* name;
    Out request;
    std::string outcome;  // the body the fake receives, or the check's message
  };
  std::string cjk2000, cjk2001;
  // 2000 characters of three bytes each make 6000 bytes, so the row passes only if the limit
  // counts characters and not bytes.
  for (int i = 0; i < 2000; ++i) cjk2000 += "查";
  cjk2001 = cjk2000 + "查";
  Out ids32 = Out::array(), ids33;
  for (int i = 0; i < 32; ++i) ids32.push_back("kb" + std::to_string(i));
  // One id more than the 32 that are accepted.
  ids33 = ids32;
  ids33.push_back("kb32");
  const std::string query_error = "知识库查询必须包含 1 到 2000 个字符。";
  const std::string ids_error = "知识库选择无效。";
  // Builds the expected body by hand, which fixes the member order and the way 0.0 is written.
  auto body = [](const std::string& query, const std::string& ids, int limit) {
    return R"({"apiVersion":"2026-07-14.v1","query":")" + query + R"(","knowledgeBaseIds":)" + ids + R"(,"limit":)" +
           std::to_string(limit) + R"(,"minScore":0.0,"searchMode":"balanced"})";
  };
  // The limit is clamped to 1 through 12 instead of refused: 0 becomes 1 and 200 becomes 12. The
  // query is trimmed before it is sent, so 1998 characters between two spaces go out without them.
  // Ids are kept as given and measured so: a space, 199 letters and a space count 201 and are
  // refused, though 199 would remain after trimming. The cut at 1998 * 3 bytes falls between two
  // characters.
  const Case cases[] = {
      {"defaults", {{"query", "维护周期"}}, body("维护周期", "[]", 6)},
      {"spaces only", {{"query", " \u3000 "}}, query_error},
      {"2000 CJK", {{"query", cjk2000}}, body(cjk2000, "[]", 6)},
      {"2001 CJK", {{"query", cjk2001}}, query_error},
      {"1998 with a space each side", {{"query", " " + cjk2000.substr(0, 1998 * 3) + " "}}, body(cjk2000.substr(0, 1998 * 3), "[]", 6)},
      {"32 ids", {{"query", "q"}, {"knowledgeBaseIds", ids32}}, body("q", ids32.dump(), 6)},
      {"33 ids", {{"query", "q"}, {"knowledgeBaseIds", ids33}}, ids_error},
      {"id with spaces kept", {{"query", "q"}, {"knowledgeBaseIds", {" kb "}}}, body("q", R"([" kb "])", 6)},
      {"blank id", {{"query", "q"}, {"knowledgeBaseIds", {"kb", "\t"}}}, ids_error},
      {"201 as given", {{"query", "q"}, {"knowledgeBaseIds", {" " + std::string(199, 'k') + " "}}}, ids_error},
      {"limit 0", {{"query", "q"}, {"limit", 0}}, body("q", "[]", 1)},
      {"limit 12", {{"query", "q"}, {"limit", 12}}, body("q", "[]", 12)},
      {"limit 200", {{"query", "q"}, {"limit", 200}}, body("q", "[]", 12)},
  };
  cloud->on("POST", "/knowledge/v1/search", [](Exchange& e) {
    e.send(Reply::json(200, {{"query", "echo"}, {"requestId", "r"}, {"degraded", false}}));
  });
  for (bool signed_in : {true, false}) {
    tokens.signed_in = signed_in;
    for (const auto& c : cases) {
      cloud->clear_requests();
      // Reading succeeds in every row; the refusals come from search_knowledge, which applies the
      // length and count rules.
      auto request = vrel::cloud::read_knowledge_search_request(c.request);
      ASSERT_TRUE(request) << c.name;
      auto response = vrel::cloud::search_knowledge(*client, tokens.source(), *request);
      // An expected body starts with a brace and a refusal message does not, so one column can
      // hold both.
      const bool refused = c.outcome.front() != '{';
      if (refused) {
        ASSERT_FALSE(response) << c.name;
        EXPECT_EQ(response.error(), CloudError::protocol(c.outcome)) << c.name;
        EXPECT_TRUE(cloud->requests().empty()) << c.name;
      } else if (!signed_in) {
        ASSERT_FALSE(response) << c.name;
        EXPECT_EQ(response.error(), CloudError::login_required()) << c.name;
        // The request passed its checks, so now the missing login stops it, still before the
        // network.
        EXPECT_TRUE(cloud->requests().empty()) << c.name;
      } else {
        ASSERT_TRUE(response) << c.name << ": " << response.error().debug();
        auto sent = cloud->last_request();
        ASSERT_TRUE(sent) << c.name;
        EXPECT_EQ(sent->body, c.outcome) << c.name;
        EXPECT_EQ(sent->header("Authorization"), "Bearer token-1");
      }
    }
  }
}

// Reading checks types and the 8-bit range of `limit`, not the business rules. A null is refused
// even for members that may be left out.
TEST_F(CloudQueries, ThePagesSearchRequestIsReadStrictly) {
  const char* refused[] = {
      R"({})",
      R"({"query":null})",
      R"({"query":"q","limit":256})",
      R"({"query":"q","limit":-1})",
      R"({"query":"q","limit":1.0})",
      R"({"query":"q","limit":null})",
      R"({"query":"q","knowledgeBaseIds":null})",
      R"({"query":"q","knowledgeBaseIds":["a",1]})",
  };
  for (const char* text : refused) EXPECT_FALSE(vrel::cloud::read_knowledge_search_request(Out::parse(text))) << text;
  auto read = vrel::cloud::read_knowledge_search_request(Out::parse(R"({"query":"q","limit":255,"extra":1})"));
  ASSERT_TRUE(read);
  // Reading keeps 255 as it is; bringing a limit down to 12 is left to the search itself.
  EXPECT_EQ(read->limit, 255);
}

TEST_F(CloudQueries, SearchHitsAreWrittenWithDefaultsAndFloatScores) {
  struct Case {
    const char* name;
    std::string body;
    std::string page;
  };
  // Stops right before the score value, and `hit_tail` goes on right after it, so a row can insert
  // the score's written form.
  const std::string hit_defaults =
      R"({"knowledgeBaseId":"kb","knowledgeBaseName":"","documentId":null,"documentName":"","versionId":null,"chunkId":null,"text":"","score":)";
  const std::string hit_tail = R"(,"sourceReference":null,"page":null,"slide":null,"sheet":null,"section":null,"citationId":""})";
  // The cloud's `results` become `items` on the page, and a missing list becomes an empty one. An
  // integer score of 1 is written as 1.0, while a null score stays null. `invalid` in the page
  // column is a marker for the row that the JSON parser itself rejects.
  const Case cases[] = {
      {"no results", R"({"query":"q","requestId":"r","degraded":true})",
       R"({"query":"q","requestId":"r","degraded":true,"warnings":[],"items":[]})"},
      {"integer score", R"({"query":"q","requestId":"r","degraded":false,"results":[{"knowledgeBaseId":"kb","score":1}]})",
       R"({"query":"q","requestId":"r","degraded":false,"warnings":[],"items":[)" + hit_defaults + "1.0" + hit_tail + "]}"},
      {"score null", R"({"query":"q","requestId":"r","degraded":false,"results":[{"knowledgeBaseId":"kb","score":null}]})",
       R"({"query":"q","requestId":"r","degraded":false,"warnings":[],"items":[)" + hit_defaults + "null" + hit_tail + "]}"},
      // The JSON reader refuses a number it cannot hold, so no score arrives as infinity.
      {"overflowing score", R"({"query":"q","requestId":"r","degraded":false,"results":[{"knowledgeBaseId":"kb","score":1e999}]})", "invalid"},
      {"no requestId", R"({"query":"q","degraded":false})", ""},
      {"score as text", R"({"query":"q","requestId":"r","degraded":false,"results":[{"knowledgeBaseId":"kb","score":"1"}]})", ""},
      {"page -1", R"({"query":"q","requestId":"r","degraded":false,"results":[{"knowledgeBaseId":"kb","page":-1}]})", ""},
  };
  for (const auto& c : cases) {
    cloud->reply("POST", "/knowledge/v1/search", Reply::text(200, "application/json", c.body));
    // Filled in directly instead of read from page JSON, so the other members keep the defaults of
    // the type.
    vrel::cloud::AiKnowledgeSearchRequest request;
    request.query = "q";
    auto response = vrel::cloud::search_knowledge(*client, tokens.source(), request);
    // Separate from the empty marker below because the message differs: the text could not be
    // parsed, as opposed to having the wrong shape.
    if (c.page == "invalid") {
      ASSERT_FALSE(response) << c.name;
      EXPECT_EQ(response.error().message, "Vrel Cloud 返回了无效响应。") << c.name;
    } else if (c.page.empty()) {
      ASSERT_FALSE(response) << c.name;
      EXPECT_EQ(response.error().message, kMismatch) << c.name;
    } else {
      ASSERT_TRUE(response) << c.name << ": " << response.error().debug();
      EXPECT_EQ(vrel::cloud::to_page_json(*response).dump(), c.page) << c.name;
    }
  }
}

// Uses the fake's ready-made assistant routes instead of scripted rows, to check that its records
// also satisfy the strict readers.
TEST_F(CloudQueries, TheFakesDocumentedRoutesReadAsTheirRecords) {
  vrel::fake_cloud::install_assistant_endpoints(*cloud);
  auto catalog = vrel::cloud::fetch_model_catalog(*client, tokens.source());
  ASSERT_TRUE(catalog) << catalog.error().debug();
  EXPECT_EQ(catalog->defaults.chat, "vrel-chat");
  auto bases = vrel::cloud::fetch_knowledge_bases(*client, tokens.source());
  ASSERT_TRUE(bases) << bases.error().debug();
  ASSERT_EQ(bases->items.size(), 2u);
  vrel::cloud::AiKnowledgeSearchRequest request;
  request.query = "维护";
  // Limits the search to one of the two listed bases, which leaves a single hit.
  request.knowledge_base_ids = {"kb_manuals"};
  auto hits = vrel::cloud::search_knowledge(*client, tokens.source(), request);
  ASSERT_TRUE(hits) << hits.error().debug();
  EXPECT_EQ(hits->results.size(), 1u);
}

// Through the command layer, signed out: the account error, and the search's
// own refusal before it.
TEST(CloudQueryCommands, SignedOutAnswersAndSearchRefusalsThroughTheCommandLayer) {
  vrel::AppHandle app;
  app.tasks = vrel::TaskRuntime::create();
  auto manager = vrel::cloud::testing::signed_out_manager();
  ASSERT_TRUE(manager);
  app.states.manage(manager);
  vrel::testing::ReplySink sink;
  // The handler runs as a task and replies later. The sink's size is noted before the call, then
  // the lambda waits for one more entry and returns the one at that position.
  auto answer = [&](std::string name, std::string body) {
    vrel::CommandCall call;
    call.name = std::move(name);
    call.body.assign(body.begin(), body.end());
    call.page = std::make_shared<vrel::testing::FakePage>();
    vrel::ReplyFn reply = sink.reply_fn("");
    const std::size_t before = sink.size();
    EXPECT_TRUE(vrel::command_dispatch(vrel::testing::application_commands(), app, call, reply));
    EXPECT_TRUE(sink.wait_for(before + 1));
    return sink.at(before).reply;
  };
  // The whole record as the page receives it. The status is 401 and the request id null, since no
  // request was made.
  const std::string login =
      R"({"code":"account_login_required","kind":"unauthorized","message":"请先登录 Vrel 账号。","requestId":null,"retryable":false,"status":401})";
  EXPECT_EQ(answer("ai_get_model_catalog", "{}").json, login);
  EXPECT_EQ(answer("ai_list_knowledge_bases", "{}").json, login);
  EXPECT_EQ(answer("ai_search_knowledge", R"({"request":{"query":"q"}})").json, login);
  // The user is signed out, yet the blank query gets its own message and not the login error: the
  // check runs before the token is asked for.
  EXPECT_EQ(answer("ai_search_knowledge", R"({"request":{"query":"  "}})").json,
            R"({"code":"cloud_protocol_error","kind":null,"message":"知识库查询必须包含 1 到 2000 个字符。","requestId":null,"retryable":false,"status":null})");
  // A limit of 256 fails while the arguments are read, so the reply is a plain string that names
  // the argument and the command, not an error record.
  auto refused = answer("ai_search_knowledge", R"({"request":{"query":"q","limit":256}})");
  EXPECT_TRUE(Json::parse(refused.json).get<std::string>().starts_with("invalid args `request` for command `ai_search_knowledge`: "));
  // Shut down while the sink, the manager and the handle still exist, since tasks may refer to
  // them.
  app.tasks->shutdown();
}

}  // namespace
