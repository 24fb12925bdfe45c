// Counts per second (bytes, files) over the last few seconds of a phase, and the time left at
// that pace. Both front ends measure their speeds and times left with it.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <utility>

namespace quelta {

class RateMeter {
 public:
  using Clock = std::chrono::steady_clock;
  struct Settings {
    Clock::duration window = std::chrono::seconds(5);  // how far back the pace is taken
    Clock::duration warmUp = std::chrono::seconds(3);  // measured time before a first rate
    // Counts reached this soon after the start are taken as already there: a resumed run finds
    // its finished files and parts in its first moments, and they were not fetched at any speed.
    Clock::duration settle = std::chrono::seconds(1);
  };

  RateMeter() = default;
  explicit RateMeter(Settings settings) : settings_(settings) {}

  // Adds the count reached at now. The last sample of the settling time is the baseline, so
  // counts that were there before the measurement began never read as speed. A count below the
  // last one (a run starting over) begins a new measurement and the last rate stays.
  void sample(int64_t count, Clock::time_point now);
  // Forgets the samples and the rate: the next sample is a new baseline.
  void restart();

  // Negative (unknown) until the measurement has lasted the warm-up.
  double perSecond() const { return rate_; }
  // Negative (unknown) without a positive rate or a total at or above count.
  double secondsLeft(int64_t count, int64_t total) const;

 private:
  Settings settings_;
  std::deque<std::pair<Clock::time_point, int64_t>> window_;
  Clock::time_point start_{};
  double rate_ = -1;
};

}  // namespace quelta
