// The recorded model replies the page's tests and the end-to-end runs play
// (tests/assistant-replies): each scripted stream goes through the fake
// cloud's control route and chat endpoint, then through `ai_stream_chat` as
// the page calls it (the real dispatcher, a signed-in account, a channel),
// and the events the page receives must be the ones recorded beside it.
// With VREL_UPDATE_FIXTURES=1 the event files are written from what the host
// sends instead.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "cloud/ai/ai_run_registry.hpp"
#include "common/command/task_runtime.hpp"
#include "lib/command_dispatch.hpp"
#include "testing/ai_support.hpp"
#include "testing/auth_support.hpp"
#include "testing/command_table.hpp"
#include "testing/fake_cloud/assistant_endpoints.hpp"
#include "testing/fake_page.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const fs::path kRepliesDir = fs::path(VREL_SOURCE_DIR) / "tests" / "assistant-replies";
constexpr const char* kRunIdPlaceholder = "{runId}";

bool updating() {
  const char* value = std::getenv("VREL_UPDATE_FIXTURES");
  return value != nullptr && std::string_view(value) == "1";
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The replies folder's scripts, by name, in name order.
std::vector<std::string> reply_names() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(kRepliesDir)) {
    const std::string file = entry.path().filename().string();
    constexpr std::string_view suffix = ".stream.json";
    if (file.size() > suffix.size() && file.ends_with(suffix)) names.push_back(file.substr(0, file.size() - suffix.size()));
  }
  std::sort(names.begin(), names.end());
  return names;
}

// One event as the page holds it: compact JSON, the run id replaced by the
// placeholder, keys in the order sent.
std::string normalised(nlohmann::ordered_json event, const std::string& run_id) {
  if (event.is_object() && event.contains("runId") && event["runId"] == run_id) event["runId"] = kRunIdPlaceholder;
  return event.dump();
}

// What a page receives on channel `id`: its events in index order, and
// whether the channel has been ended.
struct ChannelView {
  std::vector<std::string> events;
  bool ended = false;
  bool in_order = true;
};

ChannelView channel_view(const vrel::testing::FakePage& page, std::uint64_t id) {
  ChannelView view;
  const std::string message = "window.__VREL_IPC__.__channel(" + std::to_string(id) + ", ";
  const std::string end = "window.__VREL_IPC__.__channelEnd(" + std::to_string(id) + ", ";
  for (const auto& script : page.scripts()) {
    if (script.starts_with(end)) {
      view.ended = true;
    } else if (script.starts_with(message) && script.ends_with(")")) {
      std::string rest = script.substr(message.size(), script.size() - message.size() - 1);
      const auto comma = rest.find(", ");
      if (comma == std::string::npos || rest.substr(0, comma) != std::to_string(view.events.size())) view.in_order = false;
      view.events.push_back(comma == std::string::npos ? rest : rest.substr(comma + 2));
    }
  }
  return view;
}

// Polls until `done` holds or `timeout` has passed.
template <class F>
bool eventually(F done, std::chrono::milliseconds timeout = 20s) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Waits until nothing new has arrived on the channel for `quiet`.
void settle(const vrel::testing::FakePage& page, std::uint64_t id, std::chrono::milliseconds quiet) {
  std::size_t seen = channel_view(page, id).events.size();
  auto since = std::chrono::steady_clock::now();
  const auto limit = since + 20s;
  while (std::chrono::steady_clock::now() - since < quiet && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(10ms);
    const std::size_t now = channel_view(page, id).events.size();
    if (now != seen) {
      seen = now;
      since = std::chrono::steady_clock::now();
    }
  }
}

std::string events_file_text(const std::vector<std::string>& events) {
  std::string text = "[\n";
  for (std::size_t i = 0; i < events.size(); ++i) text += "  " + events[i] + (i + 1 < events.size() ? ",\n" : "\n");
  return text + "]\n";
}

class RecordedReplies : public ::testing::Test {
 protected:
  void SetUp() override {
    harness.sign_in();
    // The chat route answers from a queue this test fills through the
    // control route, as the end-to-end runs do.
    auto queue = vrel::fake_cloud::install_assistant_endpoints(*harness.cloud);
    vrel::fake_cloud::install_chat_stream_control(*harness.cloud, queue);
    control = vrel::cloud::testing::client_for("http://127.0.0.1:" + std::to_string(harness.cloud->port()));
    app.tasks = vrel::TaskRuntime::create();
    app.states.manage(registry);
    app.states.manage(harness.manager);
  }
  void TearDown() override { app.tasks->shutdown(); }

