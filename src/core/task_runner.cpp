#include "core/task_runner.hpp"

#include "core/spin_pause.hpp"

#include <thread>

namespace zelvano {
namespace {}  // namespace

TaskRunner::~TaskRunner() {
  std::unique_lock<std::mutex> lock(mutex_);
  stopping_ = true;
  wake_.notify_all();
  ended_.wait(lock, [&] { return workers_ == 0; });
}

void TaskRunner::post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(task));
    queued_.store(queue_.size(), std::memory_order_release);
    if (queue_.size() > idle_) {
      ++workers_;
      std::thread([this] { work(); }).detach();
      return;
    }
  }
  wake_.notify_one();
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
