#pragma once
// The open answer of a streamed cloud call, read by pulling chunks, and the
// frame buffer that cuts an event stream into frames within fixed limits.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vrel::cloud {

// What one pull of the body gave.
struct StreamChunk {
  enum class Kind {
    data,         // `bytes` holds the next bytes of the body (never empty)
    end,          // the body ended normally
    failed,       // the connection broke, the stream's time-out ran out, or a read error
    interrupted,  // interrupt() was called
  };
  Kind kind = Kind::end;
  std::string bytes;
};

// Lets another thread abandon a streamed call at any point: while it waits
// for the answer's head (post_event_stream then fails at once) and while its
// body is read (next_chunk then gives `interrupted`). Raising it before the
// call starts counts too, so no wake-up is ever lost.
class StreamAbort {
 public:
  // Any thread.
  void raise();
  bool raised() const;

  // The call that a raise must wake (a libcurl multi handle); set and cleared
  // by the client only.
  void attach(void* multi);
  void detach();

 private:
  mutable std::mutex mutex_;
  bool raised_ = false;
  void* multi_ = nullptr;
};

// Owned by one reader thread; only interrupt() may be called from others.
// Dropping the stream before its end closes its connection, so the server
// stops producing; a stream read to its end gives its connection back to
// the pool.
class EventStream {
 public:
  struct State;
  explicit EventStream(std::unique_ptr<State> state);
  ~EventStream();
  EventStream(const EventStream&) = delete;
  EventStream& operator=(const EventStream&) = delete;

  std::uint16_t status() const;
  const std::string& request_id() const;
  const std::string& content_type() const;

  // Blocks until body bytes arrive, the body ends, reading fails or the
  // stream is interrupted. After end, failed or interrupted every further
  // call gives the same kind again.
  StreamChunk next_chunk();

  // Any thread: makes a waiting or later next_chunk() return `interrupted`.
  void interrupt();

 private:
  std::unique_ptr<State> state_;
};

// Cuts event-stream frames (separated by "\n\n" or "\r\n\r\n", whichever
// starts first) off the front of the received bytes, so only the unfinished
// tail is ever kept.
class EventFrameBuffer {
 public:
  static constexpr std::size_t kMaxStreamBytes = 16'777'216;
  static constexpr std::size_t kMaxPendingFrameBytes = 1'048'576;

  enum class PushResult {
    ok,
    stream_too_large,  // more than kMaxStreamBytes received in all
    frame_too_large,   // more than kMaxPendingFrameBytes buffered without any delimiter
  };

  // Adds received bytes. After an error the buffer takes nothing more.
  PushResult push(std::string_view bytes);
  // The next complete frame (without its delimiter), if any.
  std::optional<std::string> next_frame();
  // At the end of the body: whatever is left (possibly empty), as a last frame.
  std::string take_rest();

  std::size_t received() const { return received_; }

 private:
  // Where the next delimiter search starts: no delimiter begins in
  // [consumed_, searched_), so bytes arriving one at a time are not scanned
  // again and again.
  std::size_t search_start() const;

  std::string buffer_;
  std::size_t consumed_ = 0;  // bytes of buffer_ already handed out as frames
  std::size_t searched_ = 0;
  std::size_t received_ = 0;
  bool failed_ = false;
};

}  // namespace vrel::cloud
