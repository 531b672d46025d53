#include "cloud/ai/ai_stream_task.hpp"

#include <utility>

#include "cloud/client/event_stream.hpp"

namespace vrel::ai {

using cloud::CloudError;
using cloud::EventFrameBuffer;
using cloud::EventStream;
using cloud::StreamAbort;
using cloud::StreamChunk;

namespace {

// The run's registry entry; removed exactly once, when the task ends or,
// should it never start, when the task is dropped unrun.
class RunEntry {
 public:
  RunEntry(std::shared_ptr<AiRunRegistry> registry, std::string run_id, std::shared_ptr<CancelSignal> signal)
      : registry_(std::move(registry)), run_id_(std::move(run_id)), signal_(std::move(signal)) {}
  ~RunEntry() { remove(); }
  RunEntry(const RunEntry&) = delete;
  RunEntry& operator=(const RunEntry&) = delete;

  void remove() {
    if (std::exchange(removed_, true)) return;
    registry_->finish_run(run_id_, signal_);
  }
  const std::shared_ptr<CancelSignal>& signal() const { return signal_; }

 private:
  std::shared_ptr<AiRunRegistry> registry_;
  std::string run_id_;
  std::shared_ptr<CancelSignal> signal_;
  bool removed_ = false;
};

struct RunTask {
  AiStreamChatRequest request;
  std::string run_id;
  std::shared_ptr<const cloud::CloudClient> client;
  cloud::AccessTokenSource tokens;
  AiEventSink send;
  std::unique_ptr<RunEntry> entry;
};

enum class Ending { finished, cancelled, quiet, failed };

struct Outcome {
  Ending ending;
  CloudError error;
};

Outcome fail(CloudError error) { return {Ending::failed, std::move(error)}; }

// Drops one UTF-8 byte-order mark at the start of the body, which some servers
// send and which would otherwise hide the first frame's "data:" line. The
// mark may arrive split over chunks, so the first bytes wait until they tell.
class LeadingMarkFilter {
 public:
  // The bytes to hand on now (possibly none).
  std::string take(std::string_view chunk) {
    if (decided_) return std::string(chunk);
    head_.append(chunk);
    const std::size_t compared = std::min(head_.size(), kMark.size());
    if (head_.compare(0, compared, kMark, 0, compared) != 0) return release();
    if (head_.size() < kMark.size()) return {};
    head_.erase(0, kMark.size());
    return release();
  }
  // What is held back when the body ends.
  std::string rest() { return decided_ ? std::string() : release(); }

