/*
 * Runs whole chat streams against a fake cloud and checks the page's events, the requests that
 * reached the server and the run's registry entry. A test scripts the answer, starts a run and
 * waits, because the stream is read on a task of its own. The run sends its last event before its
 * entry leaves the registry, so the end of the log does not yet mean that the id is free. Scripts
 * that hold the body open show that the client, not the server, ended the run.
 */
#include "cloud/ai/ai_stream_task.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "testing/ai_support.hpp"
#include "testing/cloud_client_support.hpp"
#include "testing/fake_cloud/assistant_endpoints.hpp"
#include "common/command/task_runtime.hpp"

namespace {

using namespace std::chrono_literals;
using vrel::ai::AiRunRegistry;
using vrel::ai::AiStreamServices;
using vrel::ai::testing::CountingTokens;
using vrel::ai::testing::EventLog;
using vrel::fake_cloud::chat_text_frame;
using vrel::fake_cloud::Exchange;
using vrel::fake_cloud::FakeCloud;
using vrel::fake_cloud::kDoneFrame;
using vrel::fake_cloud::Reply;
using vrel::fake_cloud::sse_frame;
using vrel::fake_cloud::StreamScript;
using Ending = StreamScript::Ending;

const std::string kStarted = R"({"type":"started","runId":"run_1"})";
const std::string kDone = R"({"type":"done","runId":"run_1","usage":null})";
const std::string kCancelled = R"({"type":"cancelled","runId":"run_1"})";
std::string delta(const std::string& text) { return R"({"type":"delta","runId":"run_1","text":")" + text + R"("})"; }
// For errors raised on this side, which carry no HTTP status, kind or request id.
std::string error_of(const char* code, const char* message, bool retryable) {
  return std::string(R"({"type":"error","runId":"run_1","error":{"code":")") + code + R"(","message":")" + message +
         R"(","status":null,"kind":null,"retryable":)" + (retryable ? "true" : "false") + R"(,"requestId":null}})";
}

class StreamTask : public ::testing::Test {
 protected:
  void SetUp() override {
    cloud = vrel::cloud::testing::start_fake_cloud();
    ASSERT_TRUE(cloud);
    // The timeout exceeds the 30 s head delay used below, so it cannot be what ends that request.
    client = vrel::cloud::testing::client_for(cloud->base_url(),
                                              [](vrel::cloud::CloudClientSettings& s) { s.stream_timeout = 60s; });
    tokens = std::make_unique<CountingTokens>(client);
    // The first refresh gives token-2, the next token-3; token-1 is the one a test starts with.
    cloud->on("POST", "/auth/refresh",
              [this](Exchange& e) { e.send(Reply::json(200, {{"accessToken", "token-" + std::to_string(2 + refreshes++)}})); });
  }
  void TearDown() override {
    tasks->shutdown();
    cloud->stop();
  }

  // The run's script as the fake's chat answer; a 401 first when asked.
  void serve(StreamScript script, int unauthorized_first = 0) {
    // The handler works on a copy of the script. Tests can still watch `finished` on their own
    // script, since it is a pointer and the copies share its target.
    cloud->on("POST", "/openai/v1/chat/completions", [this, script, unauthorized_first](Exchange& e) mutable {
      // With 1, the first call gets the 401 and the second the script. The counter belongs to the
      // fixture, so a second run in the same test goes on counting.
      if (chat_calls++ < unauthorized_first) {
        return (void)e.send(Reply::error(401, "token_expired", "登录已过期。", "unauthorized"));
      }
      vrel::fake_cloud::script::event_stream(script)(e);
    });
  }

  AiStreamServices services(bool signed_in = true) {
    if (!signed_in) tokens = std::make_unique<CountingTokens>(client, false);
    AiStreamServices s;
    s.registry = registry;
    s.client = client;
    s.tokens = tokens->source();
    s.spawn = [this](std::function<void()> job) { return tasks->spawn(std::move(job)); };
    return s;
  }

  vrel::ai::AiStreamChatRequest request(std::string run_id = "run_1") {
    auto read = vrel::ai::read_ai_stream_chat_request(vrel::ai::testing::valid_request(std::move(run_id)));
    EXPECT_TRUE(read.has_value());
    return *read;
  }

