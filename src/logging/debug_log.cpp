#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <ctime>

#include "core/env.hpp"
#include "logging/log_file.hpp"
#include "logging/logging.hpp"

namespace quelta::logging {

namespace {

// Lives until the process ends, like the file it writes to.
std::atomic<Logger*> debugLogger{nullptr};

std::string timestamp() {
  struct timeval now {};
  ::gettimeofday(&now, nullptr);
  struct tm local {};
  ::localtime_r(&now.tv_sec, &local);
  return fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02}.{:06}", local.tm_year + 1900, local.tm_mon + 1,
                     local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, now.tv_usec);
}

}  // namespace

Result<std::unique_ptr<Logger>> Logger::open(const std::string& path) {
  files::Fd fd(detail::openLogFile(path.c_str(), false));
  if (!fd) return Unexpected(Error::system(errno, "open", path));
  return std::make_unique<Logger>(std::move(fd));
}

void Logger::print(std::string_view text) {
  std::lock_guard lock(mu_);
  std::string line = timestamp();
  line += ' ';
  line += text;
  if (line.back() != '\n') line += '\n';
  ignoreError(files::FdWriter(fd_.get(), "").write(line), "the debug log cannot report its own failure");
}

void initDebug() {
  if (envValue("QUELTA_DEBUG").empty()) return;
  auto logger = Logger::open(logPath("launcher-debug.log"));
  if (!logger) return;
  (*logger)->logf("=== launcher debug session start (pid {}) ===", ::getpid());
  debugLogger.store(logger->release());
  setDroppedErrorSink([](const Error& err, std::string_view why) { debugf("dropped error ({}): {}", why, err); });
}

Logger* debug() { return debugLogger.load(); }

}  // namespace quelta::logging
