#include "core/stall_timer.hpp"

namespace quelta {

StallTimer::StallTimer(std::chrono::milliseconds limit, std::function<void()> onStall)
    : limit_(limit), onStall_(std::move(onStall)), deadline_(Clock::now() + limit) {
  thread_ = std::jthread([this](std::stop_token st) { run(st); });
}

StallTimer::~StallTimer() { stop(); }

void StallTimer::rearm() {
  std::lock_guard lock(mu_);
  deadline_ = Clock::now() + limit_;
}

void StallTimer::stop() {
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
}

void StallTimer::run(std::stop_token st) {
  std::unique_lock lock(mu_);
  while (!st.stop_requested()) {
    auto deadline = deadline_;
    if (Clock::now() >= deadline) {
      lock.unlock();
      onStall_();
      return;
    }
    // Wakes at the deadline it saw; a re-arm in between just moves the next deadline.
    cv_.wait_until(lock, st, deadline, [] { return false; });
  }
}

}  // namespace quelta
