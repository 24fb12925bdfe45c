/*
 * Appends timestamped, redacted lines to the launcher's logs and bounds their size by renaming
 * full files to numbered generations. Logger::print builds a line, then under the logger's mutex
 * rotates the file, or follows a rotation made by another process, and writes. initLog and
 * initDebug publish their loggers through atomic pointers, so launcherLog and debug return null
 * until those calls succeed.
 */
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>

#include <quelta/build_settings.hpp>

#include "core/env.hpp"
#include "logging/log_file.hpp"
#include "logging/logging.hpp"
#include "logging/redact.hpp"
#include "platform/platform.hpp"

namespace quelta::logging {

namespace {

constexpr const char* launcherLogName = "launcher.log";

// Each lives until the process ends, like the file it writes to.
std::atomic<Logger*> debugLogger{nullptr};
std::atomic<Logger*> mainLogger{nullptr};
std::atomic<bool> debugSwitch{false};

std::string timestamp() {
  struct timeval now {};
  ::gettimeofday(&now, nullptr);
  struct tm local {};
  ::localtime_r(&now.tv_sec, &local);
  // tm_year counts from 1900 and tm_mon from 0. Microseconds are padded to six digits, so 1500
  // prints as ".001500" and lines sort as text.
  return fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02}.{:06}", local.tm_year + 1900, local.tm_mon + 1,
                     local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, now.tv_usec);
}

std::string rotatedName(const std::string& path, int generation) {
  return generation == 0 ? path : fmt::format("{}.{}", path, generation);
}

// Inode numbers repeat across file systems, so the device must match too.
bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

Result<std::unique_ptr<Logger>> Logger::open(const std::string& path, Rotation rotation) {
  files::Fd fd(detail::openLogFile(path.c_str(), false));
  if (!fd) return Unexpected(Error::system(errno, "open", path));
  return std::make_unique<Logger>(std::move(fd), path, rotation);
}

// A failed open leaves fd_ empty and print drops the line; with rotation on, the next line tries
// again through followName.
void Logger::reopen() { fd_ = files::Fd(detail::openLogFile(path_.c_str(), false)); }

void Logger::rotateIfFull(size_t adding) {
  // A logger built from a bare descriptor has no name to rename or reopen.
  if (rotation_.maxBytes <= 0 || path_.empty()) return;
  auto followName = [this] {
    // Another writer rotated the file (or removed it): its name now holds the new one.
    struct stat own {}, named {};
    if (fd_ && ::fstat(fd_.get(), &own) == 0 && ::lstat(path_.c_str(), &named) == 0 && sameFile(own, named))
      return own.st_size;
    reopen();
    return fd_ && ::fstat(fd_.get(), &own) == 0 ? own.st_size : off_t{0};
  };
  // A file may reach maxBytes exactly: at 10485700 of 10485760 bytes, a 60-byte line still fits
  // and a 61-byte one rotates.
  if (followName() + static_cast<off_t>(adding) <= rotation_.maxBytes || !fd_) return;
  // Two writers that fill the file at once rotate it once: the second finds the name moved on.
  ::flock(fd_.get(), LOCK_EX);
  struct stat own {}, named {};
  // Checked again because another process may have rotated while this one waited for the lock; a
  // second rotation would push out the oldest file for nothing.
  bool stillCurrent = ::fstat(fd_.get(), &own) == 0 && ::lstat(path_.c_str(), &named) == 0 && sameFile(own, named);
  if (stillCurrent) {
    // Oldest first, so no file still needed is overwritten: with keep 3, ".1" replaces ".2", then
    // the current file becomes ".1".
    for (int generation = rotation_.keep - 1; generation >= 1; --generation)
      ::rename(rotatedName(path_, generation - 1).c_str(), rotatedName(path_, generation).c_str());
    if (rotation_.keep <= 1) ::unlink(path_.c_str());
  }
  ::flock(fd_.get(), LOCK_UN);
  // After a rename the old descriptor still points at the file now called ".1".
  reopen();
}

void Logger::print(std::string_view text) {
  std::string line = timestamp();
  line += ' ';
  line += redact(text.substr(0, maxEntry));
  // The timestamp keeps line from being empty, so back() is valid even for empty text.
  if (line.back() != '\n') line += '\n';
  std::lock_guard lock(mu_);
  rotateIfFull(line.size());
  if (!fd_) return;
  ignoreError(files::FdWriter(fd_.get(), "").write(line), "the log cannot report its own failure");
}

std::string stateFolder() {
  std::string state = platform::userStateDir();
  return state.empty() ? "" : files::join(state, "LumoQuelta");
}

std::string launcherLogPath() {
  std::string folder = stateFolder();
  return folder.empty() ? "" : files::join(folder, launcherLogName);
}

std::vector<std::string> launcherLogFiles() {
  std::vector<std::string> out;
  std::string path = launcherLogPath();
  if (path.empty()) return out;
  for (int generation = 0; generation < logRotation.keep; ++generation) {
    std::string file = rotatedName(path, generation);
    if (files::exists(file)) out.push_back(file);
  }
  return out;
}

void initLog(std::string_view program) {
  std::string folder = stateFolder();
  // The folder is prepared here because Logger::open does not create it.
  if (folder.empty() || mainLogger.load() != nullptr || !detail::prepareFolder(folder.c_str(), true)) return;
  auto logger = Logger::open(launcherLogPath(), logRotation);
  if (!logger) return;
  (*logger)->logf("=== {} {} start (pid {}) ===", program, build::Version, ::getpid());
  // Published after the banner, so no other line of this process precedes it.
  mainLogger.store(logger->release());
}

Logger* launcherLog() { return mainLogger.load(); }

void initDebug() {
  if (envValue("QUELTA_DEBUG").empty()) return;
  auto logger = Logger::open(logPath("launcher-debug.log"), logRotation);
  if (!logger) return;
  (*logger)->logf("=== launcher debug session start (pid {}) ===", ::getpid());
  debugLogger.store(logger->release());
  setDroppedErrorSink([](const Error& err, std::string_view why) { debugf("dropped error ({}): {}", why, err); });
}

Logger* debug() { return debugLogger.load(); }

void setDebugLines(bool on) { debugSwitch.store(on); }
bool debugLines() { return debugSwitch.load(); }

}  // namespace quelta::logging
