// The window program's diagnostic files: the debug log (on when QUELTA_DEBUG is set) and the
// crash report. The packages below the window program do not log.
#pragma once

#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/files.hpp"

namespace quelta::logging {

// A folder a log file may go to. A private one is the user's own state folder: created 0700,
// refused when it is a link or another user's, and closed to group and others if it is not.
struct LogFolder {
  // A plain path is a folder that is used as it is (the launcher's own).
  LogFolder(std::string folder, bool makePrivate = false) : path(std::move(folder)), isPrivate(makePrivate) {}
  LogFolder(const char* folder) : LogFolder(std::string(folder)) {}
  bool operator==(const LogFolder&) const = default;

  std::string path;
  bool isPrivate;
};

// Where a log file of this name goes: the first of logFolders() where it can be opened as
// Logger::open does (the folder is created, the file may be left empty), else the bare name.
std::string logPath(std::string_view name);
// The launcher's folder; then the private $XDG_STATE_HOME/LumoQuelta (default
// ~/.local/state/LumoQuelta) when the system names a state folder. Never the shared
// temporary folder, where another user could read the logs or plant the files first.
std::vector<LogFolder> logFolders();
// logPath over the given folders; empty folder names are skipped.
std::string logPathIn(const std::vector<LogFolder>& folders, std::string_view name);

// Writes lines "YYYY/MM/DD HH:MM:SS.uuuuuu text" (local time), each with one write under a
// lock, so lines from different threads never mix.
class Logger {
 public:
  explicit Logger(files::Fd fd) : fd_(std::move(fd)) {}
  // Opens path for appending: created 0600 when missing; never through a link, nor into a file
  // that is not this user's own regular file or that has a second name.
  static Result<std::unique_ptr<Logger>> open(const std::string& path);

  void print(std::string_view text);
  template <class... Args>
  void logf(fmt::format_string<Args...> format, Args&&... args) {
    print(fmt::format(format, std::forward<Args>(args)...));
  }

 private:
  std::mutex mu_;
  files::Fd fd_;
};

// Sets up the debug log when QUELTA_DEBUG is not empty: logPath("launcher-debug.log"),
// appended to, starting with the session banner; errors dropped with ignoreError are noted
// there with their reason. Call once, early, on the start-up thread.
void initDebug();
// The debug logger, or null when debugging is off. Test it before building a line.
Logger* debug();
// Formats and writes only when debugging is on.
template <class... Args>
void debugf(fmt::format_string<Args...> format, Args&&... args) {
  if (Logger* log = debug()) log->logf(format, std::forward<Args>(args)...);
}

// Writes "LumoQuelta-error.log" (at logPath, replacing an earlier report) with the fault and
// the calling thread's stack. The file is opened as Logger::open does, so a file that is not
// the user's own is never emptied. Writes nothing when the file cannot be opened.
void crashLog(std::string_view fault);

// Guards the calling thread (the window thread) for the rest of the process: a fatal signal
// (SIGSEGV, SIGABRT, SIGFPE, SIGBUS, SIGILL) or an exception nobody catches writes the crash
// report; then the process ends as it would have without the guard. An exception that no
// handler catches is reported with the stack of the place it was thrown.
void installCrashGuard();

// The fault value of an exception: what() for a std::exception, its type otherwise.
std::string describeException(const std::exception_ptr& ex);

namespace detail {
void reportCaught(const std::exception_ptr& ex);
}

// Runs fn; an exception escaping it is reported with crashLog and thrown on. The report's
// stack is that of the catching frame.
template <class F>
decltype(auto) runGuarded(F&& fn) {
  try {
    return std::forward<F>(fn)();
  } catch (...) {
    detail::reportCaught(std::current_exception());
    throw;
  }
}

}  // namespace quelta::logging