  // Starts a run and waits for its last event and for its entry to go.
  std::vector<std::string> run(StreamScript script, EventLog& log, int unauthorized_first = 0) {
    serve(std::move(script), unauthorized_first);
    auto started = vrel::ai::start_ai_stream(services(), request(), log.sink());
    EXPECT_TRUE(started.has_value());
    EXPECT_TRUE(log.wait_for_end());
    // Without this wait a second run in the same test could be refused as a duplicate, since the
    // entry is removed after the last event.
    EXPECT_TRUE(registry_empties());
    return log.events();
  }

  bool registry_empties() {
    return FakeCloud::wait_until([&] { return !registry->contains("run_1"); }, 10s);
  }

  std::unique_ptr<FakeCloud> cloud;
  std::shared_ptr<vrel::cloud::CloudClient> client;
  std::unique_ptr<CountingTokens> tokens;
  std::shared_ptr<AiRunRegistry> registry = std::make_shared<AiRunRegistry>();
  std::shared_ptr<vrel::TaskRuntime> tasks = vrel::TaskRuntime::create();
  std::atomic<int> chat_calls{0};
  std::atomic<int> refreshes{0};
};

StreamScript golden_script(bool byte_by_byte) {
  StreamScript s;
  // Mixes framing and order: a comment frame, a stray line end, CRLF delimiters, call 1 ahead of
  // call 0, and arguments cut in two, where `[1,` and `2]` make `[1,2]`.
  s.writes = {
      ": comment\n\n",
      chat_text_frame("中文"),
      sse_frame(R"({"choices":[{"delta":{"content":"😀 ok"}}],"usage":{"total":3,"prompt":1}})") + "\r\n",
      "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":1,\"id\":\"call_b\",\"function\":{\"name\":\"b\","
      "\"arguments\":\"{}\"}}]}}]}\r\n\r\n",
      sse_frame(R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"call_a","function":{"name":"a","arguments":"[1,"}}]}}]})"),
      sse_frame(R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":"2]"}}]}}]})"),
      std::string(kDoneFrame),
  };
  s.byte_by_byte = byte_by_byte;
  return s;
}

// The usage of a chunk comes before its text. Both calls wait until [DONE] and then go out by
// index: call_a first, though call_b arrived first.
const std::vector<std::string> kGolden = {
    kStarted,
    delta("中文"),
    R"({"type":"usage","runId":"run_1","usage":{"total":3,"prompt":1}})",
    delta("😀 ok"),
    R"({"type":"tool_call","runId":"run_1","id":"call_a","name":"a","arguments":[1,2],"rawArguments":"[1,2]"})",
    R"({"type":"tool_call","runId":"run_1","id":"call_b","name":"b","arguments":{},"rawArguments":"{}"})",
    kDone,
};

TEST_F(StreamTask, TheGoldenSequenceAndTheRequestSent) {
  EventLog log;
  EXPECT_EQ(run(golden_script(false), log), kGolden);
  auto sent = cloud->last_request();
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->path, "/openai/v1/chat/completions");
  EXPECT_EQ(sent->header("Authorization"), "Bearer token-1");
  EXPECT_EQ(sent->header("Accept"), "text/event-stream");
  std::vector<std::string> metadata;
  for (const auto& [name, value] : sent->headers)
    if (name.rfind("x-vrel-", 0) == 0) metadata.push_back(name + "=" + value);
  EXPECT_EQ(metadata, (std::vector<std::string>{"x-vrel-run-id=run_1", "x-vrel-root-run-id=run_1",
                                                "x-vrel-conversation-id=conv_1", "x-vrel-message-id=msg_1",
                                                "x-vrel-call-purpose=document_ai", "x-vrel-call-role=primary"}));
  EXPECT_EQ(sent->body,
            R"({"model":"vrel-chat","messages":[{"role":"user","content":"你好"}],"stream":true,"tool_choice":"none"})");
}

// Most reads complete no frame here, so half characters and half delimiters have to survive from
// one read to the next.
TEST_F(StreamTask, OneBytePerWriteGivesTheSameEvents) {
  EventLog log;
  EXPECT_EQ(run(golden_script(true), log), kGolden);
}

TEST_F(StreamTask, BytesAfterDoneAreNeverParsed) {
  StreamScript s;
  // The first broken frame shares a write with [DONE] and may already be buffered when the run
  // finishes, so the loop over buffered frames has to stop there. The second would need another
  // read, which no longer happens.
  s.writes = {chat_text_frame("a") + "data: [DONE]\n\ndata: {broken\n\n", "data: also broken\n\n"};
  EventLog log;
  EXPECT_EQ(run(s, log), (std::vector<std::string>{kStarted, delta("a"), kDone}));
}

