/*
 * Runs post_event_stream and the streams it returns against a scripted HTTP server. SetUp starts
 * the server and points a client at it; a test then installs a handler for kPath, opens a stream
 * and pulls chunks until a kind other than data appears. The handler has to be in place before the
 * call, since it decides the answer. The tests follow a call in order: headers sent, calls refused
 * before sending, answers rejected by their head, then the ways a body can end, including
 * time-outs, drops and interrupts from other threads.
 */
#include <gtest/gtest.h>

#include <thread>

#include "testing/cloud_client_support.hpp"
#include "cloud/client/cloud_client.hpp"

namespace vrel::cloud {
namespace {

using namespace testing;
using nlohmann::json;
namespace script = fake_cloud::script;

// Relative to the base URL, which itself ends in /v1, so the server sees
// "/v1/openai/v1/chat/completions".
constexpr const char* kPath = "/openai/v1/chat/completions";
constexpr const char* kNotAStream = "Vrel Cloud 未返回有效的流式响应。";
constexpr const char* kBadMetadata = "Vrel Cloud 流式请求包含不受支持的元数据。";
constexpr const char* kCannotConnect = "无法连接 Vrel Cloud，请检查网络后重试。";

// gtest builds a new fixture for each test, so recorded requests and closed-connection counts
// start from nothing.
class EventStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cloud = start_fake_cloud();
    ASSERT_TRUE(cloud);
    client = client_for(cloud->base_url());
  }
  Result<std::unique_ptr<EventStream>, CloudError> post(const CallMetadata& metadata = {},
                                                        std::string_view token = "tok") {
    return client->post_event_stream(kPath, token, json{{"model", "m"}, {"stream", true}}, metadata);
  }
  // Returns the bytes read so far even when the stream broke, so a caller that cares how it ended
  // must pass `last`.
  static std::string read_all(EventStream& stream, int* chunks = nullptr, StreamChunk::Kind* last = nullptr) {
    std::string all;
    while (true) {
      auto chunk = stream.next_chunk();
      if (chunk.kind != StreamChunk::Kind::data) {
        if (last != nullptr) *last = chunk.kind;
        return all;
      }
      EXPECT_FALSE(chunk.bytes.empty());
      all += chunk.bytes;
      if (chunks != nullptr) ++*chunks;
    }
  }
  // Declared before the client, so that on teardown the fixture lets go of its client first and
  // the server goes last.
  std::unique_ptr<FakeCloud> cloud;
  std::shared_ptr<CloudClient> client;
};

// The match is on the whole name: a space at either end, one letter more or a bare prefix is
// refused. Also refused are authorization and x-request-id, which the client sets itself, so
// metadata cannot supply a second value for them.
TEST(CallHeaderTest, AllowlistIgnoresAsciiCaseAndNothingElse) {
  const std::pair<const char*, bool> cases[] = {
      {"x-vrel-run-id", true},          {"x-vrel-call-role", true},      {"x-vrel-message-id", true},
      {"x-vrel-root-run-id", true},     {"x-vrel-call-purpose", true},   {"x-vrel-conversation-id", true},
      {"X-Vrel-Run-Id", true},          {"X-VREL-CONVERSATION-ID", true}, {"x-vrel-run-id ", false},
      {" x-vrel-run-id", false},        {"x-vrel-run-idx", false},        {"", false},
      {"authorization", false},         {"x-request-id", false},          {"x-vrel-run", false},
  };
  for (const auto& [name, allowed] : cases) EXPECT_EQ(is_allowed_call_header(name), allowed) << '"' << name << '"';
}

TEST_F(EventStreamTest, SendsFixedHeadersThenMetadataInOrder) {
  cloud->on("POST", kPath, script::event_stream({"data: [DONE]\n\n"}));
  // Mixed spelling and an empty value are deliberate: names must reach the server as the caller
  // wrote them, and an empty value must be sent instead of dropped.
  auto stream = post({{"X-Vrel-Run-Id", "run_1"}, {"x-vrel-call-role", "main"}, {"x-vrel-message-id", ""}});
  ASSERT_TRUE(stream.has_value()) << stream.error().debug();
  EXPECT_EQ(read_all(**stream), "data: [DONE]\n\n");
  const auto request = *cloud->last_request();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/v1/openai/v1/chat/completions");
  EXPECT_EQ(request.header("Accept"), "text/event-stream");
  EXPECT_EQ(request.header("Authorization"), "Bearer tok");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_EQ(request.header("X-Vrel-Product"), "vrel-office");
  EXPECT_EQ(request.header("User-Agent"), "VrelOffice/0.1.0");
  EXPECT_EQ(request.header("X-Request-Id"), (*stream)->request_id());
  EXPECT_TRUE(is_request_id((*stream)->request_id()));
  EXPECT_EQ(request.json(), (json{{"model", "m"}, {"stream", true}}));
  std::vector<std::string> metadata;
  for (const auto& [name, value] : request.headers) {
    // Both spellings of the prefix are accepted because the names keep the caller's case.
    // X-Vrel-Product has the same prefix but is one of the fixed headers, so it is left out of the
    // list.
    if (name.size() > 7 && (name.rfind("x-vrel-", 0) == 0 || name.rfind("X-Vrel-", 0) == 0) && name != "X-Vrel-Product") {
      metadata.push_back(name + "=" + value);
    }
  }
  EXPECT_EQ(metadata, (std::vector<std::string>{"X-Vrel-Run-Id=run_1", "x-vrel-call-role=main", "x-vrel-message-id="}));
}

