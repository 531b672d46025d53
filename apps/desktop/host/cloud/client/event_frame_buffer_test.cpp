#include <gtest/gtest.h>

#include "cloud/client/event_stream.hpp"

namespace vrel::cloud {
namespace {

std::vector<std::string> frames_of(EventFrameBuffer& buffer) {
  std::vector<std::string> out;
  while (auto frame = buffer.next_frame()) out.push_back(*frame);
  return out;
}

TEST(EventFrameBufferTest, CutsFramesAtTheEarliestDelimiter) {
  struct Case {
    std::vector<std::string> pushes;
    std::vector<std::string> frames;
    std::string rest;
  };
  const Case cases[] = {
      {{"data: a\n\ndata: b\n\n"}, {"data: a", "data: b"}, ""},
      {{"data: a\r\n\r\ndata: b\r\n\r\n"}, {"data: a", "data: b"}, ""},
      {{"a\r\n\r\nb\n\nc"}, {"a", "b"}, "c"},
      {{"a\n\nb\r\n\r\n"}, {"a", "b"}, ""},
      {{"d", "a", "t", "a", "\n", "\n", "x"}, {"data"}, "x"},
      {{"\n\n"}, {""}, ""},
      {{"tail without delimiter"}, {}, "tail without delimiter"},
  };
  for (const auto& c : cases) {
    EventFrameBuffer buffer;
    std::vector<std::string> frames;
    for (const auto& part : c.pushes) {
      ASSERT_EQ(buffer.push(part), EventFrameBuffer::PushResult::ok);
      for (auto& f : frames_of(buffer)) frames.push_back(f);
    }
    EXPECT_EQ(frames, c.frames);
    EXPECT_EQ(buffer.take_rest(), c.rest);
  }
}

TEST(EventFrameBufferTest, StreamLimitIsSixteenMebibytes) {
  EventFrameBuffer buffer;
  const std::string block(1024 * 1024 - 2, 'x');
  for (int i = 0; i < 16; ++i) {
    ASSERT_EQ(buffer.push(block + "\n\n"), EventFrameBuffer::PushResult::ok) << i;
    frames_of(buffer);
  }
  EXPECT_EQ(buffer.received(), EventFrameBuffer::kMaxStreamBytes);
  EXPECT_EQ(buffer.push("y"), EventFrameBuffer::PushResult::stream_too_large);
}

TEST(EventFrameBufferTest, PendingFrameLimitIsOneMebibyteWithoutDelimiter) {
  {
    EventFrameBuffer buffer;
    EXPECT_EQ(buffer.push(std::string(EventFrameBuffer::kMaxPendingFrameBytes, 'x')),
              EventFrameBuffer::PushResult::ok);
    EXPECT_EQ(buffer.push("x"), EventFrameBuffer::PushResult::frame_too_large);
  }
  {
    // A delimiter anywhere in the buffer lets it grow past the limit once.
    EventFrameBuffer buffer;
    EXPECT_EQ(buffer.push("a\n\n" + std::string(EventFrameBuffer::kMaxPendingFrameBytes, 'x')),
              EventFrameBuffer::PushResult::ok);
    EXPECT_EQ(frames_of(buffer), std::vector<std::string>{"a"});
    EXPECT_EQ(buffer.push("x"), EventFrameBuffer::PushResult::frame_too_large);
  }
}

}  // namespace
}  // namespace vrel::cloud
