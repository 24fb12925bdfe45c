#include <cxxabi.h>
#include <dirent.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <exception>
#include <memory>

#include <quelta/build_settings.hpp>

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

// The rest of a report, also prepared beforehand.
struct ReportDetails {
  char crashFolder[PATH_MAX] = "";
  char program[64] = "lumo-launcher";
  char buildId[2 * 64 + 1] = "";
  char logFile[PATH_MAX] = "";
};
ReportDetails details;
// The end of the launcher log, read into this at the crash: 200 lines of ordinary length.
char logTail[128 * 1024];
std::atomic<bool> guardInstalled{false};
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

// The decimal digits of value, at least width of them, at the end of digits.
struct Decimal {
  Decimal(uint64_t value, int width) {
    do {
      digits[--start] = static_cast<char>('0' + value % 10);
      value /= 10;
      --width;
    } while (value != 0 || width > 0);
  }
  const char* data() const { return digits + start; }
  size_t size() const { return sizeof digits - static_cast<size_t>(start); }

  char digits[24];
  int start = sizeof digits;
};

void writeNumber(int fd, uint64_t value, int width = 0) {
  Decimal d(value, width);
  writeAll(fd, d.data(), d.size());
}

struct CivilTime {
  uint64_t year, month, day, hour, minute, second;
};

// UTC from the clock without the C library's time zone code, which is not async-signal-safe.
CivilTime civilNow() {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  int64_t seconds = now.tv_sec, days = seconds / 86400, rest = seconds % 86400;
  // Howard Hinnant's days-to-civil conversion.
  int64_t z = days + 719468, era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097, yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
  int64_t day = doy - (153 * mp + 2) / 5 + 1, month = mp < 10 ? mp + 3 : mp - 9;
  int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return {static_cast<uint64_t>(year), static_cast<uint64_t>(month), static_cast<uint64_t>(day),
          static_cast<uint64_t>(rest / 3600), static_cast<uint64_t>(rest / 60 % 60), static_cast<uint64_t>(rest % 60)};
}

// crashFolder/crash-YYYYMMDD-HHMMSS-PROGRAM-PID.txt, created; -1 when that fails.
int openDatedReport(const CivilTime& t) {
  if (details.crashFolder[0] == '\0' || !detail::prepareFolder(details.crashFolder, true)) return -1;
  char path[PATH_MAX];
  size_t used = 0;
  auto add = [&](const char* text, size_t size) {
    size = std::min(size, sizeof path - 1 - used);
    std::memcpy(path + used, text, size);
    used += size;
  };
  auto addText = [&](const char* text) { add(text, std::strlen(text)); };
  auto addNumber = [&](uint64_t value, int width) {
    Decimal d(value, width);
    add(d.data(), d.size());
  };
  addText(details.crashFolder);
  addText("/crash-");
  addNumber(t.year, 4), addNumber(t.month, 2), addNumber(t.day, 2);
  addText("-");
  addNumber(t.hour, 2), addNumber(t.minute, 2), addNumber(t.second, 2);
  addText("-");
  addText(details.program);
  addText("-");
  addNumber(static_cast<uint64_t>(::getpid()), 0);
  addText(".txt");
  path[used] = '\0';
  return detail::openLogFile(path, true);
}

