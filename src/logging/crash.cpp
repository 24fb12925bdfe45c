#include <cxxabi.h>
#include <execinfo.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>

#include "logging/log_file.hpp"
#include "logging/logging.hpp"

namespace quelta::logging {

namespace {

constexpr const char* reportName = "LumoQuelta-error.log";
constexpr const char* reportHeading = "Lumo Quelta launcher crashed:\n";
constexpr int maxFrames = 64;
constexpr int maxFolders = 2;
constexpr int fatalSignals[] = {SIGSEGV, SIGABRT, SIGFPE, SIGBUS, SIGILL};

// What the signal handler needs, prepared when the guard is installed, so that the handler
// itself calls only async-signal-safe functions.
struct ReportTargets {
  char folders[maxFolders][PATH_MAX];
  char files[maxFolders][PATH_MAX];
  bool isPrivate[maxFolders];
  int count = 0;
};

ReportTargets targets;
std::atomic<pid_t> guardedThread{0};
// Set once a report of the dying process is on disk, so that the abort that follows a
// reported exception does not replace it.
std::atomic<bool> reportWritten{false};
std::terminate_handler previousTerminate = nullptr;
// The exception runGuarded reported last, so that it is not reported again when it ends
// the process uncaught.
thread_local std::exception_ptr lastReported;
// Room for the handler when the fault is a stack overflow, unless the thread has its own.
alignas(16) char alternateStack[64 * 1024];

std::string demangle(const char* name) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> plain(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
  return status == 0 && plain ? plain.get() : name;
}

// "module(mangled+0x1f) [0x...]" as backtrace_symbols writes it, with the name demangled.
std::string readableFrame(std::string_view frame) {
  size_t open = frame.find('(');
  size_t end = frame.find_first_of("+)", open);
  if (open == std::string_view::npos || end == std::string_view::npos || end == open + 1) return std::string(frame);
  std::string mangled(frame.substr(open + 1, end - open - 1));
  return std::string(frame.substr(0, open + 1)) + demangle(mangled.c_str()) + std::string(frame.substr(end));
}

// The calling thread's stack, leaving out this function and the skip frames above it.
[[gnu::noinline]] std::string stackTrace(int skip) {
  void* frames[maxFrames];
  int count = ::backtrace(frames, maxFrames);
  std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames, count), std::free);
  std::string out;
  for (int i = 1 + skip; i < count; ++i) {
    std::string frame = symbols ? readableFrame(symbols.get()[i]) : fmt::format("{}", frames[i]);
    out += fmt::format("#{:<2} {}\n", i - 1 - skip, frame);
  }
  return out;
}

// ---- async-signal-safe helpers ----

void writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= static_cast<size_t>(n);
  }
}

void writeText(int fd, const char* text) { writeAll(fd, text, std::strlen(text)); }

void writeHex(int fd, uintptr_t value) {
  char digits[2 + 2 * sizeof value];
  int pos = sizeof digits;
  do {
    digits[--pos] = "0123456789abcdef"[value & 0xf];
    value >>= 4;
  } while (value != 0);
  digits[--pos] = 'x';
  digits[--pos] = '0';
  writeAll(fd, digits + pos, sizeof digits - static_cast<size_t>(pos));
}

// The file logPath would choose, opened and emptied for the report; -1 when that fails.
int openReport() {
  for (int i = 0; i < targets.count; ++i) {
    if (!detail::prepareFolder(targets.folders[i], targets.isPrivate[i])) continue;
    int fd = detail::openLogFile(targets.files[i], true);
    if (fd >= 0) return fd;
  }
  return detail::openLogFile(reportName, true);
}

const char* signalText(int sig) {
  switch (sig) {
    case SIGSEGV: return "signal SIGSEGV: segmentation violation";
    case SIGABRT: return "signal SIGABRT: aborted";
    case SIGFPE: return "signal SIGFPE: floating-point exception";
    case SIGBUS: return "signal SIGBUS: bus error";
    case SIGILL: return "signal SIGILL: illegal instruction";
    default: return "fatal signal";
  }
}

void writeSignalReport(int sig, const siginfo_t* info) {
  int fd = openReport();
  if (fd < 0) return;
  writeText(fd, reportHeading);
  writeText(fd, signalText(sig));
  if (sig != SIGABRT && info != nullptr && info->si_code > 0) {  // raised by the processor, not sent
    writeText(fd, " at address ");
    writeHex(fd, reinterpret_cast<uintptr_t>(info->si_addr));
  }
  writeText(fd, "\n\n");
  void* frames[maxFrames];
  int count = ::backtrace(frames, maxFrames);
  ::backtrace_symbols_fd(frames, count, fd);
  writeText(fd, "\n");
  ::close(fd);
}

void onFatalSignal(int sig, siginfo_t* info, void*) {
  if (::gettid() == guardedThread.load() && !reportWritten.exchange(true)) writeSignalReport(sig, info);
  // SA_RESETHAND has restored the default action; the signal arrives once this returns.
  ::raise(sig);
}

[[noreturn]] void onTerminate() {
  if (::gettid() == guardedThread.load()) {
    std::exception_ptr ex = std::current_exception();
    if (!ex) crashLog("terminate called without an active exception");
    else if (ex != lastReported) crashLog(describeException(ex));
    reportWritten.store(true);
  }
  if (previousTerminate != nullptr) previousTerminate();
  std::abort();
}

void prepareTargets() {
  targets.count = 0;
  for (const auto& folder : logFolders()) {
    std::string file = files::join(folder.path, reportName);
    if (folder.path.empty() || file.size() >= PATH_MAX || targets.count == maxFolders) continue;
    std::strcpy(targets.folders[targets.count], folder.path.c_str());
    std::strcpy(targets.files[targets.count], file.c_str());
    targets.isPrivate[targets.count] = folder.isPrivate;
    ++targets.count;
  }
}

void installSignalHandlers() {
  stack_t current{};
  if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) != 0) {
    stack_t stack{};
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof alternateStack;
    ::sigaltstack(&stack, nullptr);
  }

  struct sigaction action {};
  action.sa_sigaction = onFatalSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (int sig : fatalSignals) ::sigaction(sig, &action, nullptr);
}

}  // namespace

std::string describeException(const std::exception_ptr& ex) {
  if (!ex) return "no exception";
  try {
    std::rethrow_exception(ex);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    const std::type_info* type = abi::__cxa_current_exception_type();
    return type != nullptr ? "exception of type " + demangle(type->name()) : "unknown exception";
  }
}

[[gnu::noinline]] void crashLog(std::string_view fault) {
  std::string stack = stackTrace(1);
  files::Fd fd(detail::openLogFile(logPath(reportName).c_str(), true));
  if (!fd) return;
  std::string report = fmt::format("{}{}\n\n{}\n", reportHeading, fault, stack);
  ignoreError(files::FdWriter(fd.get(), reportName).write(report), "a crash report has no one left to tell");
}

void installCrashGuard() {
  prepareTargets();
  // The first backtrace loads the unwinder, which allocates; do it before any fault.
  void* frame = nullptr;
  (void)::backtrace(&frame, 1);
  guardedThread.store(::gettid());
  installSignalHandlers();
  std::terminate_handler previous = std::set_terminate(onTerminate);
  if (previous != onTerminate) previousTerminate = previous;
}

namespace detail {

void reportCaught(const std::exception_ptr& ex) {
  lastReported = ex;
  crashLog(describeException(ex));
}

}  // namespace detail

}  // namespace quelta::logging
