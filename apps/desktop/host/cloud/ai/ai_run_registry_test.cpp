/*
 * Tests the registry and its cancel signals without any network stream. They pin down that an id
 * belongs to one run at a time, that a cancel reaches the intended runs and no others, and that a
 * raised signal releases a waiting thread. Each test builds its own registry, so no state passes
 * between them.
 */
#include "cloud/ai/ai_run_registry.hpp"

#include <gtest/gtest.h>

#include <thread>

using vrel::ai::AiRunRegistry;
using vrel::ai::ai_cancel_run;

TEST(AiRunRegistry, ASecondRunWithTheSameIdIsRefused) {
  AiRunRegistry registry;
  auto first = registry.register_run("run_a");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(registry.register_run("run_a"), nullptr);
  EXPECT_NE(registry.register_run("run_b"), nullptr);
}

TEST(AiRunRegistry, AFinishedRunLeavesANewerRunWithTheSameIdAlone) {
  AiRunRegistry registry;
  auto old_run = registry.register_run("run_a");
  registry.finish_run("run_a", old_run);
  auto new_run = registry.register_run("run_a");
  ASSERT_NE(new_run, nullptr);
  // The late second finish carries the old signal. The id matches but the pointer does not, so the
  // new run's entry must survive.
  registry.finish_run("run_a", old_run);
  EXPECT_TRUE(registry.contains("run_a"));
  registry.finish_run("run_a", new_run);
  EXPECT_FALSE(registry.contains("run_a"));
}

TEST(AiRunRegistry, CancelAllRaisesEveryRunAndSaysHowMany) {
  AiRunRegistry registry;
  EXPECT_EQ(registry.cancel_all(), 0u);
  auto a = registry.register_run("run_a");
  auto b = registry.register_run("run_b");
  auto done = registry.register_run("run_done");
  registry.finish_run("run_done", done);
  EXPECT_EQ(registry.cancel_all(), 2u);
  EXPECT_TRUE(a->raised());
  EXPECT_TRUE(b->raised());
  EXPECT_FALSE(done->raised()) << "a finished run is not the registry's any more";
  // Each run still ends itself, as after its own cancel.
  EXPECT_TRUE(registry.contains("run_a"));
}

TEST(AiCancelRun, TrimsTheIdAndRaisesOnlyThatRun) {
  struct Case {
    const char* sent;
    const char* looked_up;
    bool cancelled;
  };
  // Trimming covers Unicode white space as well as ASCII. The id that remains must match exactly:
  // another letter case or a mere prefix cancels nothing, and an id of white space alone is looked
  // up as empty.
  const Case cases[] = {
      {"run_1", "run_1", true},
      {"  run_1\t\n", "run_1", true},
      {"\xe3\x80\x80run_1\xc2\xa0", "run_1", true},  // ideographic and no-break space
      {"RUN_1", "RUN_1", false},
      {"run_", "run_", false},
      {"", "", false},
      {" \xe2\x80\x83 ", "", false},
  };
  // A raised signal stays raised, so each case needs fresh runs for its checks on raised() to mean
  // anything.
  for (const auto& c : cases) {
    AiRunRegistry registry;
    auto run = registry.register_run("run_1");
    auto other = registry.register_run("run_2");
    auto response = ai_cancel_run(registry, c.sent);
    EXPECT_EQ(response.run_id, c.looked_up) << c.sent;
    EXPECT_EQ(response.cancelled, c.cancelled) << c.sent;
    EXPECT_EQ(run->raised(), c.cancelled) << c.sent;
    EXPECT_FALSE(other->raised());
  }
}

TEST(AiCancelRun, AnswerKeepsItsKeyOrder) {
  AiRunRegistry registry;
  EXPECT_EQ(to_json(ai_cancel_run(registry, "run_x")).dump(), R"({"runId":"run_x","cancelled":false})");
}

TEST(CancelSignal, WakesAWaitingStream) {
  AiRunRegistry registry;
  auto run = registry.register_run("run_1");
  // The cancel may land before or after the wait begins. Both orders must give true, since the
  // wait checks the flag before it sleeps; ten seconds is only the upper bound.
  std::thread canceller([&] { registry.cancel("run_1"); });
  EXPECT_TRUE(run->wait_for(std::chrono::seconds(10)));
  canceller.join();
  auto idle = registry.register_run("run_2");
  EXPECT_FALSE(idle->wait_for(std::chrono::milliseconds(1)));
}
