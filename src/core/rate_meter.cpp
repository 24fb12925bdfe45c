/*
 * Keeps a sliding window of timed counts and derives the rate from its oldest and newest samples,
 * which the remaining time is then computed from.
 */
#include "core/rate_meter.hpp"

namespace quelta {

void RateMeter::sample(int64_t count, Clock::time_point now) {
  if (!window_.empty() && count < window_.back().second) window_.clear();
  if (window_.empty()) start_ = now;
  window_.emplace_back(now, count);
  while (window_.size() > 1 && window_[1].first - start_ <= settings_.settle) window_.pop_front();
  while (window_.size() > 2 && now - window_.front().first > settings_.window) window_.pop_front();
  double span = std::chrono::duration<double>(now - window_.front().first).count();
  // An early return leaves the previous rate in place; a span of 0, as with a lone sample, would
  // divide by zero.
  if (now - start_ < settings_.warmUp || span <= 0) return;
  rate_ = static_cast<double>(count - window_.front().second) / span;
}

void RateMeter::restart() {
  window_.clear();
  rate_ = -1;
}

double RateMeter::secondsLeft(int64_t count, int64_t total) const {
  if (rate_ <= 0 || total <= 0 || count > total) return -1;
  return static_cast<double>(total - count) / rate_;
}

}  // namespace quelta
