#include "core/task_runner.hpp"

#include "core/process_limits.hpp"
#include "core/spin_pause.hpp"

#include <algorithm>
#include <limits>
#include <system_error>
#include <thread>

namespace zelvano {
namespace {

// Threads left to the rest of the program below the system's limit. The limit counts every thread of
// the user, so this is room, not a guarantee: a thread the system refuses all the same is handled too.
constexpr std::size_t kThreadsForTheRest = 64;

}  // namespace

ThreadStarter system_thread_starter() {
  return [](std::function<void()> body) {
    try {
      std::thread(std::move(body)).detach();
      return true;
    } catch (const std::system_error&) {
      return false;  // EAGAIN: the user's process limit, or no memory for a stack
    }
  };
}

std::size_t default_worker_budget() {
  auto limit = thread_limit();
  if (!limit) return std::numeric_limits<std::size_t>::max();
  if (*limit > 2 * kThreadsForTheRest) return *limit - kThreadsForTheRest;
  return std::max<std::size_t>(*limit / 2, 1);
}

TaskRunner::TaskRunner(std::size_t max_workers, ThreadStarter start_thread)
    : max_workers_(max_workers), start_thread_(std::move(start_thread)) {}

TaskRunner::~TaskRunner() {
  std::unique_lock<std::mutex> lock(mutex_);
  stopping_ = true;
  wake_.notify_all();
  ended_.wait(lock, [&] { return workers_ == 0; });
}

bool TaskRunner::post(std::function<void()> task, WhenBusy when_busy) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(task));
    queued_.store(queue_.size(), std::memory_order_release);
    if (queue_.size() > idle_) {
      if (workers_ < max_workers_ && start_thread_([this] { work(); })) {
        ++workers_;
        return true;
      }
      // No worker for it now. A queued task waits for one of the busy workers; a refused one (the
      // newest, still at the back: the lock has been held since it was added) leaves at once.
      if (when_busy == WhenBusy::kRefuse || workers_ == 0) {
        queue_.pop_back();
        queued_.store(queue_.size(), std::memory_order_release);
        return false;
      }
    }
  }
  wake_.notify_one();
  return true;
}

void TaskRunner::work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (queue_.empty() && !stopping_) {
      ++idle_;
      // A short spin before sleeping: a page usually sends its next call within microseconds of an
      // answer, and waking a sleeping thread costs more than the whole loopback request.
      lock.unlock();
      auto until = std::chrono::steady_clock::now() + kSpin;
      while (queued_.load(std::memory_order_acquire) == 0 && std::chrono::steady_clock::now() < until) spin_pause();
      lock.lock();
      bool retire = false;
      while (queue_.empty() && !stopping_ && !retire) {
        if (wake_.wait_for(lock, kRetireAfter) == std::cv_status::timeout && queue_.empty() && idle_ > kKeepIdle)
          retire = true;
      }
      --idle_;
      if (retire) break;
    }
    if (queue_.empty()) break;  // stopping, and everything posted has run
    auto task = std::move(queue_.front());
    queue_.pop_front();
    queued_.store(queue_.size(), std::memory_order_release);
    lock.unlock();
    task();
    task = nullptr;
    lock.lock();
  }
  --workers_;
  ended_.notify_all();
}

}  // namespace zelvano
