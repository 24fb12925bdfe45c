/*
 * Renders update reports as JSON objects, plain lines or one redrawn terminal line. Under the
 * mutex, show resets the per-phase state when the phase changes, raises the counts to the highest
 * seen, samples both meters and passes the adjusted copy to the output for its mode. The wording
 * comes from free functions that hold no state: progressParts makes the pieces, progressText joins
 * them and liveLine fits them to a width. Call finish after the last report, because a run that
 * stops early leaves its live line without a newline.
 */
#include "progress_view.hpp"

#include <fmt/format.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <vector>

#include "core/json.hpp"
#include "core/text.hpp"
#include "translate.hpp"

namespace lumo_cli {

using quelta::app::UpdateState;

using quelta::app::Phase;

std::string phaseOf(const UpdateState& s) {
  switch (s.Phase) {
    case Phase::None: return "";
    case Phase::Checking: return "checking";
    case Phase::Verifying: return "verifying";
    case Phase::Downloading: return "downloading";
    case Phase::Updating: return "updating";
    case Phase::Extracting: return "extracting";
    case Phase::Removing: return "removing";
    case Phase::Done: return "done";
  }
  return "";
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
  double rate = meter.perSecond(), left = meter.secondsLeft(s.Bytes, s.TotalBytes);
  // A negative rate or time means unknown and becomes an empty JSON value, which keeps it distinct
  // from a real 0. The rate is cut to whole bytes, the time rounded: 6.6 s gives 7.
  v["bytesPerSecond"] = rate < 0 ? quelta::json::Value() : quelta::json::Value(static_cast<int64_t>(rate));
  v["etaSeconds"] = left < 0 ? quelta::json::Value() : quelta::json::Value(static_cast<int64_t>(left + 0.5));
  v["done"] = s.Done;
  return quelta::json::dump(v, -1);
}

std::string etaText(double seconds) {
  if (seconds < 0) return "ETA --";
  // Rounding comes before the choice of unit, so 59.6 s becomes 60 and reads "ETA 1m00s" instead
  // of "ETA 60s".
  auto total = static_cast<int64_t>(seconds + 0.5);
  if (total >= 3600) return fmt::format("ETA {}h{:02}m", total / 3600, total % 3600 / 60);
  if (total >= 60) return fmt::format("ETA {}m{:02}s", total / 60, total % 60);
  return fmt::format("ETA {}s", total);
}

namespace {

// The share of the phase done, -1 when the report counts nothing.
double fractionOf(const UpdateState& s) {
  // Bytes take precedence over files when both have a total. The tests for a positive total also
  // prevent a division by zero.
  if (s.TotalBytes > 0) return static_cast<double>(s.Bytes) / static_cast<double>(s.TotalBytes);
  if (s.TotalFiles > 0) return static_cast<double>(s.Files) / static_cast<double>(s.TotalFiles);
  return -1;
}

// Picks bytes or files by the same rule as fractionOf, so the percentage and the time left
// describe the same measure.
double secondsLeft(const UpdateState& s, const RateMeter& bytes, const RateMeter& files) {
  if (s.TotalBytes > 0) return bytes.secondsLeft(s.Bytes, s.TotalBytes);
  return files.secondsLeft(s.Files, s.TotalFiles);
}

}  // namespace

std::string progressText(const UpdateState& s, const RateMeter& bytes, const RateMeter& files) {
  return fmt::format("{}", fmt::join(progressParts(s, bytes, files), ", "));
}

std::vector<std::string> progressParts(const UpdateState& s, const RateMeter& bytes, const RateMeter& files) {
  double fraction = fractionOf(s);
  if (fraction < 0) return {};
  std::vector<std::string> parts;
  // The share is capped at 100% and cut down, not rounded, so 99.9% still shows as 99%. The counts
  // that follow are printed uncapped.
  parts.push_back(fmt::format("{}%", static_cast<int>(std::min(1.0, fraction) * 100)));
  if (s.TotalBytes > 0) parts.push_back(humanBytes(s.Bytes) + " / " + humanBytes(s.TotalBytes));
  if (s.TotalFiles > 0) {
    parts.push_back(fmt::format("{} / {} files", s.Files, s.TotalFiles));
  } else if (s.Files > 0) {
    parts.push_back(fmt::format("{} files", s.Files));
  }
  // An unknown speed is left out altogether, whereas an unknown time left still appears as "ETA
  // --".
  if (s.TotalBytes > 0 && bytes.perSecond() >= 0)
    parts.push_back(humanBytes(static_cast<int64_t>(bytes.perSecond())) + "/s");
  parts.push_back(etaText(secondsLeft(s, bytes, files)));
  return parts;
}

std::string liveLine(const UpdateState& s, std::vector<std::string> parts, size_t width) {
  auto fits = [width](const std::string& line) { return line.size() <= width; };
  double fraction = fractionOf(s);
  if (fraction < 0 || parts.empty()) return fits(s.Message) ? s.Message : s.Message.substr(0, width);
  constexpr int barWidth = 30;
  // At 45% this is 0.45 * 30 = 13.5, cut to 13 '#' and followed by 17 '-'.
  int filled = static_cast<int>(std::min(1.0, fraction) * barWidth);
  std::string bar = fmt::format(" [{}{}]", std::string(filled, '#'), std::string(barWidth - filled, '-'));
  auto line = [&](const std::string& between) {
    return fmt::format("{}{} {}", s.Message, between, fmt::join(parts, ", "));
  };
  if (fits(line(bar))) return line(bar);
  // The bar goes first, then the details from the end; the percentage stays.
  while (parts.size() > 1 && !fits(line(""))) parts.pop_back();
  if (fits(line(""))) return line("");
  std::string percent = " " + parts.front();
  // Must precede the subtraction below, which is unsigned and would wrap for a width smaller than
  // the percentage. With " 45%" (4 characters) and a width of 3, substr drops the leading blank
  // and gives "45%"; with a width of 20, the message keeps 16.
  if (width <= percent.size()) return percent.substr(1, width);  // "" on a terminal of one column
  return s.Message.substr(0, width - percent.size()) + percent;
}

void ProgressView::show(const UpdateState& reported) {
  std::lock_guard lock(mu_);
  auto now = std::chrono::steady_clock::now();
  UpdateState s = reported;
  // A new phase counts from the start again. Without this reset the old maximum would hide its
  // smaller counts, and the meters would mix two phases into one speed.
  if (s.Phase != phase_) {
    phase_ = s.Phase;
    meter_.restart();
    fileMeter_.restart();
    mostFiles_ = 0;
    mostBytes_ = 0;
  }
  // Parallel workers report in any order: within a phase the counts shown never step back.
  mostFiles_ = s.Files = std::max(s.Files, mostFiles_);
  mostBytes_ = s.Bytes = std::max(s.Bytes, mostBytes_);
  // The meters are fed after the counts were raised, so a late report from a slower worker does
  // not look like a step backwards.
  meter_.sample(s.Bytes, now);
  fileMeter_.sample(s.Files, now);
  switch (mode_) {
    case ViewMode::Json:
      std::fprintf(out_, "%s\n", jsonLine(s, meter_).c_str());
      std::fflush(out_);
      return;
    case ViewMode::Lines:
      s.Message = sentence(s.Message);
      showLines(s, now);
      return;
    case ViewMode::Terminal:
      // A one-off message is a line of its own, which the live line does not overwrite.
      s.Message = sentence(s.Message);
      if (s.Phase == Phase::None && !s.Done) return noteLocked(s.Message);
      showLive(s);
      return;
  }
}

void ProgressView::note(const std::string& line) {
  std::lock_guard lock(mu_);
  noteLocked(line);
}

// The caller must hold mu_. show already does, and going through note from there would lock a
// non-recursive mutex twice. On a terminal the open live line is erased, the text takes its row,
// and the stored copy is drawn again below.
void ProgressView::noteLocked(const std::string& line) {
  if (mode_ == ViewMode::Json) return;
  if (mode_ == ViewMode::Terminal && liveLineOpen_) std::fprintf(out_, "\r\033[K");
  std::fprintf(out_, "%s\n", line.c_str());
  if (mode_ == ViewMode::Terminal && liveLineOpen_) std::fprintf(out_, "%s", liveLine_.c_str());
  std::fflush(out_);
}

void ProgressView::showLines(const UpdateState& s, std::chrono::steady_clock::time_point now) {
  using namespace std::chrono_literals;
  if (s.Message != lastMessage_) {
    std::fprintf(out_, "%s\n", s.Message.c_str());
    lastMessage_ = s.Message;
    lastLine_ = now;
  } else if (now - lastLine_ >= 5s) {
    std::string progress = progressText(s, meter_, fileMeter_);
    // lastLine_ stays unchanged here, so the first later report that has counts is printed without
    // another 5 s of waiting.
    if (progress.empty()) return;
    std::fprintf(out_, "%s: %s\n", s.Message.c_str(), progress.c_str());
    lastLine_ = now;
  } else {
    return;
  }
  std::fflush(out_);
}

void ProgressView::showLive(const UpdateState& s) {
  lastMessage_ = s.Message;
  // A line wider than the terminal would wrap, and the next redraw would clear only its last row.
  winsize size{};
  size_t width = std::string::npos;  // unknown: any
  // One column stays free, so 80 columns allow 79 characters. When out is no terminal or reports 0
  // columns, the line is not shortened.
  if (::ioctl(::fileno(out_), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) width = size.ws_col - 1u;
  liveLine_ = liveLine(s, progressParts(s, meter_, fileMeter_), width);
  std::fprintf(out_, "\r\033[K%s", liveLine_.c_str());
  if (s.Done) {
    std::fprintf(out_, "\n");
    // The newline is already written, and clearing the flag keeps finish from adding a second one.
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
