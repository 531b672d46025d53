#include "common/command/task_runtime.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <deque>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>

namespace vrel {

// A pool that keeps `resident` threads and grows to `limit` when a job arrives
// while no thread is idle.
class ThreadPool {
 public:
  ThreadPool(std::size_t resident, std::size_t limit, std::chrono::milliseconds idle_retire)
      : resident_(resident), limit_(std::max<std::size_t>(limit, std::max<std::size_t>(resident, 1))),
        idle_retire_(idle_retire) {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < resident_; ++i) start_thread_locked();
  }

  ~ThreadPool() { shutdown(); }

  bool submit(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    queue_.push_back(std::move(job));
    if (idle_ < queue_.size() && live_ < limit_) start_thread_locked();
    if (live_ == 0) {
      // Not a single thread could be started: refuse rather than keep a job
      // that would never run (its call would never be answered).
      queue_.pop_back();
      return false;
    }
    wake_.notify_one();
    return true;
  }

  std::size_t live() const {
    std::lock_guard lock(mutex_);
    return live_;
  }

  void shutdown() {
    std::list<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      threads.splice(threads.end(), threads_);
      threads.splice(threads.end(), retired_);
    }
    wake_.notify_all();
    for (auto& thread : threads) {
      if (thread.get_id() == std::this_thread::get_id()) thread.detach();
      else if (thread.joinable()) thread.join();
    }
  }

 private:
  // A thread the system refuses (resource limits) is not an error here: the
  // pool carries on with the threads it has.
  void start_thread_locked() {
    threads_.emplace_back();
    auto self = std::prev(threads_.end());
    try {
      *self = std::thread([this, self] { work(self); });
      ++live_;
    } catch (const std::system_error&) {
      threads_.erase(self);
    }
  }

  void work(std::list<std::thread>::iterator self) {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      bool woke = wake_.wait_for(lock, idle_retire_, [this] { return stopping_ || !queue_.empty(); });
      --idle_;
      if (!queue_.empty()) {
        auto job = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        run(job);
        job = nullptr;  // drop what the job captured before taking the lock again
        lock.lock();
        continue;
      }
      if (stopping_) break;
      // Idle for a whole retire period: leave if the pool can spare us. The
      // thread object moves to `retired_` for the next retiring thread (or
      // shutdown()) to join; earlier retirees are joined here, off the lock.
      if (!woke && live_ > resident_) {
        --live_;
        std::list<std::thread> earlier;
        earlier.splice(earlier.end(), retired_);
        retired_.splice(retired_.end(), threads_, self);
        lock.unlock();
        for (auto& thread : earlier) thread.join();
        return;
      }
    }
    --live_;
  }

  static void run(std::function<void()>& job) {
    try {
      job();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "vrel: a background task ended with an exception: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "vrel: a background task ended with an exception\n");
    }
  }

  const std::size_t resident_;
  const std::size_t limit_;
  const std::chrono::milliseconds idle_retire_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::list<std::thread> threads_;
  std::list<std::thread> retired_;
  std::size_t live_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

std::shared_ptr<TaskRuntime> TaskRuntime::create() { return create(Options{}); }

std::shared_ptr<TaskRuntime> TaskRuntime::create(Options options) {
  return std::shared_ptr<TaskRuntime>(new TaskRuntime(options));
}

TaskRuntime::TaskRuntime(Options options) {
  std::size_t workers = options.workers;
  if (workers == 0) workers = std::max(2u, std::thread::hardware_concurrency());
  workers_ = std::make_unique<ThreadPool>(workers, std::max(workers, options.max_workers), options.idle_retire);
  blocking_ = std::make_unique<ThreadPool>(0, options.max_blocking, options.idle_retire);
}

TaskRuntime::~TaskRuntime() { shutdown(); }

bool TaskRuntime::spawn(std::function<void()> task) { return workers_->submit(std::move(task)); }

bool TaskRuntime::spawn_blocking(std::function<void()> job) { return blocking_->submit(std::move(job)); }

std::size_t TaskRuntime::worker_threads() const { return workers_->live(); }

std::size_t TaskRuntime::blocking_threads() const { return blocking_->live(); }

void TaskRuntime::shutdown() {
  // Tasks may still hand work to the blocking pool while they finish.
  workers_->shutdown();
  blocking_->shutdown();
}

}  // namespace vrel