TEST_F(StreamTask, DoneWithoutTheBlankLineStillFinishes) {
  StreamScript s;
  // The last line never becomes a full frame. It is read from the buffer's rest once the body
  // ends; otherwise this run would be reported as cut off.
  s.writes = {chat_text_frame("a"), "data: [DONE]"};
  EventLog log;
  EXPECT_EQ(run(s, log), (std::vector<std::string>{kStarted, delta("a"), kDone}));
}

TEST_F(StreamTask, AnEndWithoutDoneAndAResetAreToldApart) {
  // A body that ends without [DONE] is a failure even though the connection ended properly, as the
  // answer may be incomplete. The reset gives the same code and is told apart by its message.
  StreamScript clean;
  clean.writes = {chat_text_frame("a")};
  EventLog clean_log;
  EXPECT_EQ(run(clean, clean_log),
            (std::vector<std::string>{kStarted, delta("a"),
                                      error_of("cloud_network_error", "AI 响应在完成前中断，请重新生成。", true)}));
  StreamScript reset = clean;
  reset.ending = Ending::reset;
  EventLog reset_log;
  EXPECT_EQ(run(reset, reset_log),
            (std::vector<std::string>{kStarted, delta("a"),
                                      error_of("cloud_network_error", "读取 AI 流式响应失败，请重试。", true)}));
}

// A server that leaves out `index` sends each call in chunks of its own, every
// piece at position 0; a new id where the open call has another starts the next.
TEST_F(StreamTask, CallsWithoutTheirIndexArriveApartInTheOrderSent) {
  for (const bool byte_by_byte : {false, true}) {
    StreamScript s;
    // call_b meets call_a at position 0, which moves the offset to 1. Its second piece brings the
    // same id, so the offset stays and `{}` joins the empty text.
    s.writes = {
        sse_frame(R"({"choices":[{"delta":{"tool_calls":[{"id":"call_a","function":{"name":"search","arguments":"{\"q\":"}}]}}]})"),
        sse_frame(R"({"choices":[{"delta":{"tool_calls":[{"function":{"arguments":"1}"}}]}}]})"),
        sse_frame(R"({"choices":[{"delta":{"tool_calls":[{"id":"call_b","function":{"name":"read","arguments":""}}]}}]})"),
        sse_frame(R"({"choices":[{"delta":{"tool_calls":[{"id":"call_b","function":{"arguments":"{}"}}]}}]})"),
        std::string(kDoneFrame),
    };
    s.byte_by_byte = byte_by_byte;
    EventLog log;
    EXPECT_EQ(run(s, log),
              (std::vector<std::string>{
                  kStarted,
                  R"({"type":"tool_call","runId":"run_1","id":"call_a","name":"search","arguments":{"q":1},"rawArguments":"{\"q\":1}"})",
                  R"({"type":"tool_call","runId":"run_1","id":"call_b","name":"read","arguments":{},"rawArguments":"{}"})",
                  kDone}))
        << (byte_by_byte ? "byte by byte" : "whole writes");
  }
}

// Some servers open the body with a UTF-8 byte-order mark; the first frame's
// text is kept, also when the mark arrives a byte at a time.
TEST_F(StreamTask, OneLeadingByteOrderMarkIsDropped) {
  for (const bool byte_by_byte : {false, true}) {
    StreamScript s;
    // Left in place, the mark would stand before `data:`, the line would not count as data and the
    // first text would be lost. Byte by byte, the filter holds two bytes back and decides on the
    // third.
    s.writes = {"\xEF\xBB\xBF" + chat_text_frame("一"), chat_text_frame("二"), std::string(kDoneFrame)};
    s.byte_by_byte = byte_by_byte;
    EventLog log;
    EXPECT_EQ(run(s, log), (std::vector<std::string>{kStarted, delta("一"), delta("二"), kDone}))
        << (byte_by_byte ? "byte by byte" : "whole writes");
  }
  // only one: a second mark is the first frame's own text, which is not a data line
  StreamScript twice;
  twice.writes = {"\xEF\xBB\xBF\xEF\xBB\xBF" + chat_text_frame("一"), chat_text_frame("二"), std::string(kDoneFrame)};
  EventLog log;
  EXPECT_EQ(run(twice, log), (std::vector<std::string>{kStarted, delta("二"), kDone}));
}