TEST_F(EventStreamTest, EmptyMetadataSendsOnlyTheFixedHeaders) {
  cloud->on("POST", kPath, script::event_stream({"data: [DONE]\n\n"}));
  // The returned stream is a temporary, dropped unread at the end of this statement; only the
  // recorded request matters here.
  ASSERT_TRUE(post({}).has_value());
  const auto request = *cloud->last_request();
  for (const auto& entry : request.headers) {
    // The prefix is compared in lower case, so the fixed X-Vrel-Product header does not trip the
    // check.
    EXPECT_FALSE(entry.first.rfind("x-vrel-", 0) == 0) << entry.first;
  }
}

// Two kinds of refusal are told apart. A name outside the allowlist gives a protocol error about
// metadata, while a CR or LF in a value or in the token gives the same network error as a failed
// connection. Such a line break would otherwise end the header and start a new one.
TEST_F(EventStreamTest, RefusedMetadataOrUnsafeValuesSendNothing) {
  cloud->on("POST", kPath, script::event_stream({"data: [DONE]\n\n"}));
  struct Case {
    CallMetadata metadata;
    std::string token;
    CloudError expected;
  };
  const Case cases[] = {
      {{{"x-vrel-run-id", "r"}, {"x-other", "v"}, {"bad name\r\n", "v"}}, "tok", CloudError::protocol(kBadMetadata)},
      {{{"x-vrel-run-id ", "r"}}, "tok", CloudError::protocol(kBadMetadata)},
      {{{"", "r"}}, "tok", CloudError::protocol(kBadMetadata)},
      // A refused name wins over an unsafe value before it.
      {{{"x-vrel-run-id", "r\r\nX-Injected: 1"}, {"x-nope", "v"}}, "tok", CloudError::protocol(kBadMetadata)},
      {{{"x-vrel-run-id", "r\r\nX-Injected: 1"}}, "tok", CloudError::network(kCannotConnect)},
      {{{"x-vrel-run-id", "r\n"}}, "tok", CloudError::network(kCannotConnect)},
      {{}, "tok\r\nX-Injected: 1", CloudError::network(kCannotConnect)},
  };
  for (const auto& c : cases) {
    auto result = post(c.metadata, c.token);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.expected) << result.error().debug();
  }
  // Checked after all rows: an error alone would not prove that the request was held back.
  EXPECT_TRUE(cloud->requests().empty());
  auto bad_path = client->post_event_stream("//x", "tok", json::object(), {});
  ASSERT_FALSE(bad_path.has_value());
  EXPECT_EQ(bad_path.error(), CloudError::protocol("Vrel Cloud 接口路径无效。"));
}

// The media type is compared without regard to case and parameters may follow it, but the value as
// a whole must be clean text: a non-ASCII byte in a parameter or a trailing control character is
// refused, while a tab after the semicolon is fine.
TEST_F(EventStreamTest, ContentTypeMustBeAnEventStream) {
  // nullopt leaves the header out, while "" sends it with an empty value; both must be refused.
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {"text/event-stream", true},
      {"text/event-stream; charset=utf-8", true},
      {"TEXT/EVENT-STREAM", true},
      {"Text/Event-Stream;\tcharset=UTF-8", true},
      {"text/plain", false},
      {"application/json", false},
      {"text/event-strea", false},
      {"", false},
      {std::nullopt, false},
      {"text/event-stream; name=\xc3\xa9", false},
      {"text/event-stream\x01", false},
  };
  for (const auto& [type, accepted] : cases) {
    // The type is captured by value because the server keeps the handler after this round, until
    // the next one replaces it.
    cloud->on("POST", kPath, [type](fake_cloud::Exchange& exchange) {
      fake_cloud::Headers headers;
      if (type) headers.emplace_back("Content-Type", *type);
      exchange.send_head(200, headers, std::nullopt);
      exchange.write_chunk("data: x\n\n");
      exchange.end_chunks();
    });
    auto result = post();
    EXPECT_EQ(result.has_value(), accepted) << type.value_or("(missing)");
    if (!result) {
      EXPECT_EQ(result.error(), CloudError::protocol(kNotAStream)) << type.value_or("(missing)");
    }
  }
}

