// Shows an update run's reports: a live line on a terminal, one line per new message
// otherwise, or one JSON object per report.
#pragma once

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/app.hpp"
#include "core/text.hpp"

namespace lumo_cli {

enum class ViewMode { Terminal, Lines, Json };

// Bytes per second over the last 5 s of one phase, and the time left at that speed.
class RateMeter {
 public:
  void sample(const std::string& phase, int64_t bytes, std::chrono::steady_clock::time_point now);
  // Unknown (negative) until the phase has given 3 s of data.
  double bytesPerSecond() const { return rate_; }
  double secondsLeft(int64_t bytes, int64_t total) const;

 private:
  std::string phase_;
  std::vector<std::pair<std::chrono::steady_clock::time_point, int64_t>> window_;
  std::chrono::steady_clock::time_point start_{};
  double rate_ = -1;
};

class ProgressView {
 public:
  ProgressView(ViewMode mode, std::FILE* out) : mode_(mode), out_(out) {}
  // Safe to call from several threads.
  void show(const quelta::app::UpdateState& s);
  // Ends a live line so that what follows starts on its own line.
  void finish();

 private:
  void showLive(const quelta::app::UpdateState& s);
  std::string speed(int64_t bytes);

  ViewMode mode_;
  std::FILE* out_;
  std::mutex mu_;
  std::string lastMessage_;
  bool liveLineOpen_ = false;
  RateMeter meter_;
  std::chrono::steady_clock::time_point speedStart_{};
  int64_t speedStartBytes_ = 0;
};

// A stable lower-case key for the phase a report belongs to: checking, verifying, downloading,
// updating, extracting or done ("" for a one-off message).
std::string phaseOf(const quelta::app::UpdateState& s);

std::string jsonLine(const quelta::app::UpdateState& s, const RateMeter& meter);
using quelta::humanBytes;

}  // namespace lumo_cli
