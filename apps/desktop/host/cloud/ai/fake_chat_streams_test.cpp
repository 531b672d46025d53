// The fake cloud's chat route as later end-to-end runs drive it: scripted
// replies queued through the control route outside the API, then the short
// default reply.
#include <gtest/gtest.h>

#include "cloud/ai/ai_stream_task.hpp"
#include "testing/ai_support.hpp"
#include "testing/cloud_client_support.hpp"
#include "testing/fake_cloud/assistant_endpoints.hpp"
#include "common/command/task_runtime.hpp"

namespace {

using namespace std::chrono_literals;

// Queues three scripts over HTTP, then starts a chat run four times against one fake cloud and
// compares the event types each run logs. The first three runs use up the scripts in queue order,
// and the fourth finds none left and gets the default reply. Runs must not overlap, since they
// share the script queue, the registry and the run id.
TEST(FakeChatStreams, ScriptsQueuedThroughTheControlRouteAnswerInOrderThenTheDefault) {
  auto cloud = vrel::cloud::testing::start_fake_cloud();
  ASSERT_TRUE(cloud);
  vrel::fake_cloud::install_chat_stream_control(*cloud, vrel::fake_cloud::install_assistant_endpoints(*cloud));
  auto client = vrel::cloud::testing::client_for(cloud->base_url());
  auto control = vrel::cloud::testing::client_for("http://127.0.0.1:" + std::to_string(cloud->port()));

  nlohmann::json scripts = {
      {"scripts",
       {{{"writes", {vrel::fake_cloud::chat_text_frame("一"), std::string(vrel::fake_cloud::kDoneFrame)}},
         {"byteByByte", true}},
        {{"status", 429}, {"errorBody", {{"error", {{"code", "rate_limited"}, {"message", "太频繁。"}}}}}},
        {{"writes", {vrel::fake_cloud::chat_text_frame("半")}}, {"ending", "reset"}}}},
  };
  auto queued = control->post_json_value(vrel::fake_cloud::kChatStreamControlPath, std::nullopt, scripts.dump());
  ASSERT_TRUE(queued) << queued.error().debug();
  EXPECT_EQ(queued->at("queued"), 3);
  // The refused script must not join the queue, or the fourth run would take it instead of the
  // default reply.
  auto bad = control->post_json_value(vrel::fake_cloud::kChatStreamControlPath, std::nullopt, R"({"ending":"later"})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().status, 400);

  auto registry = std::make_shared<vrel::ai::AiRunRegistry>();
  auto tasks = vrel::TaskRuntime::create();
  vrel::ai::testing::CountingTokens tokens(client);
  vrel::ai::AiStreamServices services{registry, client, tokens.source(),
                                      [&](std::function<void()> job) { return tasks->spawn(std::move(job)); }};
  auto run = [&] {
    vrel::ai::testing::EventLog log;
    auto request = vrel::ai::read_ai_stream_chat_request(vrel::ai::testing::valid_request());
    EXPECT_TRUE(vrel::ai::start_ai_stream(services, *request, log.sink()));
    EXPECT_TRUE(log.wait_for_end());
    // The next run reuses `run_1`, and the logged end event alone does not show that the registry
    // has let go of it.
    EXPECT_TRUE(vrel::fake_cloud::FakeCloud::wait_until([&] { return !registry->contains("run_1"); }, 10s));
    return log.types();
  };
  using Types = std::vector<std::string>;
  // Sent byte by byte, the three-byte character is split across writes yet must arrive as one
  // delta.
  EXPECT_EQ(run(), (Types{"started", "delta", "done"}));
  // The 429 comes before any stream opens, so no `started` precedes the error.
  EXPECT_EQ(run(), (Types{"error"}));
  // Text delivered before the reset stays delivered; `error` then takes the place of `done`.
  EXPECT_EQ(run(), (Types{"started", "delta", "error"}));
  EXPECT_EQ(run(), (Types{"started", "delta", "delta", "usage", "done"}));
  tasks->shutdown();
}

}  // namespace
