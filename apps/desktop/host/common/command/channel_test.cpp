/*
 * Checks channel handles and the scripts a ChannelSender hands to its page. The handle test is a
 * table of texts and expected ids; the others send events through a FakePage and compare the
 * scripts it recorded. Senders live in an inner block where the end marker matters, because it is
 * written only when the last copy is destroyed, and the assertions must run after that.
 */
#include "common/command/channel.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "testing/fake_page.hpp"

using vrel::ChannelSender;
using vrel::parse_channel_handle;
using vrel::testing::FakePage;

TEST(ChannelHandle, OnlyThePrefixAndADecimalIdAreAccepted) {
  struct Case {
    const char* handle;
    std::optional<std::uint64_t> id;
  };
  // Leading zeros are accepted, so "007" and "7" name the same id. The two 16-digit rows sit on
  // either side of the numeric limit, while the row of twenty nines is already refused for its
  // length, before any conversion.
  const Case cases[] = {
      {"__CHANNEL__:0", 0},
      {"__CHANNEL__:42", 42},
      {"__CHANNEL__:007", 7},
      {"__CHANNEL__:9007199254740991", 9007199254740991ull},
      {"__CHANNEL__:9007199254740992", std::nullopt},  // beyond what the page holds exactly
      {"__CHANNEL__:99999999999999999999", std::nullopt},
      {"__CHANNEL__:", std::nullopt},
      {"__CHANNEL__:-1", std::nullopt},
      {"__CHANNEL__:+1", std::nullopt},
      {"__CHANNEL__: 1", std::nullopt},
      {"__CHANNEL__:1 ", std::nullopt},
      {"__CHANNEL__:1a", std::nullopt},
      {"__CHANNEL__:0x1", std::nullopt},
      {"__channel__:1", std::nullopt},
      {" __CHANNEL__:1", std::nullopt},
      {"__CHANNEL__1", std::nullopt},
      {"1", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_channel_handle(c.handle), c.id) << c.handle;
}

TEST(ChannelSender, EventsCarryARunningIndexAndTheLastOwnerSendsTheEnd) {
  auto page = std::make_shared<FakePage>();
  {
    ChannelSender sender(7, page);
    sender.send(nlohmann::ordered_json{{"event", "started"}, {"data", {{"contentLength", nullptr}}}});
    {
      ChannelSender copy = sender;
      copy.send_json(R"({"event":"finished"})");
    }
    // Two scripts means the two events alone: the copy shared the sender's state, so its
    // destruction left one owner and wrote no marker.
    EXPECT_EQ(page->scripts().size(), 2u) << "a copy going away must not end the channel";
    sender.send(nlohmann::json("text"));
  }
  // The copy's event takes index 1 and the original goes on with 2, which shows the index is
  // shared. The marker carries 3, the index a fourth event would have had.
  EXPECT_EQ(page->scripts(), (std::vector<std::string>{
                                 R"(window.__VREL_IPC__.__channel(7, 0, {"event":"started","data":{"contentLength":null}}))",
                                 R"(window.__VREL_IPC__.__channel(7, 1, {"event":"finished"}))",
                                 R"(window.__VREL_IPC__.__channel(7, 2, "text"))",
                                 "window.__VREL_IPC__.__channelEnd(7, 3)",
                             }));
}

TEST(ChannelSender, AChannelWithoutEventsStillEnds) {
  auto page = std::make_shared<FakePage>();
  { ChannelSender sender(3, page); }
  // A next index of 0 tells the page that there is no earlier event to wait for.
  EXPECT_EQ(page->scripts(), std::vector<std::string>{"window.__VREL_IPC__.__channelEnd(3, 0)"});
}

TEST(ChannelSender, LineAndParagraphSeparatorsAreEscapedForTheScript) {
  auto page = std::make_shared<FakePage>();
  {
    ChannelSender sender(1, page);
    sender.send(nlohmann::json{{"text", "a\u2028b\u2029c"}});
  }
  // The raw string holds a backslash, "u2028" and so on as plain characters, whereas the event
  // sent held the separators themselves.
  EXPECT_EQ(page->scripts().at(0), R"(window.__VREL_IPC__.__channel(1, 0, {"text":"a\u2028b\u2029c"}))");
}

TEST(ChannelSender, InvalidUtf8InAnEventDoesNotLoseTheEvent) {
  auto page = std::make_shared<FakePage>();
  {
    ChannelSender sender(1, page);
    sender.send(nlohmann::json{{"text", std::string("ok\xff")}});
  }
  // The event and the end marker; a lost event would leave only the marker.
  ASSERT_EQ(page->scripts().size(), 2u);
  EXPECT_EQ(page->scripts().at(0), "window.__VREL_IPC__.__channel(1, 0, {\"text\":\"ok\xef\xbf\xbd\"})");
}

// Many events from several threads on two channels of one page: each channel
// keeps its own gap-free index sequence in delivery order, each thread's
// events stay in the order it sent them, and each end marker comes last with
// the channel's event count.
TEST(ChannelSender, EventsFromManyThreadsStayInIndexOrderPerChannel) {
  constexpr int kThreads = 6;
  constexpr int kEventsPerThread = 400;
  auto page = std::make_shared<FakePage>();
  {
    ChannelSender first(11, page);
    ChannelSender second(12, page);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // Each thread owns copies of both senders, so neither channel can end before every thread
      // has finished with it.
      threads.emplace_back([t, first, second] {
        // Odd threads send on channel 11 and even ones on 12, three threads each.
        const ChannelSender& sender = t % 2 ? first : second;
        for (int n = 0; n < kEventsPerThread; ++n) sender.send(nlohmann::json{{"t", t}, {"n", n}});
      });
    }
    for (auto& thread : threads) thread.join();
  }
  // nlohmann::json sorts its keys, so "n" comes before "t" although the event is built the other
  // way round.
  const std::regex event(R"(window\.__VREL_IPC__\.__channel\((\d+), (\d+), \{"n":(\d+),"t":(\d+)\}\))");
  const std::regex end(R"(window\.__VREL_IPC__\.__channelEnd\((\d+), (\d+)\))");
  std::map<int, int> next_index;
  std::map<int, bool> ended;
  std::map<int, int> next_n;
  for (const auto& script : page->scripts()) {
    std::smatch m;
    if (std::regex_match(script, m, event)) {
      int id = std::stoi(m[1]);
      ASSERT_FALSE(ended[id]) << "event after the end marker: " << script;
      // The map starts each channel at 0, so a gap, a repeat or a swapped pair of indexes fails at
      // once.
      ASSERT_EQ(std::stoi(m[2]), next_index[id]++) << script;
      int t = std::stoi(m[4]);
      ASSERT_EQ(t % 2 ? 11 : 12, id);
      // Threads interleave freely within a channel, but one thread's own numbers must still rise
      // by one.
      ASSERT_EQ(std::stoi(m[3]), next_n[t]++) << script;
    } else {
      ASSERT_TRUE(std::regex_match(script, m, end)) << script;
      int id = std::stoi(m[1]);
      // Indexes start at 0, so the next index equals the number of events seen.
      ASSERT_EQ(std::stoi(m[2]), next_index[id]);
      ended[id] = true;
    }
  }
  EXPECT_TRUE(ended[11] && ended[12]);
  // 6 / 2 * 400 = 1200 events; this catches events missing from the tail, which the running checks
  // cannot notice.
  EXPECT_EQ(next_index[11], kThreads / 2 * kEventsPerThread);
  EXPECT_EQ(next_index[12], kThreads / 2 * kEventsPerThread);
}
