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

// When a log file is full: before a line would take it past maxBytes it is renamed to
// "NAME.1" (an older "NAME.1" to "NAME.2", and so on), the oldest beyond keep files is
// replaced, and a new file is begun. maxBytes 0 never rotates.
struct Rotation {
  int64_t maxBytes = 0;
  int keep = 1;
};
// The launcher's logs: 10 MiB a file, three files.
inline constexpr Rotation logRotation{.maxBytes = 10 << 20, .keep = 3};
// The longest entry written whole; a longer one is cut, so that a file stays within its size.
inline constexpr size_t maxEntry = 64 << 10;

// Writes lines "YYYY/MM/DD HH:MM:SS.uuuuuu text" (local time), each with one write under a
// lock, so lines from different threads never mix. Every line is redacted first (redact.hpp).
// Several processes may write the same file: the one that fills it rotates it, under a lock
// on the file, and the others follow to the new file with their next line.
class Logger {
 public:
  explicit Logger(files::Fd fd, std::string path = "", Rotation rotation = {})
      : fd_(std::move(fd)), path_(std::move(path)), rotation_(rotation) {}
  // Opens path for appending: created 0600 when missing; never through a link, nor into a file
  // that is not this user's own regular file or that has a second name.
  static Result<std::unique_ptr<Logger>> open(const std::string& path, Rotation rotation = {});

  void print(std::string_view text);
  template <class... Args>
  void logf(fmt::format_string<Args...> format, Args&&... args) {
    print(fmt::format(format, std::forward<Args>(args)...));
  }
  const std::string& path() const { return path_; }

 private:
  void rotateIfFull(size_t adding);
  void reopen();

  std::mutex mu_;
  files::Fd fd_;
  std::string path_;
  Rotation rotation_;
};

// The launcher's own log, written by every start of the window and of lumo-cli:
// "launcher.log" in the private state folder ($XDG_STATE_HOME/LumoQuelta), rotated by
// logRotation. It holds the info lines (infof) always, and the debug lines (debugf) too when
// debugging is on. Call once, early, before initDebug; program names the writer in the
// banner. Nothing is logged when the state folder cannot be used.
void initLog(std::string_view program);
// The launcher log, or null when it could not be opened.
Logger* launcherLog();
// The folder of the launcher log and of the crash reports: $XDG_STATE_HOME/LumoQuelta, or
// empty when the system names no state folder.
std::string stateFolder();
// The launcher log's path in stateFolder() ("" without one), whether or not it exists yet.
std::string launcherLogPath();
// The launcher log's files, the current one first, then the rotated ones; only those there.
std::vector<std::string> launcherLogFiles();

// Sets up the debug log when QUELTA_DEBUG is not empty: logPath("launcher-debug.log"),
// appended to, starting with the session banner; errors dropped with ignoreError are noted
// there with their reason. Call once, early, on the start-up thread.
void initDebug();
// The debug logger, or null when debugging is off. Test it before building a line.
Logger* debug();
// The player's switch for the debug lines in the launcher log (QUELTA_DEBUG turns them on
// for a run whatever it says). Safe from any thread.
void setDebugLines(bool on);
bool debugLines();
// Formats and writes only when debugging is on: to the debug log, and to the launcher log
// also when only the player's switch is on.
template <class... Args>
void debugf(fmt::format_string<Args...> format, Args&&... args) {
  Logger* log = debug();
  Logger* main = log != nullptr || debugLines() ? launcherLog() : nullptr;
  if (log == nullptr && main == nullptr) return;
  std::string line = fmt::format(format, std::forward<Args>(args)...);
  if (log != nullptr) log->print(line);
  if (main != nullptr) main->print(line);
}
// Writes always: to the launcher log, and to the debug log when debugging is on.
template <class... Args>
void infof(fmt::format_string<Args...> format, Args&&... args) {
  Logger *main = launcherLog(), *log = debug();
  if (main == nullptr && log == nullptr) return;
  std::string line = fmt::format(format, std::forward<Args>(args)...);
  if (main != nullptr) main->print(line);
  if (log != nullptr) log->print(line);
}

// Writes "LumoQuelta-error.log" (at logPath, replacing an earlier report) with the fault and
// the calling thread's stack, and the same report under a dated name in crashFolder(). The
// file is opened as Logger::open does, so a file that is not the user's own is never emptied.
// Writes nothing where the file cannot be opened.
void crashLog(std::string_view fault);

// Guards every thread of the process from now on: a fatal signal (SIGSEGV, SIGABRT, SIGFPE,
// SIGBUS, SIGILL) or an exception nobody catches writes the crash report of the first thread
// that fails; then the process ends as it would have without the guard. An exception that no
// handler catches is reported with the stack of the place it was thrown. The report holds the
// fault, the stack, the program (named here), its version and build id, the thread and the
// last reportedLogLines lines of the launcher log. The signal handler only calls
// async-signal-safe functions on buffers prepared here, so a fault inside malloc ends the
// process as well. Earlier reports beyond the newest keptCrashReports - 1 are removed here,
// so that with the next one there are keptCrashReports. Nothing is sent anywhere.
void installCrashGuard(std::string_view program = "lumo-launcher");

inline constexpr int keptCrashReports = 5;
inline constexpr int reportedLogLines = 200;
// stateFolder() + "/crash-reports", or empty without a state folder.
std::string crashFolder();
// The dated reports in crashFolder(), newest first: "crash-YYYYMMDD-HHMMSS-PROGRAM-PID.txt"
// (UTC).
std::vector<std::string> crashReports();

// This program's GNU build id in hexadecimal; empty when it has none.
std::string buildId();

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
