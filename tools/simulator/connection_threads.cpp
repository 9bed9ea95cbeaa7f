#include "connection_threads.hpp"

#include <thread>

namespace sim {

ConnectionThreads::ConnectionThreads(size_t max_threads) : max_(max_threads) {}

void ConnectionThreads::enqueue(std::function<void()> fn) {
  std::unique_lock lock(shared_->mu);
  shared_->cv.wait(lock, [&] { return shared_->running < max_; });
  ++shared_->running;
  // The thread keeps its own reference: it may still be unlocking after shutdown() has returned.
  std::thread([s = shared_, fn = std::move(fn)] {
    fn();
    std::lock_guard done(s->mu);
    --s->running;
    s->cv.notify_all();
  }).detach();
}

void ConnectionThreads::shutdown() {
  std::unique_lock lock(shared_->mu);
  shared_->cv.wait(lock, [&] { return shared_->running == 0; });
}

}  // namespace sim
