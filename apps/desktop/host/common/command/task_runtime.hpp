#pragma once
// The asynchronous runtime of the task commands: a pool of worker threads for
// tasks and a separate pool for blocking work (credential-store calls).
//
// Tasks are plain functions that may block on network calls (the cloud client
// is synchronous), so neither pool lets a queued job wait behind busy threads
// while it may still grow: each starts another thread, up to its limit, when
// no thread is idle. Threads beyond the pool's resident count retire after
// being idle for a while.
//
// Replies from tasks go through the call's ReplyFn, which hands them to the
// GTK main thread; nothing here touches the window.
#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

namespace vrel {

class ThreadPool;

class TaskRuntime {
 public:
  struct Options {
    std::size_t workers = 0;           // resident worker threads; 0: one per core (at least 2)
    std::size_t max_workers = 64;      // the worker pool grows up to this
    std::size_t max_blocking = 64;     // the blocking pool starts empty and grows up to this
    std::chrono::milliseconds idle_retire{10'000};
  };

  static std::shared_ptr<TaskRuntime> create();
  static std::shared_ptr<TaskRuntime> create(Options options);
  // Shuts down (see shutdown()).
  ~TaskRuntime();
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  // Runs `task` on a worker thread. False once the runtime is shut down (the
  // task is then dropped unrun). Any thread.
  bool spawn(std::function<void()> task);
  // Runs `job` on the blocking pool. False once shut down. Any thread.
  bool spawn_blocking(std::function<void()> job);

  // Runs `job` on the blocking pool and gives its result; a task waits on the
  // future. After shut-down the future holds std::future_error(broken_promise).
  template <class F>
  auto run_blocking(F job) -> std::future<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    auto promise = std::make_shared<std::promise<R>>();
    auto future = promise->get_future();
    spawn_blocking([promise, job = std::move(job)]() mutable {
      if constexpr (std::is_void_v<R>) {
        job();
        promise->set_value();
      } else {
        promise->set_value(job());
      }
    });
    return future;
  }

  // Threads of the worker pool and of the blocking pool now (retiring ones
  // no longer count). For tests and diagnostics.
  std::size_t worker_threads() const;
  std::size_t blocking_threads() const;

  // Stops taking work, lets every job already accepted run to its end, and
  // joins all threads. Idempotent. Must not be called from one of the
  // runtime's own threads (that thread is then left to finish by itself).
  void shutdown();

 private:
  explicit TaskRuntime(Options options);
  std::unique_ptr<ThreadPool> workers_;
  std::unique_ptr<ThreadPool> blocking_;
};

}  // namespace vrel