// An answer with an error status is read to its end inside the call, so the caller gets a
// CloudError and never a stream. If the body cannot be read properly, that failure is reported in
// place of the status: too large gives a protocol error, cut short a network error.
TEST_F(EventStreamTest, ErrorAnswersAreReadWithinTheirLimit) {
  struct Case {
    const char* name;
    fake_cloud::Handler handler;
    CloudError expected;  // request id: the sent one when status is set
  };
  const std::string big(2 * kMaxJsonResponseBytes, 'x');
  // The size limit is tested in two ways. The 429 row announces twice the limit and then stalls,
  // so it must be refused from the announced length; the 500 row really sends that much, in
  // pieces. The HTML page is not JSON, so only the sentence for its status remains.
  const Case cases[] = {
      {"401 empty", script::chunked(401, "application/json", "", 1),
       {"cloud_http_401", "登录状态无效，请重新登录。", 401, std::nullopt, false, std::nullopt}},
      {"502 HTML", [](fake_cloud::Exchange& e) { e.send(fake_cloud::Reply::html_page(502)); },
       {"cloud_http_502", "Vrel Cloud 暂时无法处理请求。", 502, std::nullopt, true, std::nullopt}},
      {"documented error", [](fake_cloud::Exchange& e) {
         e.send(fake_cloud::Reply::error(401, "token_expired", "登录已过期。", "unauthorized"));
       },
       {"token_expired", "登录已过期。", 401, "unauthorized", false, std::nullopt}},
      {"429 announcing 2 MiB", script::stall_in_body(429, "application/json", 2 * kMaxJsonResponseBytes, ""),
       CloudError::protocol("Vrel Cloud 错误响应超过安全大小限制。")},
      {"500 sending 2 MiB", script::chunked(500, "text/plain", big, 64 * 1024),
       CloudError::protocol("Vrel Cloud 错误响应超过安全大小限制。")},
      {"503 cut short", script::wrong_length(503, "application/json", 100, "{"),
       CloudError::network("读取 Vrel Cloud 错误响应失败，请重试。")},
  };
  for (const auto& c : cases) {
    cloud->on("POST", kPath, c.handler);
    Result<std::unique_ptr<EventStream>, CloudError> result;
    auto took = time_of([&] { result = post(); });
    ASSERT_FALSE(result.has_value()) << c.name;
    CloudError expected = c.expected;
    // The id differs from call to call, so it is taken from the request the server recorded. Rows
    // without a status expect no request id and stay as written.
    if (expected.status) expected.request_id = cloud->last_request()->header("X-Request-Id");
    EXPECT_EQ(result.error(), expected) << c.name << ": " << result.error().debug();
    // The stalled 429 body never completes, so a client that waited for it would exceed this
    // bound.
    EXPECT_LT(took, 2s) << c.name;
  }
}

TEST_F(EventStreamTest, BytesArrivingOneAtATimeAreHandedOnAsTheyCome) {
  const std::string body = "data: {\"a\":1}\n\ndata: {\"b\":2}\r\n\r\ndata: [DONE]\n\n";
  // Each byte becomes a separate write, one millisecond apart, so delimiters arrive in pieces too.
  std::vector<std::string> single_bytes;
  for (char c : body) single_bytes.emplace_back(1, c);
  cloud->on("POST", kPath, script::event_stream(single_bytes, 1ms));
  auto stream = post();
  ASSERT_TRUE(stream.has_value());
  int chunks = 0;
  StreamChunk::Kind last{};
  EventFrameBuffer frames;
  std::vector<std::string> cut;
  std::string all;
  while (true) {
    auto chunk = (*stream)->next_chunk();
    if (chunk.kind != StreamChunk::Kind::data) {
      last = chunk.kind;
      break;
    }
    ++chunks;
    all += chunk.bytes;
    ASSERT_EQ(frames.push(chunk.bytes), EventFrameBuffer::PushResult::ok);
    while (auto frame = frames.next_frame()) cut.push_back(*frame);
  }
  EXPECT_EQ(all, body);
  EXPECT_EQ(last, StreamChunk::Kind::end);
  // The body has 46 bytes, so more than 23 chunks are required. One chunk per byte is not
  // demanded, since several bytes may have arrived by the time of a pull.
  EXPECT_GT(chunks, static_cast<int>(body.size()) / 2) << "bytes were held back instead of handed on";
  EXPECT_EQ(cut, (std::vector<std::string>{"data: {\"a\":1}", "data: {\"b\":2}", "data: [DONE]"}));
  EXPECT_EQ((*stream)->next_chunk().kind, StreamChunk::Kind::end) << "the end repeats";
}

