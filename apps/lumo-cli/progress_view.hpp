// Shows an update run's reports: a live line on a terminal, one line per new message
// otherwise, or one JSON object per report.
#pragma once

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>

#include "app/app.hpp"

namespace lumo_cli {

enum class ViewMode { Terminal, Lines, Json };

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
  std::chrono::steady_clock::time_point speedStart_{};
  int64_t speedStartBytes_ = 0;
};

std::string jsonLine(const quelta::app::UpdateState& s);

}  // namespace lumo_cli
