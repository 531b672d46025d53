// Per-frame delay of the assistant's stream task on loopback: the fake cloud
// sends paced chat frames carrying their send time; the delay is measured at
// the run's event sink (client read, frame cut, parse, event written) and,
// for comparison, right after a bare CloudClient read of the same stream.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "cloud/ai/ai_stream_task.hpp"
#include "testing/fake_cloud/assistant_endpoints.hpp"
#include "common/command/task_runtime.hpp"

namespace {

using namespace std::chrono_literals;

constexpr std::size_t kFrames = 500;
constexpr auto kInterval = 4ms;

double now_micros() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

vrel::fake_cloud::StreamScript paced() {
  vrel::fake_cloud::StreamScript script;
  script.paced_count = kFrames;
  script.paced_interval = kInterval;
  return script;
}

void report(const char* what, std::vector<double> delays) {
  std::sort(delays.begin(), delays.end());
  if (delays.empty()) {
    std::printf("  %s: no frames\n", what);
    return;
  }
  std::printf("  %-34s median %7.1f us, p95 %7.1f us (%zu frames)\n", what, delays[delays.size() / 2],
              delays[delays.size() * 95 / 100], delays.size());
}

}  // namespace

int main() {
  auto cloud = vrel::fake_cloud::FakeCloud::start();
  if (!cloud) return std::fprintf(stderr, "%s\n", cloud.error().c_str()), 1;
  auto queue = vrel::fake_cloud::install_assistant_endpoints(**cloud);
  vrel::cloud::CloudClientSettings settings;
  settings.base_url = (*cloud)->base_url();
  auto client = vrel::cloud::CloudClient::create_with("0.1.0", settings);
  if (!client) return 1;
  std::printf("stream relay on loopback, %zu frames %lld ms apart\n", kFrames,
              static_cast<long long>(kInterval.count()));

  // A bare read: the delay until the bytes of each frame are in hand.
  queue->push(paced());
  std::vector<double> bare;
  {
    auto stream = (*client)->post_event_stream_text(vrel::ai::kChatCompletionsPath, "bench", "{}", {});
    if (!stream) return 1;
    vrel::cloud::EventFrameBuffer frames;
    while (true) {
      auto chunk = (*stream)->next_chunk();
      if (chunk.kind != vrel::cloud::StreamChunk::Kind::data) break;
      const double arrived = now_micros();
      frames.push(chunk.bytes);
      while (auto frame = frames.next_frame()) {
        auto at = frame->find("\"content\":\"");
        if (at != std::string::npos) bare.push_back(arrived - std::stod(frame->substr(at + 11)));
      }
    }
  }
  report("bare client read:", bare);

  // The stream task, up to the event handed to the page's channel.
  queue->push(paced());
  std::vector<double> relayed;
  std::mutex mutex;
  std::condition_variable ended;
  bool over = false;
  auto tasks = vrel::TaskRuntime::create();
  vrel::ai::AiStreamServices services{std::make_shared<vrel::ai::AiRunRegistry>(), *client,
                                      [](bool) -> vrel::Result<std::string, vrel::cloud::CloudError> { return "bench"; },
                                      [&](std::function<void()> job) { return tasks->spawn(std::move(job)); }};
  vrel::ai::AiStreamChatRequest request;
  request.run_id = "run_bench";
  request.model = "m";
  auto started = vrel::ai::start_ai_stream(services, request, [&](const std::string& event) {
    const double arrived = now_micros();
    std::lock_guard lock(mutex);
    auto at = event.find("\"text\":\"");
    if (at != std::string::npos) relayed.push_back(arrived - std::stod(event.substr(at + 8)));
    if (event.find("\"type\":\"delta\"") == std::string::npos && event.find("\"type\":\"started\"") == std::string::npos) {
      over = true;
      ended.notify_all();
    }
    return true;
  });
  if (!started) return 1;
  {
    std::unique_lock lock(mutex);
    ended.wait_for(lock, 60s, [&] { return over; });
  }
  report("stream task to the event sink:", relayed);
  tasks->shutdown();
  return 0;
}
