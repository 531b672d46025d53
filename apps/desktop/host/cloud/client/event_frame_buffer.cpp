#include "cloud/client/event_stream.hpp"

#include <algorithm>

namespace vrel::cloud {
namespace {

std::size_t first_delimiter(std::string_view text, std::size_t& delimiter_length) {
  const std::size_t lf = text.find("\n\n");
  const std::size_t crlf = text.find("\r\n\r\n");
  if (crlf != std::string_view::npos && (lf == std::string_view::npos || crlf < lf)) {
    delimiter_length = 4;
    return crlf;
  }
  delimiter_length = 2;
  return lf;
}

}  // namespace

EventFrameBuffer::PushResult EventFrameBuffer::push(std::string_view bytes) {
  if (failed_) return PushResult::stream_too_large;
  received_ = bytes.size() > kMaxStreamBytes - std::min(received_, kMaxStreamBytes) ? kMaxStreamBytes + 1
                                                                                     : received_ + bytes.size();
  if (received_ > kMaxStreamBytes) {
    failed_ = true;
    return PushResult::stream_too_large;
  }
  buffer_.erase(0, consumed_);
  consumed_ = 0;
  buffer_.append(bytes);
  std::size_t unused = 0;
  if (buffer_.size() > kMaxPendingFrameBytes && first_delimiter(buffer_, unused) == std::string::npos) {
    failed_ = true;
    return PushResult::frame_too_large;
  }
  return PushResult::ok;
}

std::optional<std::string> EventFrameBuffer::next_frame() {
  std::string_view rest = std::string_view(buffer_).substr(consumed_);
  if (rest.size() < 2) return std::nullopt;
  std::size_t delimiter_length = 0;
  const std::size_t at = first_delimiter(rest, delimiter_length);
  if (at == std::string_view::npos) return std::nullopt;
  std::string frame(rest.substr(0, at));
  consumed_ += at + delimiter_length;
  return frame;
}

std::string EventFrameBuffer::take_rest() {
  std::string rest = buffer_.substr(consumed_);
  buffer_.clear();
  consumed_ = 0;
  return rest;
}

}  // namespace vrel::cloud