TEST_F(StreamTask, NestingDeeperThan128InAFrameIsAStructureError) {
  StreamScript s;
  s.writes = {sse_frame(std::string(129, '[') + std::string(129, ']'))};
  s.ending = Ending::hold;
  EventLog log;
  EXPECT_EQ(run(s, log),
            (std::vector<std::string>{kStarted, error_of("cloud_protocol_error", "AI 流式响应结构无效。", false)}));
}

TEST_F(StreamTask, SixteenMebibytesAreTakenAndOneByteMoreIsRefusedAsItArrives) {
  constexpr std::size_t kLimit = 16'777'216;
  // Returns writes of exactly `total` bytes. Each frame stays far below the frame limit, so only
  // the limit on the whole stream can be met.
  auto padded = [](std::size_t total) {
    // Comment frames carry no data; the last bytes are the [DONE] line.
    const std::string last = "data: [DONE]";
    std::vector<std::string> writes;
    std::size_t left = total - last.size();
    while (left > 0) {
      const std::size_t size = std::min<std::size_t>(left, 65'536);
      // A colon, size - 3 letters and two line ends make `size` bytes; one or two leftover bytes
      // are too few for that and become line ends. For the exact limit, 16,777,216 - 12 =
      // 16,777,204 bytes give 255 full frames and one of 65,524.
      std::string frame = size >= 3 ? ":" + std::string(size - 3, 'x') + "\n\n" : std::string(size, '\n');
      writes.push_back(std::move(frame));
      left -= size;
    }
    writes.push_back(last);
    return writes;
  };
  StreamScript exact;
  exact.writes = padded(kLimit);
  EventLog exact_log;
  EXPECT_EQ(run(exact, exact_log), (std::vector<std::string>{kStarted, kDone}));

  StreamScript over;
  // The buffer rejects the chunk that passes the limit before its frames are parsed, and the held
  // body shows that no end of stream was needed.
  over.writes = padded(kLimit + 1);
  over.ending = Ending::hold;
  EventLog over_log;
  EXPECT_EQ(run(over, over_log),
            (std::vector<std::string>{kStarted,
                                      error_of("cloud_protocol_error", "AI 流式响应超过安全大小限制。", false)}));
  EXPECT_TRUE(FakeCloud::wait_until([&] { return over.finished->load(); }, 10s)) << "the connection stays open";
}

TEST_F(StreamTask, AMebibytePlusOneWithoutADelimiterIsRefusedAtOnce) {
  StreamScript s;
  // Six bytes of prefix and 1,048,571 letters make 1,048,577, one over the limit. Without a blank
  // line no frame is ever complete, so the buffer itself has to refuse.
  s.writes = {"data: " + std::string(1'048'576 - 5, 'x')};
  s.ending = Ending::hold;  // the fake never ends the body: only the limit can end the run
  EventLog log;
  EXPECT_EQ(run(s, log), (std::vector<std::string>{
                             kStarted, error_of("cloud_protocol_error", "AI 流式响应帧超过安全大小限制。", false)}));
  EXPECT_TRUE(FakeCloud::wait_until([&] { return s.finished->load(); }, 10s));
}

TEST_F(StreamTask, CancelWhileStreamingEndsWithCancelledAndClosesTheConnection) {
  StreamScript s;
  s.writes = {chat_text_frame("a")};
  s.ending = Ending::hold;
  serve(s);
  EventLog log;
  ASSERT_TRUE(vrel::ai::start_ai_stream(services(), request(), log.sink()));
  // Once the delta is logged, the run has only the held body left to wait for, so the cancel has
  // to interrupt the reading.
  ASSERT_TRUE(FakeCloud::wait_until([&] { return log.events().size() >= 2; }, 10s));
  auto response = vrel::ai::ai_cancel_run(*registry, " run_1 ");
  EXPECT_TRUE(response.cancelled);
  ASSERT_TRUE(log.wait_for_end(5s));
  EXPECT_EQ(log.events(), (std::vector<std::string>{kStarted, delta("a"), kCancelled}));
  EXPECT_TRUE(registry_empties());
  EXPECT_TRUE(FakeCloud::wait_until([&] { return s.finished->load(); }, 5s));
}

TEST_F(StreamTask, CancelWhileConnectingAbandonsTheRequestAtOnce) {
  StreamScript s;
  s.head_delay = 30s;
  serve(s);
  EventLog log;
  ASSERT_TRUE(vrel::ai::start_ai_stream(services(), request(), log.sink()));
  // The request has arrived but the answer's head is 30 s away, so the cancel falls into that
  // wait. Ending within 1 s shows that the request was dropped, not waited for.
  ASSERT_TRUE(FakeCloud::wait_until([&] { return cloud->requests().size() == 1; }, 10s));
  const auto cancelled_at = std::chrono::steady_clock::now();
  EXPECT_TRUE(vrel::ai::ai_cancel_run(*registry, "run_1").cancelled);
  ASSERT_TRUE(log.wait_for_end(5s));
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, 1s);
  EXPECT_EQ(log.events(), (std::vector<std::string>{kStarted, kCancelled}));
  EXPECT_TRUE(registry_empties());
  EXPECT_TRUE(FakeCloud::wait_until([&] { return s.finished->load(); }, 2s)) << "the fake still holds the request";
}

