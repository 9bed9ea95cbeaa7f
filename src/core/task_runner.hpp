#pragma once
// Runs background commands off the UI thread. A worker is added whenever every worker is busy, with no
// upper bound: a call that waits on the network holds a thread but no socket of its own beyond its
// connection, so a burst never queues behind calls that hang. Workers left idle after a burst retire.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace zelvano {

class TaskRunner {
 public:
  TaskRunner() = default;
  ~TaskRunner();  // runs what was posted, then waits for every worker to end
  TaskRunner(const TaskRunner&) = delete;
  TaskRunner& operator=(const TaskRunner&) = delete;

  void post(std::function<void()> task);

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_, ended_;
  std::deque<std::function<void()>> queue_;
  std::size_t workers_ = 0;
  std::size_t idle_ = 0;  // workers not running a task (spinning or asleep)
  std::atomic<std::size_t> queued_{0};
  bool stopping_ = false;
  static constexpr std::chrono::microseconds kSpin{1000};
  static constexpr std::size_t kKeepIdle = 8;
  static constexpr std::chrono::seconds kRetireAfter{10};
};

}  // namespace zelvano
