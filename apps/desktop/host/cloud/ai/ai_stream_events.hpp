#pragma once
// What the host tells the page about one chat run: the stream events, each
// one compact JSON object tagged by "type" and carrying the run id, and the
// frame parser that turns the cloud's event stream into them.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "cloud/client/cloud_error.hpp"
#include "common/result.hpp"

namespace vrel::ai {

// Hands one event (JSON text) to the page's channel. False when it could not
// be written or delivered (the page is gone); the caller never retries.
using AiEventSink = std::function<bool(const std::string& event_json)>;

// The events, byte for byte as the page receives them.
std::string started_event(std::string_view run_id);
std::string delta_event(std::string_view run_id, std::string_view text);
std::string usage_event(std::string_view run_id, const nlohmann::ordered_json& usage);
std::string tool_call_event(std::string_view run_id, std::string_view id, std::string_view name,
                            const nlohmann::ordered_json& arguments, std::string_view raw_arguments);
std::string done_event(std::string_view run_id);
std::string cancelled_event(std::string_view run_id);
std::string error_event(std::string_view run_id, const cloud::CloudError& error);

// Pieces of the run's tool calls, by index, until the stream's end.
class AiToolCallAccumulator {
 public:
  struct Entry {
    std::string id;
    std::string name;
    std::string arguments;
  };
  struct Piece {
    // The piece's `index`, or its position in its `tool_calls` array when it
    // came without one (`indexed` false).
    std::uint64_t index = 0;
    bool indexed = true;
    std::optional<std::string> id;
    std::optional<std::string> name;
    std::string arguments;
  };
  struct Finished {
    std::string id;
    std::string name;
    nlohmann::ordered_json arguments;
    std::string raw_arguments;
  };

  Result<void, cloud::CloudError> merge(Piece piece);
  // Empties the accumulator; the calls in index order, or the failure.
  Result<std::vector<Finished>, cloud::CloudError> finish();
  std::size_t size() const { return entries_.size(); }

 private:
  std::map<std::uint64_t, Entry> entries_;
  // Where pieces without an `index` land: their position plus this offset. It
  // moves on when such a piece brings a new id for an entry that has another,
  // since servers that leave the index out send each call at position 0.
  std::uint64_t unindexed_offset_ = 0;
};

// The data payloads of a frame's "data:" lines, each trimmed, in order.
std::vector<std::string_view> collect_sse_data_lines(std::string_view frame);

// A JSON string's own text; any other value's compact JSON text.
std::string ai_tool_arguments_text(const nlohmann::ordered_json& value);

// The CloudError an error frame stands for (`error` is the chunk's value
// under that key, whatever it is).
cloud::CloudError ai_stream_error_from_frame(const nlohmann::ordered_json& error);

struct FrameOutcome {
  enum class Kind { proceed, finished, failed };
  Kind kind = Kind::proceed;
  cloud::CloudError error;  // Kind::failed
};

// Reads one frame; sends delta, usage, tool_call and done itself. `finished`
// also when an event could not be delivered (the run then ends quietly).
FrameOutcome parse_ai_stream_frame(std::string_view frame, std::string_view run_id, const AiEventSink& send,
                                   AiToolCallAccumulator& accumulator);

}  // namespace vrel::ai
