// A timer that fires a callback once when it is not re-armed within its limit: the stall
// watchdog of downloads. Re-arming is cheap (one store), so it can run on every read.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "core/context.hpp"

namespace quelta {

class StallTimer {
 public:
  StallTimer(std::chrono::milliseconds limit, std::function<void()> onStall);
  ~StallTimer();  // stops the timer
  StallTimer(const StallTimer&) = delete;
  StallTimer& operator=(const StallTimer&) = delete;

  void rearm();
  void stop();

 private:
  void run(std::stop_token st);

  std::chrono::milliseconds limit_;
  std::function<void()> onStall_;
  std::mutex mu_;
  std::condition_variable_any cv_;
  Clock::time_point deadline_;
  std::jthread thread_;
};

}  // namespace quelta
