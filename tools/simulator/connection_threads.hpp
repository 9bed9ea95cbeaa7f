#pragma once
// One thread per open connection, up to a cap. A pool of fixed size lets silent or slow connections
// hold every worker while a normal request waits behind them; here each connection waits on its own.
#include <httplib.h>

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

namespace sim {

class ConnectionThreads : public httplib::TaskQueue {
 public:
  explicit ConnectionThreads(size_t max_threads);
  // Blocks the accepting thread while the cap is reached (the kernel's backlog holds the rest).
  void enqueue(std::function<void()> fn) override;
  // Waits until every connection thread has finished.
  void shutdown() override;

 private:
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    size_t running = 0;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  size_t max_;
};

}  // namespace sim