// The last reportedLogLines whole lines of the launcher log, into logTail; their length.
size_t readLogTail() {
  if (details.logFile[0] == '\0') return 0;
  int fd = ::open(details.logFile, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return 0;
  off_t size = ::lseek(fd, 0, SEEK_END);
  off_t from = size > static_cast<off_t>(sizeof logTail) ? size - static_cast<off_t>(sizeof logTail) : 0;
  size_t got = 0;
  if (size > 0 && ::lseek(fd, from, SEEK_SET) == from) {
    while (got < sizeof logTail) {
      ssize_t n = ::read(fd, logTail + got, sizeof logTail - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
  }
  ::close(fd);
  // Back from the end to the start of the last reportedLogLines lines (a partial first line
  // of the buffer is left out).
  size_t start = got, lineEnds = 0;
  while (start > 0) {
    if (logTail[start - 1] == '\n' && ++lineEnds > reportedLogLines) break;
    --start;
  }
  if (start == 0 && from > 0) {
    while (start < got && logTail[start] != '\n') ++start;
    if (start < got) ++start;
  }
  std::memmove(logTail, logTail + start, got - start);
  return got - start;
}

// What follows the stack in every report: program, version, build, thread, time and the log.
void writeDetails(int fd, const CivilTime& t, size_t tailSize) {
  writeText(fd, "\nprogram: ");
  writeText(fd, details.program);
  writeText(fd, " ");
  writeAll(fd, build::Version.data(), build::Version.size());
  writeText(fd, "\nbuild id: ");
  writeText(fd, details.buildId[0] != '\0' ? details.buildId : "none");
  writeText(fd, "\nthread: ");
  writeNumber(fd, static_cast<uint64_t>(::gettid()));
  char name[17] = "";
  if (::prctl(PR_GET_NAME, name, 0, 0, 0) == 0) {
    name[16] = '\0';
    writeText(fd, " (");
    writeText(fd, name);
    writeText(fd, ")");
  }
  writeText(fd, ::gettid() == ::getpid() ? ", the main thread" : "");
  writeText(fd, "\ntime: ");
  writeNumber(fd, t.year, 4), writeText(fd, "-"), writeNumber(fd, t.month, 2), writeText(fd, "-");
  writeNumber(fd, t.day, 2), writeText(fd, " "), writeNumber(fd, t.hour, 2), writeText(fd, ":");
  writeNumber(fd, t.minute, 2), writeText(fd, ":"), writeNumber(fd, t.second, 2), writeText(fd, " UTC");
  writeText(fd, "\n\nlast lines of the launcher log:\n");
  writeAll(fd, logTail, tailSize);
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

void writeSignalReportTo(int fd, int sig, const siginfo_t* info, void* const* frames, int count, const CivilTime& t,
                         size_t tailSize) {
  writeText(fd, reportHeading);
  writeText(fd, signalText(sig));
  if (sig != SIGABRT && info != nullptr && info->si_code > 0) {  // raised by the processor, not sent
    writeText(fd, " at address ");
    writeHex(fd, reinterpret_cast<uintptr_t>(info->si_addr));
  }
  writeText(fd, "\n\n");
  ::backtrace_symbols_fd(frames, count, fd);
  writeDetails(fd, t, tailSize);
  ::close(fd);
}

void writeSignalReport(int sig, const siginfo_t* info) {
  void* frames[maxFrames];
  int count = ::backtrace(frames, maxFrames);
  CivilTime t = civilNow();
  size_t tailSize = readLogTail();
  for (int fd : {openDatedReport(t), openReport()})
    if (fd >= 0) writeSignalReportTo(fd, sig, info, frames, count, t, tailSize);
}

void onFatalSignal(int sig, siginfo_t* info, void*) {
  if (!reportWritten.exchange(true)) writeSignalReport(sig, info);
  // SA_RESETHAND has restored the default action; the signal arrives once this returns.
  ::raise(sig);
}

[[noreturn]] void onTerminate() {
  if (!reportWritten.exchange(true)) {
    std::exception_ptr ex = std::current_exception();
    if (!ex) crashLog("terminate called without an active exception");
    else if (ex != lastReported) crashLog(describeException(ex));
  }
  if (previousTerminate != nullptr) previousTerminate();
  std::abort();
}

// Copies text into a prepared buffer, or leaves it empty when it does not fit.
template <size_t N>
void prepare(char (&buffer)[N], std::string_view text) {
  buffer[0] = '\0';
  if (text.size() >= N) return;
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
}

void pruneReports() {
  auto reports = crashReports();
  for (size_t i = keptCrashReports - 1; i < reports.size(); ++i) ::unlink(reports[i].c_str());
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
  prepare(details.crashFolder, crashFolder());
  prepare(details.logFile, launcherLogPath());
  CivilTime t = civilNow();
  size_t tailSize = readLogTail();
  std::string report = fmt::format("{}{}\n\n{}", reportHeading, fault, stack);
  std::vector<files::Fd> outs;
  outs.emplace_back(openDatedReport(t));
  outs.emplace_back(detail::openLogFile(logPath(reportName).c_str(), true));
  for (const auto& fd : outs) {
    if (!fd) continue;
    ignoreError(files::FdWriter(fd.get(), reportName).write(report), "a crash report has no one left to tell");
    writeDetails(fd.get(), t, tailSize);
  }
}

std::string crashFolder() {
  std::string state = stateFolder();
  return state.empty() ? "" : files::join(state, "crash-reports");
}

std::vector<std::string> crashReports() {
  std::vector<std::string> out;
  std::string folder = crashFolder();
  DIR* dir = folder.empty() ? nullptr : ::opendir(folder.c_str());
  if (dir == nullptr) return out;
  while (const dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name.starts_with("crash-") && name.ends_with(".txt")) out.push_back(files::join(folder, name));
  }
  ::closedir(dir);
  std::sort(out.rbegin(), out.rend());
  return out;
}

std::string buildId() {
  std::string id;
  ::dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto& out = *static_cast<std::string*>(data);
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& header = info->dlpi_phdr[i];
          if (header.p_type != PT_NOTE) continue;
          auto* at = reinterpret_cast<const char*>(info->dlpi_addr + header.p_vaddr);
          const char* end = at + header.p_memsz;
          while (at + sizeof(ElfW(Nhdr)) <= end) {
            auto* note = reinterpret_cast<const ElfW(Nhdr)*>(at);
            const char* name = at + sizeof *note;
            const auto* desc = reinterpret_cast<const unsigned char*>(name + ((note->n_namesz + 3) & ~3u));
            if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 && std::memcmp(name, "GNU", 4) == 0) {
              for (unsigned j = 0; j < note->n_descsz; ++j) out += fmt::format("{:02x}", desc[j]);
              return 1;
            }
            at = reinterpret_cast<const char*>(desc) + ((note->n_descsz + 3) & ~3u);
          }
        }
        return 1;  // the program itself comes first; its libraries are not asked
      },
      &id);
  return id;
}

void installCrashGuard(std::string_view program) {
  prepareTargets();
  prepare(details.program, program);
  prepare(details.buildId, buildId());
  prepare(details.crashFolder, crashFolder());
  prepare(details.logFile, launcherLogPath());
  pruneReports();
  // The first backtrace loads the unwinder, which allocates; do it before any fault.
  void* frame = nullptr;
  (void)::backtrace(&frame, 1);
  if (guardInstalled.exchange(true)) return;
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
