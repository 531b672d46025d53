#include "cloud/client/event_stream.hpp"

#include <algorithm>

namespace vrel::cloud {
namespace {

// The first delimiter at or after `from`.
std::size_t first_delimiter(std::string_view text, std::size_t from, std::size_t& delimiter_length) {
  const std::size_t lf = text.find("\n\n", from);
  const std::size_t crlf = text.find("\r\n\r\n", from);
  if (crlf != std::string_view::npos && (lf == std::string_view::npos || crlf < lf)) {
    delimiter_length = 4;
    return crlf;
  }
  delimiter_length = 2;
  return lf;
}

// A delimiter is at most 4 bytes long, so one may begin in the last 3 bytes
// searched and end in bytes still to come.
constexpr std::size_t kOverlap = 3;

}  // namespace

std::size_t EventFrameBuffer::search_start() const { return std::max(consumed_, searched_); }

EventFrameBuffer::PushResult EventFrameBuffer::push(std::string_view bytes) {
  if (failed_) return PushResult::stream_too_large;
  received_ = bytes.size() > kMaxStreamBytes - std::min(received_, kMaxStreamBytes) ? kMaxStreamBytes + 1
                                                                                     : received_ + bytes.size();
  if (received_ > kMaxStreamBytes) {
    failed_ = true;
    return PushResult::stream_too_large;
  }
  // Handed-out frames are dropped once they are at least half the buffer, so
  // every byte is moved a bounded number of times.
  if (consumed_ > 0 && consumed_ >= buffer_.size() - consumed_) {
    buffer_.erase(0, consumed_);
    searched_ = searched_ > consumed_ ? searched_ - consumed_ : 0;
    consumed_ = 0;
  }
  buffer_.append(bytes);
  if (buffer_.size() - consumed_ > kMaxPendingFrameBytes) {
    std::size_t unused = 0;
    const std::size_t from = search_start();
    if (first_delimiter(buffer_, from, unused) == std::string::npos) {
      failed_ = true;
      return PushResult::frame_too_large;
    }
  }
  return PushResult::ok;
}

std::optional<std::string> EventFrameBuffer::next_frame() {
  if (buffer_.size() - consumed_ < 2) return std::nullopt;
  std::size_t delimiter_length = 0;
  const std::size_t at = first_delimiter(buffer_, search_start(), delimiter_length);
  if (at == std::string::npos) {
    searched_ = std::max(consumed_, buffer_.size() > kOverlap ? buffer_.size() - kOverlap : 0);
    return std::nullopt;
  }
  std::string frame = buffer_.substr(consumed_, at - consumed_);
  consumed_ = at + delimiter_length;
  searched_ = consumed_;
  return frame;
}

std::string EventFrameBuffer::take_rest() {
  std::string rest = buffer_.substr(consumed_);
  buffer_.clear();
  consumed_ = 0;
  searched_ = 0;
  return rest;
}

}  // namespace vrel::cloud