// A stream dropped before its end cannot give its connection back for reuse, because unread body
// bytes would still be coming. Closing it is also how the server learns to stop.
TEST_F(EventStreamTest, DroppingAStreamClosesItsConnection) {
  // Shared with the handler, which the server still holds after this test's locals are gone.
  auto gone = std::make_shared<std::atomic<bool>>(false);
  cloud->on("POST", kPath, script::endless_stream("data: {}\n\n", 10ms, gone));
  {
    auto stream = post();
    ASSERT_TRUE(stream.has_value());
    auto chunk = (*stream)->next_chunk();
    EXPECT_EQ(chunk.kind, StreamChunk::Kind::data);
  }
  EXPECT_TRUE(FakeCloud::wait_until([&] { return gone->load(); }, 3s)) << "the server still streams";
  // Waits for the close, because the server notices it some time after the stream was destroyed.
  EXPECT_TRUE(FakeCloud::wait_until([&] { return cloud->connections_closed() == 1; }, 3s));
}

// Chunks keep coming every 20 ms, so a time-out that restarted with each chunk would never run
// out. The 400 ms must count for the whole stream, and the reader sees `failed`, not `end`.
TEST_F(EventStreamTest, StreamTimeOutCoversTheWholeBody) {
  client = client_for(cloud->base_url(), [](CloudClientSettings& s) { s.stream_timeout = 400ms; });
  cloud->on("POST", kPath, script::endless_stream("data: {}\n\n", 20ms));
  auto stream = post();
  ASSERT_TRUE(stream.has_value());
  StreamChunk::Kind last{};
  auto took = time_of([&] { read_all(**stream, nullptr, &last); });
  EXPECT_EQ(last, StreamChunk::Kind::failed);
  EXPECT_LT(took, 3s);
}

// Failures before the head come back from the call itself, with no stream to read. A server that
// is too slow (5 s against 300 ms) and a port that nobody answers must give different sentences.
TEST_F(EventStreamTest, TimeOutBeforeTheHeadAndDeadPort) {
  client = client_for(cloud->base_url(), [](CloudClientSettings& s) { s.stream_timeout = 300ms; });
  cloud->on("POST", kPath, script::delayed(5s, fake_cloud::Reply::text(200, "text/event-stream", "")));
  auto slow = post();
  ASSERT_FALSE(slow.has_value());
  EXPECT_EQ(slow.error(), CloudError::network("连接 Vrel Cloud 超时，请检查网络后重试。"));

  client = client_for("http://127.0.0.1:" + std::to_string(dead_port()) + "/v1");
  auto dead = post();
  ASSERT_FALSE(dead.has_value());
  EXPECT_EQ(dead.error(), CloudError::network(kCannotConnect));
}

TEST_F(EventStreamTest, BrokenStreamFailsAfterItsBytes) {
  cloud->on("POST", kPath, [](fake_cloud::Exchange& exchange) {
    exchange.send_head(200, {{"Content-Type", "text/event-stream"}}, std::nullopt);
    exchange.write_chunk("data: 1\n\n");
    exchange.wait(20ms);
    // Closing without end_chunks leaves the chunked body unfinished, which is what separates
    // `failed` from a normal `end`. The bytes sent earlier must still be delivered first.
    exchange.close();
  });
  auto stream = post();
  ASSERT_TRUE(stream.has_value());
  StreamChunk::Kind last{};
  EXPECT_EQ(read_all(**stream, nullptr, &last), "data: 1\n\n");
  EXPECT_EQ(last, StreamChunk::Kind::failed);
}

