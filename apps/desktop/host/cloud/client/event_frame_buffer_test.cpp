/*
 * Drives EventFrameBuffer by pushing bytes in chosen pieces, draining the complete frames and
 * reading the leftover with take_rest. The cases cover which delimiter cuts first, the exact edges
 * of both size limits, the cost of bytewise input and delimiters split between pushes. Scenarios
 * start from a fresh buffer, because a failed one stays failed and the received count never goes
 * down.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "cloud/client/event_stream.hpp"

namespace vrel::cloud {
namespace {

// An empty frame is still an engaged optional, so "\n\n" yields one "" and does not end the loop;
// only nullopt does.
std::vector<std::string> frames_of(EventFrameBuffer& buffer) {
  std::vector<std::string> out;
  while (auto frame = buffer.next_frame()) out.push_back(*frame);
  return out;
}

// In "a\r\n\r\nb\n\nc" the CRLF delimiter is at 1 and the LF one at 6, so "a" is cut first. The
// search resumes at 5, finds the LF pair and gives "b", leaving "c" as the rest.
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
      // Draining after each push shows that a frame comes out once its delimiter is complete, even
      // when "\n" and "\n" arrive separately.
      for (auto& f : frames_of(buffer)) frames.push_back(f);
    }
    EXPECT_EQ(frames, c.frames);
    EXPECT_EQ(buffer.take_rest(), c.rest);
  }
}

TEST(EventFrameBufferTest, StreamLimitIsSixteenMebibytes) {
  EventFrameBuffer buffer;
  // Two bytes short of a mebibyte, so that block plus delimiter is 1,048,576 bytes and sixteen of
  // them make exactly 16,777,216.
  const std::string block(1024 * 1024 - 2, 'x');
  for (int i = 0; i < 16; ++i) {
    ASSERT_EQ(buffer.push(block + "\n\n"), EventFrameBuffer::PushResult::ok) << i;
    // Once the block is handed out, the next push can erase it. The buffer stays about one block
    // long while the received count keeps growing.
    frames_of(buffer);
  }
  EXPECT_EQ(buffer.received(), EventFrameBuffer::kMaxStreamBytes);
  EXPECT_EQ(buffer.push("y"), EventFrameBuffer::PushResult::stream_too_large);
}

TEST(EventFrameBufferTest, PendingFrameLimitIsOneMebibyteWithoutDelimiter) {
  {
    EventFrameBuffer buffer;
    // Exactly the limit is still accepted; the check is for more than the limit, so the next byte
    // is the one that fails.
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
    // With "a" and its delimiter handed out, 1,048,576 bytes are pending. One more makes 1,048,577
    // with no delimiter left to excuse them.
    EXPECT_EQ(buffer.push("x"), EventFrameBuffer::PushResult::frame_too_large);
  }
}

// A frame that arrives one byte at a time is neither searched nor moved again
// for every byte: a megabyte of single bytes takes well under a second, not
// the minutes a rescan of the whole buffer per byte would need.
TEST(EventFrameBufferTest, ByteByByteFramesAreCutInLinearTime) {
  EventFrameBuffer buffer;
  std::string body;
  for (int i = 0; i < 4; ++i) body += "data: " + std::string(250'000, 'a' + i) + (i % 2 ? "\r\n\r\n" : "\n\n");
  std::vector<std::string> frames;
  const auto started = std::chrono::steady_clock::now();
  for (char c : body) {
    // The view points at the loop variable, which changes every round. This works because push
    // appends a copy to its own buffer.
    ASSERT_EQ(buffer.push(std::string_view(&c, 1)), EventFrameBuffer::PushResult::ok);
    while (auto frame = buffer.next_frame()) frames.push_back(std::move(*frame));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  ASSERT_EQ(frames.size(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(frames[i], "data: " + std::string(250'000, 'a' + i)) << i;
  EXPECT_EQ(buffer.take_rest(), "");
}

// A delimiter split across two pushes is still found.
TEST(EventFrameBufferTest, ADelimiterSplitBetweenPushesIsFound) {
  for (const std::string delimiter : {"\n\n", "\r\n\r\n"}) {
    // The cut runs from before the delimiter to just after it. For CRLF with cut 3 the first push
    // holds 10 bytes, so the failed search records 10 - 3 = 7 as its next start, exactly where the
    // delimiter begins. A smaller overlap would miss it.
    for (std::size_t cut = 0; cut <= delimiter.size(); ++cut) {
      EventFrameBuffer buffer;
      const std::string body = "data: x" + delimiter + "data: y";
      buffer.push(std::string_view(body).substr(0, 7 + cut));
      auto first = buffer.next_frame();
      // Only when the whole delimiter is in the first push may a frame come out before the second
      // one arrives.
      if (cut < delimiter.size()) {
        EXPECT_FALSE(first) << cut;
        buffer.push(std::string_view(body).substr(7 + cut));
        first = buffer.next_frame();
      } else {
        buffer.push(std::string_view(body).substr(7 + cut));
      }
      ASSERT_TRUE(first) << cut;
      EXPECT_EQ(*first, "data: x");
      EXPECT_EQ(buffer.take_rest(), "data: y");
    }
  }
}

}  // namespace
}  // namespace vrel::cloud