 private:
  std::string release() {
    decided_ = true;
    return std::exchange(head_, {});
  }
  static constexpr std::string_view kMark = "\xEF\xBB\xBF";
  std::string head_;
  bool decided_ = false;
};

// Feeds the frames of one chunk (or of the body's rest) to the parser.
std::optional<Outcome> take_frames(RunTask& task, EventFrameBuffer& frames, AiToolCallAccumulator& accumulator) {
  while (auto frame = frames.next_frame()) {
    auto outcome = parse_ai_stream_frame(*frame, task.run_id, task.send, accumulator);
    if (outcome.kind == FrameOutcome::Kind::failed) return fail(std::move(outcome.error));
    if (outcome.kind == FrameOutcome::Kind::finished) return Outcome{Ending::finished, {}};
  }
  return std::nullopt;
}

Outcome read_stream(RunTask& task, EventStream& stream, const CancelSignal& signal) {
  EventFrameBuffer frames;
  AiToolCallAccumulator accumulator;
  LeadingMarkFilter mark;
  auto push = [&](std::string_view bytes) -> std::optional<Outcome> {
    switch (frames.push(bytes)) {
      case EventFrameBuffer::PushResult::stream_too_large:
        return fail(CloudError::protocol("AI 流式响应超过安全大小限制。"));
      case EventFrameBuffer::PushResult::frame_too_large:
        return fail(CloudError::protocol("AI 流式响应帧超过安全大小限制。"));
      case EventFrameBuffer::PushResult::ok:
        break;
    }
    return std::nullopt;
  };
  while (true) {
    // The signal is looked at before each read, and a raise also interrupts
    // a read that is waiting, so a cancel is seen at once.
    if (signal.raised()) return {Ending::cancelled, {}};
    StreamChunk chunk = stream.next_chunk();
    switch (chunk.kind) {
      case StreamChunk::Kind::interrupted:
        return {Ending::cancelled, {}};
      case StreamChunk::Kind::failed:
        return fail(CloudError::network("读取 AI 流式响应失败，请重试。"));
      case StreamChunk::Kind::data: {
        const std::string bytes = mark.take(chunk.bytes);
        if (bytes.empty()) break;
        if (auto refused = push(bytes)) return std::move(*refused);
        if (auto ended = take_frames(task, frames, accumulator)) return std::move(*ended);
        break;
      }
      case StreamChunk::Kind::end: {
        if (const std::string held = mark.rest(); !held.empty()) {
          if (auto refused = push(held)) return std::move(*refused);
          if (auto ended = take_frames(task, frames, accumulator)) return std::move(*ended);
        }
        const std::string rest = frames.take_rest();
        if (!rest.empty()) {
          auto outcome = parse_ai_stream_frame(rest, task.run_id, task.send, accumulator);
          if (outcome.kind == FrameOutcome::Kind::failed) return fail(std::move(outcome.error));
          if (outcome.kind == FrameOutcome::Kind::finished) return {Ending::finished, {}};
        }
        return fail(CloudError::network("AI 响应在完成前中断，请重新生成。"));
      }
    }
  }
}

void run_ai_stream(RunTask& task) {
  const std::shared_ptr<CancelSignal>& signal = task.entry->signal();
  // Declared before the guard below, so the entry leaves the registry before
  // the connection is dropped.
  std::unique_ptr<EventStream> stream;
  struct Leave {
    RunTask& task;
    ~Leave() {
      task.entry->signal()->clear_on_raise();
      task.entry->remove();
    }
  } leave{task};

  // A cancel wakes whatever the run waits in: the pending request before the
  // answer's head, or the read of the body.
  auto abort = std::make_shared<StreamAbort>();
  signal->on_raise([abort] { abort->raise(); });

  const std::string body = chat_completion_body(task.request);
  const cloud::CallMetadata metadata = chat_call_metadata(task.request);
  bool abandoned = false;
  auto opened = cloud::authorized_call<std::unique_ptr<EventStream>>(
      task.tokens, [&](const std::string& token) -> Result<std::unique_ptr<EventStream>, CloudError> {
        if (!task.client) return unexpected(CloudError::login_required());
        auto result = task.client->post_event_stream_text(kChatCompletionsPath, token, body, metadata, abort);
        if (!result && abort->raised()) abandoned = true;
        return result;
      });

  Outcome outcome{Ending::finished, {}};
  if (!opened && abandoned) {
    // Stopped while connecting: the request is already gone; the page still
    // sees the run open and then end as cancelled.
    if (!task.send(started_event(task.run_id))) return;
    outcome = {Ending::cancelled, {}};
  } else if (!opened) {
    outcome = fail(std::move(opened.error()));
  } else {
    stream = std::move(*opened);
    if (!task.send(started_event(task.run_id))) return;
    outcome = read_stream(task, *stream, *signal);
  }
  switch (outcome.ending) {
    case Ending::cancelled:
      task.send(cancelled_event(task.run_id));
      break;
    case Ending::failed:
      task.send(error_event(task.run_id, outcome.error));
      break;
    case Ending::finished:
    case Ending::quiet:
      break;
  }
}

}  // namespace

Result<std::string, CloudError> start_ai_stream(const AiStreamServices& services, AiStreamChatRequest request,
                                                AiEventSink send) {
  std::string run_id = request.run_id;
  auto signal = services.registry->register_run(run_id);
  if (!signal) return unexpected(CloudError::protocol("相同的 AI 请求正在运行。"));
  auto task = std::make_shared<RunTask>();
  task->entry = std::make_unique<RunEntry>(services.registry, run_id, std::move(signal));
  task->run_id = run_id;
  task->request = std::move(request);
  task->client = services.client;
  task->tokens = services.tokens;
  task->send = std::move(send);
  const bool started = services.spawn && services.spawn([task] { run_ai_stream(*task); });
  if (!started) {
    task->entry->remove();
    return unexpected(CloudError::protocol("应用正在关闭，无法开始 AI 请求。"));
  }
  return run_id;
}

}  // namespace vrel::ai
