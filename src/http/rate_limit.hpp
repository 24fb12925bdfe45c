// A cap on the bytes per second that all downloads of a client receive together: one token
// bucket shared by every body read through the client, not a cap per connection. Each read
// pays for its buffer first and waits while the bucket is in debt; meanwhile the transfer is
// paused and TCP holds the sender back.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "core/context.hpp"
#include "http/client.hpp"

namespace quelta::http {

// Safe for concurrent use; the rate may change at any time and applies to requests sent after.
class RateLimit {
 public:
  explicit RateLimit(int64_t bytesPerSecond = 0) { setRate(bytesPerSecond); }
  // 0 or less: no limit.
  void setRate(int64_t bytesPerSecond);
  int64_t rate() const { return rate_.load(); }
  // The most bytes one read should ask for: about a fiftieth of a second's worth (at least
  // 16 KiB), so that a reader never waits long; 0 without a limit.
  size_t chunk() const;
  // Counts n bytes about to be received and waits until the bucket has caught up with them;
  // returns early when ctx ends.
  void take(const Context& ctx, int64_t n);
  // Returns what a read was allowed but did not receive.
  void giveBack(int64_t n);

 private:
  std::atomic<int64_t> rate_{0};
  std::mutex mu_;
  double tokens_ = 0;  // negative: bytes received ahead of the rate
  Clock::time_point last_ = Clock::now();
};

// A client with client's transport whose response bodies draw on limit while its rate is set.
std::shared_ptr<Client> withRateLimit(const std::shared_ptr<Client>& client, std::shared_ptr<RateLimit> limit);

// A rate as a user writes it: digits with an optional k, M or G (1024, 1024², 1024³; either
// letter case), bytes per second, as curl's --limit-rate reads it. "0" is no limit. None for
// anything else, or a rate past 2^53.
std::optional<int64_t> parseRate(std::string_view text);

}  // namespace quelta::http