  vrel::CommandReply dispatch(const std::string& name, const nlohmann::ordered_json& body) {
    vrel::CommandCall call;
    call.name = name;
    const std::string text = body.dump();
    call.body.assign(text.begin(), text.end());
    call.page = page;
    const std::size_t before = sink.size();
    vrel::ReplyFn reply = sink.reply_fn(name);
    EXPECT_TRUE(vrel::command_dispatch(vrel::testing::application_commands(), app, call, reply));
    EXPECT_TRUE(sink.wait_for(before + 1));
    return sink.at(before).reply;
  }

  // Plays one recorded reply; the events the page received, normalised.
  std::vector<std::string> play(const std::string& name, std::uint64_t channel) {
    const auto script = nlohmann::json::parse(read_text(kRepliesDir / (name + ".stream.json")));
    auto queued = control->post_json_value(vrel::fake_cloud::kChatStreamControlPath, std::nullopt, script.dump());
    EXPECT_TRUE(queued) << (queued ? "" : queued.error().debug());
    if (!queued) return {};

    const std::string run_id = "run_" + name;
    nlohmann::ordered_json body = {{"request", vrel::ai::testing::valid_request(run_id)},
                                   {"onEvent", "__CHANNEL__:" + std::to_string(channel)}};
    auto started = dispatch("ai_stream_chat", body);
    EXPECT_EQ(started.kind, vrel::CommandReply::Kind::json) << started.json;
    EXPECT_EQ(started.json, nlohmann::ordered_json({{"runId", run_id}}).dump());

    const bool held = script.value("ending", "clean") == "hold";
    if (held) {
      // A body left open ends only when the page cancels: record what came
      // before, then check that the cancel ends the run with `cancelled`.
      EXPECT_TRUE(eventually([&] { return !channel_view(*page, channel).events.empty(); }));
      settle(*page, channel, 1s);
      const std::size_t before_cancel = channel_view(*page, channel).events.size();
      auto cancelled = dispatch("ai_cancel_run", {{"runId", run_id}});
      EXPECT_EQ(cancelled.json, nlohmann::ordered_json({{"runId", run_id}, {"cancelled", true}}).dump());
      EXPECT_TRUE(eventually([&] { return channel_view(*page, channel).ended; }));
      auto view = channel_view(*page, channel);
      EXPECT_EQ(view.events.size(), before_cancel + 1);
      if (!view.events.empty()) {
        EXPECT_EQ(normalised(nlohmann::ordered_json::parse(view.events.back()), run_id),
                  R"({"type":"cancelled","runId":"{runId}"})");
      }
      view.events.resize(std::min(view.events.size(), before_cancel));
      return normalise_all(view, run_id);
    }
    // Every other run ends by itself; the channel's end marker says the
    // host holds no sender any more, so no event can follow.
    EXPECT_TRUE(eventually([&] { return channel_view(*page, channel).ended; }));
    return normalise_all(channel_view(*page, channel), run_id);
  }

  static std::vector<std::string> normalise_all(const ChannelView& view, const std::string& run_id) {
    EXPECT_TRUE(view.in_order);
    std::vector<std::string> out;
    for (const auto& event : view.events) out.push_back(normalised(nlohmann::ordered_json::parse(event), run_id));
    return out;
  }

  vrel::cloud::testing::AccountHarness harness;
  std::shared_ptr<vrel::cloud::CloudClient> control;
  std::shared_ptr<vrel::ai::AiRunRegistry> registry = std::make_shared<vrel::ai::AiRunRegistry>();
  vrel::AppHandle app;
  std::shared_ptr<vrel::testing::FakePage> page = std::make_shared<vrel::testing::FakePage>();
  vrel::testing::ReplySink sink;
};

TEST_F(RecordedReplies, EachScriptGivesTheEventsRecordedBesideIt) {
  const auto names = reply_names();
  ASSERT_FALSE(names.empty()) << "no recorded replies in " << kRepliesDir;
  std::uint64_t channel = 1;
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    const auto events = play(name, channel++);
    const fs::path events_path = kRepliesDir / (name + ".events.json");
    if (updating()) {
      std::ofstream(events_path, std::ios::binary | std::ios::trunc) << events_file_text(events);
      continue;
    }
    ASSERT_TRUE(fs::exists(events_path)) << "no " << events_path << " (VREL_UPDATE_FIXTURES=1 writes it)";
    std::vector<std::string> recorded;
    for (const auto& event : nlohmann::ordered_json::parse(read_text(events_path))) recorded.push_back(event.dump());
    EXPECT_EQ(events, recorded);
    EXPECT_EQ(read_text(events_path), events_file_text(recorded)) << "the file is not in its written form";
  }
}

}  // namespace