TEST_F(StreamTask, ACancelBeforeTheTaskReadsIsNotLost) {
  StreamScript s;
  s.ending = Ending::hold;
  serve(s);
  // A runtime that has not started the task yet when the cancel comes.
  std::vector<std::function<void()>> held;
  auto svc = services();
  // Keeps the job instead of running it, so the signal is raised before run_ai_stream has
  // installed its callback.
  svc.spawn = [&](std::function<void()> job) {
    held.push_back(std::move(job));
    return true;
  };
  EventLog log;
  ASSERT_TRUE(vrel::ai::start_ai_stream(svc, request(), log.sink()));
  EXPECT_TRUE(vrel::ai::ai_cancel_run(*registry, "run_1").cancelled);
  std::thread runner([&] { held.front()(); });
  ASSERT_TRUE(log.wait_for_end(5s));
  runner.join();
  EXPECT_EQ(log.events(), (std::vector<std::string>{kStarted, kCancelled}));
  EXPECT_TRUE(registry_empties());
}

TEST_F(StreamTask, ADuplicateRunIdIsRefusedAndUsableAgainAfterTheRunEnds) {
  StreamScript s;
  s.ending = Ending::hold;
  serve(s);
  EventLog log;
  ASSERT_TRUE(vrel::ai::start_ai_stream(services(), request(), log.sink()));
  EventLog second;
  // The id is taken inside start_ai_stream before the task is spawned, so this is refused however
  // far the first run has come. The refusal is the return value; the second sink hears nothing.
  auto refused = vrel::ai::start_ai_stream(services(), request(), second.sink());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "相同的 AI 请求正在运行。");
  EXPECT_TRUE(second.events().empty());
  vrel::ai::ai_cancel_run(*registry, "run_1");
  ASSERT_TRUE(log.wait_for_end());
  EXPECT_EQ(log.types().back(), "cancelled");
  ASSERT_TRUE(registry_empties());
  StreamScript quick;
  quick.writes = {std::string(kDoneFrame)};
  EventLog again;
  EXPECT_EQ(run(quick, again), (std::vector<std::string>{kStarted, kDone}));
}

TEST_F(StreamTask, AnUnauthorizedAnswerIsRepeatedOnceAfterAForcedRefresh) {
  StreamScript s;
  s.writes = {std::string(kDoneFrame)};
  EventLog log;
  EXPECT_EQ(run(s, log, 1), (std::vector<std::string>{kStarted, kDone}));
  EXPECT_EQ(tokens->forced.load(), 1);
  auto requests = cloud->requests();
  // Chat, refresh, chat. The body is built once, outside the retried call, so both attempts send
  // the same bytes, while the request id is new for each.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].path, "/auth/refresh");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer token-1");
  EXPECT_EQ(requests[2].header("Authorization"), "Bearer token-2");
  EXPECT_NE(requests[0].header("X-Request-Id"), requests[2].header("X-Request-Id"));
  EXPECT_EQ(requests[0].body, requests[2].body);
}

