#pragma once
// Runs background commands off the UI thread. A worker is added whenever every worker is busy, up to a
// budget below the system's thread limit: a call that waits on the network holds a thread but no socket
// of its own beyond its connection, so a burst never queues behind calls that hang. A task that finds no
// worker and cannot get one is refused alone (post answers false) instead of taking the program down.
// Workers left idle after a burst retire.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace zelvano {

// Starts a thread that runs `body`; false, with `body` not run, when the system refuses a thread.
using ThreadStarter = std::function<bool(std::function<void()> body)>;
ThreadStarter system_thread_starter();

// Threads the runner may keep, leaving room below the process's thread limit for the rest of the program
// (the toolkit's, the HTTP client's and the keyring's threads); unbounded when the system sets no limit.
std::size_t default_worker_budget();

class TaskRunner {
 public:
  explicit TaskRunner(std::size_t max_workers = default_worker_budget(),
                      ThreadStarter start_thread = system_thread_starter());
  ~TaskRunner();  // runs what was posted, then waits for every worker to end
  TaskRunner(const TaskRunner&) = delete;
  TaskRunner& operator=(const TaskRunner&) = delete;

  // What a task does when no worker is free and none can be added.
  enum class WhenBusy {
    kRefuse,  // not run: post answers false
    kQueue,   // runs once a worker is free (refused only when the runner has no worker at all)
  };
  // False when the task was refused; it is then dropped without having run.
  [[nodiscard]] bool post(std::function<void()> task, WhenBusy when_busy = WhenBusy::kRefuse);

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_, ended_;
  std::deque<std::function<void()>> queue_;
  std::size_t workers_ = 0;
  std::size_t idle_ = 0;  // workers not running a task (spinning or asleep)
  std::atomic<std::size_t> queued_{0};
  bool stopping_ = false;
  const std::size_t max_workers_;
  const ThreadStarter start_thread_;
  static constexpr std::chrono::microseconds kSpin{1000};
  static constexpr std::size_t kKeepIdle = 8;
  static constexpr std::chrono::seconds kRetireAfter{10};
};

}  // namespace zelvano