TEST_F(EventStreamTest, InterruptWakesAWaitingReader) {
  // Announces 1000 bytes but sends only 9, so after the first chunk the reader blocks with the
  // connection still open.
  cloud->on("POST", kPath, script::stall_in_body(200, "text/event-stream", 1000, "data: 1\n\n"));
  auto stream = post();
  ASSERT_TRUE(stream.has_value());
  EXPECT_EQ((*stream)->next_chunk().kind, StreamChunk::Kind::data);
  // The thread uses the stream by reference, so it has to be joined before the stream goes away.
  // Its sleep gives the reader time to be waiting already when the interrupt comes.
  std::thread canceller([&] {
    std::this_thread::sleep_for(100ms);
    (*stream)->interrupt();
  });
  StreamChunk chunk;
  auto took = time_of([&] { chunk = (*stream)->next_chunk(); });
  canceller.join();
  EXPECT_EQ(chunk.kind, StreamChunk::Kind::interrupted);
  // The canceller's 100 ms sleep is part of the measured time, which leaves 800 ms for the wake-up
  // itself.
  EXPECT_LT(took, 900ms) << "the reader waited for its own poll time-out";
  EXPECT_EQ((*stream)->next_chunk().kind, StreamChunk::Kind::interrupted);
}

// An abandoned call ends at once whatever the server is about to do: raised
// before it starts, while the head is held back, or while the body is read.
TEST_F(EventStreamTest, AnAbortEndsTheCallAtEveryStage) {
  // The time-out is far above every bound below, so a quick end can only come from the abort.
  client = client_for(cloud->base_url(), [](CloudClientSettings& s) { s.stream_timeout = 60s; });
  cloud->on("POST", kPath, script::delayed(30s, fake_cloud::Reply::text(200, "text/event-stream", "data: 1\n\n")));
  {
    auto early = std::make_shared<StreamAbort>();
    // Raised with no call attached yet: the flag has to be remembered and noticed when the call
    // starts.
    early->raise();
    std::optional<Result<std::unique_ptr<EventStream>, CloudError>> result;
    EXPECT_LT(time_of([&] { result = client->post_event_stream_text(kPath, "tok", "{}", {}, early); }), 900ms);
    ASSERT_FALSE(result->has_value());
  }
  {
    auto abort = std::make_shared<StreamAbort>();
    // Both counts are taken before the call, so the waits below react to this call and not to the
    // one before it.
    const std::size_t before = cloud->requests().size();
    const std::uint64_t closed_before = cloud->connections_closed();
    // Waiting for the recorded request makes sure that the raise falls in the stage under test,
    // after sending and before the head.
    std::thread canceller([&] {
      // The request is with the server, which holds its head back.
      FakeCloud::wait_until([&] { return cloud->requests().size() > before; }, 5s);
      std::this_thread::sleep_for(100ms);
      abort->raise();
    });
    std::optional<Result<std::unique_ptr<EventStream>, CloudError>> result;
    auto took = time_of([&] { result = client->post_event_stream_text(kPath, "tok", "{}", {}, abort); });
    canceller.join();
    ASSERT_FALSE(result->has_value());
    EXPECT_LT(took, 5s) << "the call waited for the held-back head";
    // An abandoned request leaves its answer outstanding, so the connection must be closed and not
    // kept for the next call.
    EXPECT_TRUE(FakeCloud::wait_until([&] { return cloud->connections_closed() > closed_before; }, 3s))
        << "the abandoned connection is still open";
  }
  cloud->on("POST", kPath, script::stall_in_body(200, "text/event-stream", 1000, "data: 1\n\n"));
  // A new abort object for each stage, since StreamAbort has no way to lower its flag again. The
  // one given to the call keeps working after the head has arrived and shows up in next_chunk as
  // `interrupted`.
  auto abort = std::make_shared<StreamAbort>();
  auto stream = client->post_event_stream_text(kPath, "tok", "{}", {}, abort);
  ASSERT_TRUE(stream.has_value());
  EXPECT_EQ((*stream)->next_chunk().kind, StreamChunk::Kind::data);
  std::thread canceller([&] {
    std::this_thread::sleep_for(100ms);
    abort->raise();
  });
  StreamChunk chunk;
  auto took = time_of([&] { chunk = (*stream)->next_chunk(); });
  canceller.join();
  EXPECT_EQ(chunk.kind, StreamChunk::Kind::interrupted);
  EXPECT_LT(took, 900ms);
}

// Six threads share one client, each with its own stream. A mix-up between calls would show as a
// wrong body.
TEST_F(EventStreamTest, SeveralStreamsAtOnce) {
  cloud->on("POST", kPath, script::event_stream({"data: a\n\n", "data: b\n\n", "data: [DONE]\n\n"}, 5ms));
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&] {
      auto stream = post();
      // A call that fails to open or a body that differs just leaves the counter lower, so the
      // single comparison after the joins covers all threads.
      if (stream && read_all(**stream) == "data: a\n\ndata: b\n\ndata: [DONE]\n\n") ++good;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 6);
}

}  // namespace
}  // namespace vrel::cloud
