#include "progress_view.hpp"

#include <fmt/format.h>

#include "core/json.hpp"
#include "core/text.hpp"

namespace lumo_cli {

using quelta::app::UpdateState;

std::string phaseOf(const UpdateState& s) {
  if (s.Done) return "done";
  if (s.Message.starts_with("Checking for updates")) return "checking";
  if (s.Message.starts_with("Verifying game files")) return "verifying";
  if (s.Message.starts_with("Downloading")) return "downloading";
  if (s.Message == "Updating") return "updating";
  if (s.Message == "Installing") return "extracting";
  return "";
}

void RateMeter::sample(const std::string& phase, int64_t bytes, std::chrono::steady_clock::time_point now) {
  using namespace std::chrono_literals;
  if (phase != phase_ || (!window_.empty() && bytes < window_.back().second)) {
    phase_ = phase;
    window_.clear();
    start_ = now;
    rate_ = -1;
  }
  window_.emplace_back(now, bytes);
  while (window_.size() > 2 && now - window_.front().first > 5s) window_.erase(window_.begin());
  double span = std::chrono::duration<double>(now - window_.front().first).count();
  if (now - start_ < 3s || span <= 0) return;
  rate_ = static_cast<double>(bytes - window_.front().second) / span;
}

double RateMeter::secondsLeft(int64_t bytes, int64_t total) const {
  if (rate_ <= 0 || total <= 0 || bytes > total) return -1;
  return static_cast<double>(total - bytes) / rate_;
}

std::string jsonLine(const UpdateState& s, const RateMeter& meter) {
  quelta::json::Value v = quelta::json::Value::object();
  v["message"] = s.Message;
  v["phase"] = phaseOf(s);
  v["file"] = s.File;
  v["files"] = s.Files;
  v["totalFiles"] = s.TotalFiles;
  v["bytes"] = s.Bytes;
  v["totalBytes"] = s.TotalBytes;
  double rate = meter.bytesPerSecond(), left = meter.secondsLeft(s.Bytes, s.TotalBytes);
  v["bytesPerSecond"] = rate < 0 ? quelta::json::Value() : quelta::json::Value(static_cast<int64_t>(rate));
  v["etaSeconds"] = left < 0 ? quelta::json::Value() : quelta::json::Value(static_cast<int64_t>(left + 0.5));
  v["done"] = s.Done;
  return quelta::json::dump(v, -1);
}

void ProgressView::show(const UpdateState& s) {
  std::lock_guard lock(mu_);
  switch (mode_) {
    case ViewMode::Json:
      meter_.sample(phaseOf(s), s.Bytes, std::chrono::steady_clock::now());
      std::fprintf(out_, "%s\n", jsonLine(s, meter_).c_str());
      std::fflush(out_);
      return;
    case ViewMode::Lines:
      if (s.Message != lastMessage_) {
        std::fprintf(out_, "%s\n", s.Message.c_str());
        std::fflush(out_);
      }
      lastMessage_ = s.Message;
      return;
    case ViewMode::Terminal:
      showLive(s);
      return;
  }
}

std::string ProgressView::speed(int64_t bytes) {
  auto now = std::chrono::steady_clock::now();
  if (speedStart_ == std::chrono::steady_clock::time_point{} || bytes < speedStartBytes_) {
    speedStart_ = now;
    speedStartBytes_ = bytes;
    return "";
  }
  double secs = std::chrono::duration<double>(now - speedStart_).count();
  if (secs < 0.5) return "";
  return humanBytes(static_cast<int64_t>((bytes - speedStartBytes_) / secs)) + "/s";
}

void ProgressView::showLive(const UpdateState& s) {
  if (s.Message != lastMessage_) {
    speedStart_ = {};
    lastMessage_ = s.Message;
  }
  double fraction = -1;
  std::string amount;
  std::string rate;
  if (s.TotalBytes > 0) {
    fraction = static_cast<double>(s.Bytes) / static_cast<double>(s.TotalBytes);
    amount = humanBytes(s.Bytes) + " / " + humanBytes(s.TotalBytes);
    rate = speed(s.Bytes);
  } else if (s.TotalFiles > 0) {
    fraction = static_cast<double>(s.Files) / static_cast<double>(s.TotalFiles);
    amount = fmt::format("{} / {} files", s.Files, s.TotalFiles);
  }
  std::string line = s.Message;
  if (fraction >= 0) {
    constexpr int width = 30;
    int filled = static_cast<int>(std::min(1.0, fraction) * width);
    line += fmt::format(" [{}{}] {}", std::string(filled, '#'), std::string(width - filled, '-'), amount);
    if (!rate.empty()) line += "  " + rate;
  }
  std::fprintf(out_, "\r\033[K%s", line.c_str());
  if (s.Done) {
    std::fprintf(out_, "\n");
    liveLineOpen_ = false;
  } else {
    liveLineOpen_ = true;
  }
  std::fflush(out_);
}

void ProgressView::finish() {
  std::lock_guard lock(mu_);
  if (liveLineOpen_) std::fprintf(out_, "\n");
  liveLineOpen_ = false;
  std::fflush(out_);
}

}  // namespace lumo_cli
