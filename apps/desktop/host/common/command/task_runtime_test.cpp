/*
 * Exercises the runtime's two pools through real threads: growth, retirement, shutdown and
 * exceptions. Latches, barriers and promises force the interleavings, so the expected results do
 * not depend on timing; only retirement is polled for.
 */
#include "common/command/task_runtime.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <barrier>
#include <latch>
#include <thread>

using vrel::TaskRuntime;

TEST(TaskRuntime, ALaterTaskCanFinishFirst) {
  auto runtime = TaskRuntime::create({.workers = 2});
  std::latch second_done(1);
  std::mutex mutex;
  std::vector<int> order;
  std::latch both(2);
  runtime->spawn([&] {
    // Holds this task back until the second has recorded its number, which makes {2, 1} the only
    // possible order.
    second_done.wait();
    std::lock_guard lock(mutex);
    order.push_back(1);
    both.count_down();
  });
  runtime->spawn([&] {
    {
      std::lock_guard lock(mutex);
      order.push_back(2);
    }
    second_done.count_down();
    both.count_down();
  });
  // Both count-downs follow the pushes, so after this wait the vector can be read without the
  // mutex.
  both.wait();
  EXPECT_EQ(order, (std::vector<int>{2, 1}));
}

// Tasks block on network calls, so a pool whose threads are all busy must
// grow instead of queueing: these tasks can only finish when all run at once.
TEST(TaskRuntime, BothPoolsGrowWhenEveryThreadIsBusy) {
  constexpr int kTogether = 8;
  auto runtime = TaskRuntime::create({.workers = 1, .max_workers = kTogether, .max_blocking = kTogether});
  // Nobody passes a barrier of eight until the eighth arrives. With one resident worker and no
  // resident blocking thread, each pool has to reach its full limit; a pool stuck at seven would
  // hang here rather than fail.
  std::barrier tasks_meet(kTogether);
  std::barrier jobs_meet(kTogether);
  std::latch done(2 * kTogether);
  for (int i = 0; i < kTogether; ++i) {
    ASSERT_TRUE(runtime->spawn([&] {
      tasks_meet.arrive_and_wait();
      done.count_down();
    }));
    ASSERT_TRUE(runtime->spawn_blocking([&] {
      jobs_meet.arrive_and_wait();
      done.count_down();
    }));
  }
  done.wait();
}

TEST(TaskRuntime, ATaskWaitsForItsBlockingJob) {
  auto runtime = TaskRuntime::create();
  std::promise<int> answer;
  runtime->spawn([&] {
    // The worker blocks on the future while the job runs in the other pool, which starts without
    // threads and creates one for it.
    auto future = runtime->run_blocking([] { return 41; });
    answer.set_value(future.get() + 1);
  });
  EXPECT_EQ(answer.get_future().get(), 42);
}

TEST(TaskRuntime, ShutdownFinishesAcceptedWorkAndRefusesNewWork) {
  auto runtime = TaskRuntime::create({.workers = 1});
  std::atomic<int> ran = 0;
  std::latch release(1);
  runtime->spawn([&] {
    release.wait();
    ++ran;
  });
  for (int i = 0; i < 20; ++i) runtime->spawn([&] { ++ran; });
  // Must come before shutdown(), which joins the thread waiting on this latch and would otherwise
  // never return.
  release.count_down();
  runtime->shutdown();
  // The held task plus the 20 queued ones. shutdown() has joined the threads, so no further
  // waiting is needed.
  EXPECT_EQ(ran.load(), 21);
  EXPECT_FALSE(runtime->spawn([&] { ++ran; }));
  EXPECT_FALSE(runtime->spawn_blocking([&] { ++ran; }));
  // run_blocking() ignores the refusal; dropping the job destroys the last reference to its
  // promise, and that breaks the future.
  auto refused = runtime->run_blocking([] { return 1; });
  EXPECT_THROW(refused.get(), std::future_error);
  runtime->shutdown();  // a second shutdown is harmless
}

// Waits (generously: the machine may be busy) until `condition` holds.
bool eventually(const std::function<bool()>& condition) {
  // A monotonic clock, so a change of the system time cannot shorten or stretch the wait.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST(TaskRuntime, ExtraThreadsRetireAndThePoolKeepsWorking) {
  auto runtime =
      TaskRuntime::create({.workers = 1, .max_workers = 4, .idle_retire = std::chrono::milliseconds(5)});
  EXPECT_EQ(runtime->worker_threads(), 1u);
  // Later rounds start from the single thread left over, which shows that the pool can grow again
  // after retiring threads.
  for (int round = 0; round < 3; ++round) {
    // Four tasks that can only end together: the pool grows to four threads.
    std::barrier meet(4);
    std::latch done(4);
    std::atomic<std::size_t> seen_threads{0};
    for (int i = 0; i < 4; ++i)
      ASSERT_TRUE(runtime->spawn([&] {
        meet.arrive_and_wait();
        seen_threads = std::max(seen_threads.load(), runtime->worker_threads());
        done.count_down();
      }));
    done.wait();
    EXPECT_EQ(seen_threads.load(), 4u) << "round " << round;
    // Idle, the three extra threads retire; the resident one stays.
    EXPECT_TRUE(eventually([&] { return runtime->worker_threads() == 1; }))
        << "round " << round << ": " << runtime->worker_threads() << " threads left";
  }
  // The one that stayed still runs work.
  std::promise<void> ran;
  ASSERT_TRUE(runtime->spawn([&] { ran.set_value(); }));
  EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // With the remaining thread idle, one queued job gives idle_ < queue_.size() as 1 < 1, so no
  // second thread is started.
  EXPECT_EQ(runtime->worker_threads(), 1u);
}

TEST(TaskRuntime, AThrowingTaskDoesNotTakeTheRuntimeDown) {
  auto runtime = TaskRuntime::create({.workers = 1});
  // An exception leaving a thread's function would call std::terminate. The pool catches it around
  // the job and prints it, so the process lives on to run the second task.
  runtime->spawn([] { throw std::runtime_error("boom"); });
  std::promise<void> after;
  runtime->spawn([&] { after.set_value(); });
  EXPECT_EQ(after.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}
