#pragma once
// The fake cloud's assistant routes: the model catalogue, the knowledge bases
// and their search, and the streaming chat endpoint, which answers from a
// queue of scripted event streams (a short streamed text when the queue is
// empty). Scripts for the event-stream faults a chat run must survive.
#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/fake_cloud/fake_cloud.hpp"

namespace vrel::fake_cloud {

// How one scripted event stream is written.
struct StreamScript {
  enum class Ending {
    clean,  // the chunked body ends normally
    reset,  // the connection is dropped where the writes end
    hold,   // the body stays open, without another byte, until the client leaves
  };
  std::vector<std::string> writes;  // each one write (one chunk)
  bool byte_by_byte = false;        // every byte of every write a chunk of its own
  std::chrono::milliseconds gap{0};         // between writes
  std::chrono::milliseconds head_delay{0};  // before the answer's head
  Ending ending = Ending::clean;
  int status = 200;  // another status sends `error_body` as JSON instead of a stream
  nlohmann::json error_body;
  // Paced frames for latency measurements: `paced_count` delta frames,
  // `paced_interval` apart, each text being the send time in microseconds
  // since the Unix epoch (CLOCK_REALTIME), followed by [DONE].
  std::size_t paced_count = 0;
  std::chrono::milliseconds paced_interval{0};
  // Set once the client has gone away (or the script ended).
  std::shared_ptr<std::atomic<bool>> finished = std::make_shared<std::atomic<bool>>(false);
};

// "data: <payload>\n\n"
std::string sse_frame(std::string_view payload);
// One chat-completion chunk whose delta carries `text`.
std::string chat_text_frame(std::string_view text);
inline constexpr std::string_view kDoneFrame = "data: [DONE]\n\n";

namespace script {
Handler event_stream(StreamScript script);
}  // namespace script

// Reads a script from the control route's JSON: {"writes": [...],
// "byteByByte", "gapMs", "headDelayMs", "ending": "clean"|"reset"|"hold",
// "status", "errorBody", "pacedCount", "pacedIntervalMs"}; nothing when it
// does not fit.
std::optional<StreamScript> stream_script_from_json(const nlohmann::json& value);

class ChatStreamQueue {
 public:
  void push(StreamScript script);
  // The next script, or the default short text stream.
  StreamScript next();
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::deque<StreamScript> scripts_;
};

// Installs the four assistant routes; the chat route answers from the
// returned queue.
std::shared_ptr<ChatStreamQueue> install_assistant_endpoints(FakeCloud& cloud);

// The standalone program's control route, outside the API:
// POST /__control/chat-streams with one script (or {"scripts": [...]}) adds
// them to the queue; DELETE empties it.
inline constexpr const char* kChatStreamControlPath = "/__control/chat-streams";
// GET /__control/seen lists the requests seen and the connections counted.
inline constexpr const char* kSeenControlPath = "/__control/seen";
// GET /__control/chat-requests lists the bodies of the chat requests seen, in
// order, each as the JSON it was (or as text when it was not JSON).
inline constexpr const char* kChatRequestsControlPath = "/__control/chat-requests";
void install_chat_stream_control(FakeCloud& cloud, std::shared_ptr<ChatStreamQueue> queue);

}  // namespace vrel::fake_cloud
