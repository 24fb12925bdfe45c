// Shows an update run's reports: a live line on a terminal (the phase, a bar, what is done of
// how much, the speed over the last 5 s and the time left), one line per new message and one
// every 5 s of a long phase otherwise, or one JSON object per report.
#pragma once

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "core/rate_meter.hpp"
#include "core/text.hpp"

namespace lumo_cli {

enum class ViewMode { Terminal, Lines, Json };

// Speeds over the last 5 s of one phase, unknown until the phase has given 3 s of data.
using quelta::RateMeter;

class ProgressView {
 public:
  ProgressView(ViewMode mode, std::FILE* out) : mode_(mode), out_(out) {}
  // Safe to call from several threads.
  void show(const quelta::app::UpdateState& s);
  // A line of its own, such as what a run repaired, above the live line (which stays).
  void note(const std::string& line);
  // Ends a live line so that what follows starts on its own line.
  void finish();

 private:
  void showLive(const quelta::app::UpdateState& s);
  void showLines(const quelta::app::UpdateState& s, std::chrono::steady_clock::time_point now);
  void noteLocked(const std::string& line);

  ViewMode mode_;
  std::FILE* out_;
  std::mutex mu_;
  std::string lastMessage_;
  std::chrono::steady_clock::time_point lastLine_{};
  bool liveLineOpen_ = false;
  std::string liveLine_;  // as last drawn
  int64_t mostFiles_ = 0, mostBytes_ = 0;  // of this phase
  // The phase of the last report; a new phase restarts the meters.
  quelta::app::Phase phase_ = quelta::app::Phase::None;
  RateMeter meter_;       // bytes
  RateMeter fileMeter_;  // files, for the time left of a phase that counts no bytes
};

// "ETA 3m12s", "ETA 45s", "ETA 1h02m"; "ETA --" for a negative (unknown) time.
std::string etaText(double seconds);
// What a report says of its progress: "45%, 12.3 MiB / 27.1 MiB, 3 / 9 files, 2.1 MiB/s, ETA 7s"
// with the parts it has; "" when it counts nothing.
std::string progressText(const quelta::app::UpdateState& s, const RateMeter& bytes, const RateMeter& files);
// The same parts one by one, the percentage first.
std::vector<std::string> progressParts(const quelta::app::UpdateState& s, const RateMeter& bytes,
                                       const RateMeter& files);
// The live line: the message, a bar and the parts, as much as fits width columns: the
// bar goes first, then the parts from the end, the percentage last of all.
std::string liveLine(const quelta::app::UpdateState& s, std::vector<std::string> parts, size_t width);

// A stable lower-case key for the phase a report belongs to: checking, verifying, downloading,
// updating, extracting, removing or done ("" for a one-off message).
std::string phaseOf(const quelta::app::UpdateState& s);

std::string jsonLine(const quelta::app::UpdateState& s, const RateMeter& meter);
using quelta::humanBytes;

}  // namespace lumo_cli