TEST_F(StreamTask, TwoUnauthorizedAnswersEndWithTheSecond) {
  EventLog log;
  auto events = run(StreamScript{}, log, 2);
  // No `started`, since the stream never opened and the run was not cancelled. The second 401 is
  // final and causes no further refresh.
  ASSERT_EQ(events.size(), 1u);
  auto error = nlohmann::json::parse(events[0]).at("error");
  EXPECT_EQ(error.at("code"), "token_expired");
  EXPECT_EQ(error.at("status"), 401);
  EXPECT_EQ(tokens->forced.load(), 1);
  EXPECT_EQ(chat_calls.load(), 2);
}

TEST_F(StreamTask, SignedOutEndsWithTheTokenErrorAndSendsNothing) {
  serve(StreamScript{});
  EventLog log;
  // Starting succeeds because the token is asked for inside the task; being signed out reaches the
  // page as an event.
  ASSERT_TRUE(vrel::ai::start_ai_stream(services(false), request(), log.sink()));
  ASSERT_TRUE(log.wait_for_end());
  EXPECT_EQ(log.events(),
            std::vector<std::string>{
                R"({"type":"error","runId":"run_1","error":{"code":"account_login_required","message":"请先登录 Vrel 账号。","status":401,"kind":"unauthorized","retryable":false,"requestId":null}})"});
  EXPECT_TRUE(registry_empties());
  EXPECT_TRUE(cloud->requests().empty());
}

TEST_F(StreamTask, APageThatGoesAwayEndsTheRunQuietly) {
  StreamScript s;
  s.writes = {chat_text_frame("a"), chat_text_frame("b"), chat_text_frame("c")};
  s.gap = 20ms;
  s.ending = Ending::hold;
  serve(s);
  EventLog log(2);  // started and one delta get through
  ASSERT_TRUE(vrel::ai::start_ai_stream(services(), request(), log.sink()));
  // No closing event can reach this log, so the registry is what shows the end.
  EXPECT_TRUE(registry_empties());
  EXPECT_EQ(log.events(), (std::vector<std::string>{kStarted, delta("a")}));
  // The three attempts are `started`, a and the refused b; after that neither c nor a closing
  // event is tried.
  EXPECT_EQ(log.attempts(), 3u) << "nothing is sent after the first refused event";
  EXPECT_TRUE(FakeCloud::wait_until([&] { return s.finished->load(); }, 5s));
}

TEST_F(StreamTask, AnErrorAnswerOfTheCallIsTheRunsError) {
  StreamScript s;
  s.status = 503;
  s.error_body = {{"error", {{"code", "busy"}, {"message", "服务繁忙。"}}}};
  EventLog log;
  auto events = run(s, log);
  // The answer's own error code reaches the page, and a 503, unlike a 401, leads to no token
  // refresh.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(events[0]).at("error").at("code"), "busy");
  EXPECT_EQ(tokens->forced.load(), 0);
}

TEST_F(StreamTask, ATaskThatCannotStartLeavesNoEntry) {
  auto svc = services();
  svc.spawn = [](std::function<void()>) { return false; };
  EventLog log;
  // The entry exists before spawn is called, so it has to be taken back. That happens before the
  // return, hence no waiting below.
  EXPECT_FALSE(vrel::ai::start_ai_stream(svc, request(), log.sink()));
  EXPECT_FALSE(registry->contains("run_1"));
  EXPECT_TRUE(log.events().empty());
}

// An id passes its rule in trimmed form but goes into the headers as sent; a
// line break around it must not become a header line of its own.
TEST_F(StreamTask, AnIdWithALineBreakAroundItNeverReachesTheHeaders) {
  serve(StreamScript{});
  EventLog log;
  ASSERT_TRUE(vrel::ai::start_ai_stream(services(), request("run_1\n"), log.sink()));
  ASSERT_TRUE(log.wait_for_end());
  ASSERT_EQ(log.events().size(), 1u);
  auto event = nlohmann::json::parse(log.events()[0]);
  // The event carries the id as it was sent, line break included, while the request is turned down
  // before it leaves the client.
  EXPECT_EQ(event.at("runId"), "run_1\n");
  EXPECT_EQ(event.at("error").at("code"), "cloud_network_error");
  // Asked for directly, since registry_empties looks for run_1 only.
  EXPECT_TRUE(FakeCloud::wait_until([&] { return !registry->contains("run_1\n"); }, 10s));
  EXPECT_TRUE(cloud->requests().empty());
}

}  // namespace
