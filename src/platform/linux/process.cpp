#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include <fmt/format.h>

#include "core/text.hpp"

// Debian 12's glibc declares these without C linkage.
extern "C" {
#include <sys/pidfd.h>
}

extern char** environ;

namespace quelta::platform {

namespace {

// Owns the two spawn objects so that each return path of start frees them; a copy would destroy
// them twice, hence the deleted copy operations.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// The launcher blocks or ignores signals for its own reasons (a signal thread, libcurl's
// SIGPIPE); a program it starts begins with none of that, in its own process group if asked.
void cleanSignals(posix_spawnattr_t& attr, bool ownGroup) {
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (ownGroup) {
    // Group 0 makes the child the leader of a new group whose id is its own pid.
    posix_spawnattr_setpgroup(&attr, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attr, flags);
}

// Where the child's standard streams come from: /dev/null or the output file, opened here.
struct ChildStreams {
  files::Fd input, output;
};

Result<ChildStreams> openStreams(const Command& command) {
  ChildStreams streams;
  auto open = [](const std::string& path, int flags) -> Result<files::Fd> {
    files::Fd fd(::open(path.c_str(), flags | O_CLOEXEC, 0644));
    if (!fd) return Unexpected(Error::system(errno, "open", path));
    return fd;
  };
  if (command.nullInput) {
    auto in = open("/dev/null", O_RDONLY);
    if (!in) return Unexpected(in.error());
    streams.input = std::move(*in);
  }
  if (command.output != Output::Inherited) {
    bool toFile = command.output == Output::File;
    auto out = open(toFile ? command.outputFile : "/dev/null", toFile ? O_WRONLY | O_CREAT | O_APPEND : O_WRONLY);
    if (!out) return Unexpected(out.error());
    streams.output = std::move(*out);
  }
  return streams;
}

// The argument and environment lists as exec takes them: the program first, then its
// arguments; each list ends with a null pointer.
class ExecLists {
 public:
  explicit ExecLists(const Command& command) : args_{command.program}, env_(command.env.entries()) {
    args_.insert(args_.end(), command.args.begin(), command.args.end());
    argv_ = pointers(args_);
    envp_ = pointers(env_);
  }
  ExecLists(const ExecLists&) = delete;
  ExecLists& operator=(const ExecLists&) = delete;
  char* const* argv() const { return argv_.data(); }
  char* const* envp() const { return envp_.data(); }

 private:
  static std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    out.reserve(strings.size() + 1);
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
  }
  std::vector<std::string> args_, env_;
  std::vector<char*> argv_, envp_;
};

ExitStatus toStatus(int status) {
  ExitStatus out;
  if (WIFEXITED(status)) out.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) out.signal = WTERMSIG(status);
  return out;
}

// Starting from a descriptor: posix_spawn runs only a path, so a small fork and exec of our
// own gives the same start as spawn below. Everything the child needs is made before the
// fork; between fork and exec only async-signal-safe calls run.
struct ChildPlan {
  int program = -1;          // run by fexecve
  bool keepProgram = false;  // a script's, left open across the exec for its interpreter
  int input = -1;            // becomes 0; -1: the launcher's own
  int output = -1;           // becomes 1 and 2; -1: the launcher's own
  const char* workDir = nullptr;
  bool ownGroup = false;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  int failure = -1;  // the pipe that carries the errno of a failed start to the parent
};

[[noreturn]] void childFailed(const ChildPlan& plan, int err) {
  ssize_t written = ::write(plan.failure, &err, sizeof err);
  static_cast<void>(written);  // a short report reads as an unknown failure
  ::_exit(127);
}

// dup2, which also clears close-on-exec when the descriptor is in place already.
bool placeAt(int fd, int target) {
  if (fd == target) return ::fcntl(fd, F_SETFD, 0) == 0;
  return ::dup2(fd, target) == target;
}

// Every descriptor above 2 closes at the exec; the program's is read by the exec first.
bool closeAboveStdioOnExec() {
  if (::close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return true;
  rlimit limit{};  // kernels before 5.11
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  for (rlim_t fd = STDERR_FILENO + 1; fd < limit.rlim_cur; ++fd) ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
  return true;
}

[[noreturn]] void runChild(const ChildPlan& plan) {
  // Every signal is back at its default before any is let in.
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &byDefault, nullptr);
  if (plan.ownGroup && ::setpgid(0, 0) != 0) childFailed(plan, errno);
  if (plan.input >= 0 && !placeAt(plan.input, STDIN_FILENO)) childFailed(plan, errno);
  if (plan.output >= 0 && !(placeAt(plan.output, STDOUT_FILENO) && placeAt(plan.output, STDERR_FILENO)))
    childFailed(plan, errno);
  if (plan.workDir != nullptr && ::chdir(plan.workDir) != 0) childFailed(plan, errno);
  if (!closeAboveStdioOnExec()) childFailed(plan, errno);
  if (plan.keepProgram && ::fcntl(plan.program, F_SETFD, 0) != 0) childFailed(plan, errno);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::fexecve(plan.program, plan.argv, plan.envp);
  childFailed(plan, errno);
}

// fd itself when it is above 2, else a close-on-exec copy above 2, so that placing the
// standard streams in the child cannot overwrite it.
Result<files::Fd> aboveStdio(files::Fd fd) {
  if (fd.get() > STDERR_FILENO) return fd;
  files::Fd high(::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
  if (!high) return Unexpected(Error::system(errno, "dup", std::to_string(fd.get())));
  return high;
}

bool isScript(int fd) {
  char magic[2] = {};
  return ::pread(fd, magic, sizeof magic, 0) == 2 && magic[0] == '#' && magic[1] == '!';
}

// The descriptor the child runs, above 2. A script's is a fresh open of the file, with an open
// file description of its own, since its interpreter keeps it: a read lease of the caller's
// stays with the caller. The interpreter opens it as /dev/fd/N, which must be there.
Result<files::Fd> programDescriptor(int fd, bool script) {
  if (!script) {
    files::Fd copy(::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
    if (!copy) return Unexpected(Error::system(errno, "dup", std::to_string(fd)));
    return copy;
  }
  std::string self = "/proc/self/fd/" + std::to_string(fd);
  files::Fd opened(::open(self.c_str(), O_RDONLY | O_CLOEXEC));
  if (!opened) return Unexpected(Error::system(errno, "open", self));
  auto own = aboveStdio(std::move(opened));
  if (!own) return own;
  std::string asSeen = "/dev/fd/" + std::to_string(own->get());
  if (::access(asSeen.c_str(), R_OK) != 0) return Unexpected(Error::system(errno, "open", asSeen));
  return own;
}

// Waits for the child's exec: 0 when the pipe closed with it, else the errno of its failure
// (the child is reaped then).
int execOutcome(int failure, pid_t pid) {
  int err = 0;
  ssize_t n;
  do {
    n = ::read(failure, &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  if (n == 0) return 0;
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  return n == sizeof err ? err : EIO;
}

Result<pid_t> startFromDescriptor(const Command& command) {
  auto fail = [&](const Error& err) { return Unexpected(wrapf(err, "start {}", command.program)); };
  bool script = isScript(command.programFd);
  auto program = programDescriptor(command.programFd, script);
  if (!program) return fail(program.error());
  auto streams = openStreams(command);
  if (!streams) return Unexpected(streams.error());
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return fail(Error::system(errno, "pipe", ""));
  auto failureRead = aboveStdio(files::Fd(ends[0]));
  auto failureWrite = aboveStdio(files::Fd(ends[1]));
  if (!failureRead || !failureWrite) return fail(failureRead ? failureWrite.error() : failureRead.error());

  ExecLists lists(command);
  ChildPlan plan{.program = program->get(),
                 .keepProgram = script,
                 .input = streams->input.get(),
                 .output = streams->output.get(),
                 .workDir = command.workDir.empty() ? nullptr : command.workDir.c_str(),
                 .ownGroup = command.ownProcessGroup,
                 .argv = lists.argv(),
                 .envp = lists.envp(),
                 .failure = failureWrite->get()};
  // No handler of the launcher's may run in the child before the defaults are back.
  sigset_t all, saved;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &saved);
  pid_t pid = ::fork();
  if (pid == 0) runChild(plan);
  int forkErr = errno;
  ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  if (pid < 0) return fail(Error::system(forkErr, "fork", ""));

  ignoreError(failureWrite->close(), "only the child's copy has to close for the end of the report");
  if (int err = execOutcome(failureRead->get(), pid)) return Unexpected(Error::system(err, "start", command.program));
  return pid;
}

// The detached thread gets the pid by value and blocks until the child ends, so it needs nothing
// from the Process that gave it up.
void reapInBackground(pid_t pid) {
  std::thread([pid] {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

Result<pid_t> spawn(const Command& command) {
  SpawnSetup setup;
  cleanSignals(setup.attr, command.ownProcessGroup);
  auto streams = openStreams(command);
  if (!streams) return Unexpected(streams.error());
  if (streams->input) posix_spawn_file_actions_adddup2(&setup.actions, streams->input.get(), STDIN_FILENO);
  if (streams->output) {
    posix_spawn_file_actions_adddup2(&setup.actions, streams->output.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&setup.actions, streams->output.get(), STDERR_FILENO);
  }
  if (!command.workDir.empty()) posix_spawn_file_actions_addchdir_np(&setup.actions, command.workDir.c_str());
  // Last, after the output has been put in place: only 0, 1 and 2 cross into the child.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);

  ExecLists lists(command);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, command.program.c_str(), &setup.actions, &setup.attr, lists.argv(), lists.envp());
  if (rc != 0) return Unexpected(Error::system(rc, "start", command.program));
  return pid;
}

}  // namespace

Environ Environ::current() {
  Environ env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.entries_.emplace_back(*e);
  return env;
}

Result<Process> start(const Command& command) {
  auto pid = command.programFd >= 0 ? startFromDescriptor(command) : spawn(command);
  if (!pid) return Unexpected(pid.error());
  // The child cannot be reaped before we do, so its pid still names it here.
  files::Fd pidfd(::pidfd_open(*pid, 0));
  return Process(*pid, std::move(pidfd));
}

Error exitError(const ExitStatus& status) {
  if (status.signal != 0) {
    std::string description = toLower(::sigdescr_np(status.signal) ? ::sigdescr_np(status.signal) : "unknown signal");
    return Error::ofType(ErrSignaled, "signal: " + description, {}, status.signal, CodeKind::Signal);
  }
  if (status.code == 0) return {};
  return Error::ofType(ErrExitCode, fmt::format("exit status {}", status.code), {}, status.code, CodeKind::ExitStatus);
}

std::string lookPath(std::string_view name, std::string_view pathList) {
  auto executable = [](const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
  };
  if (name.empty()) return "";
  if (name.find('/') != std::string_view::npos) return executable(std::string(name)) ? std::string(name) : "";
  for (std::string_view dir : split(pathList, ':')) {
    // An empty entry means the current directory, unlike in findProgram: the list ":/usr/bin"
    // tries the current directory first, then /usr/bin.
    if (dir.empty()) dir = ".";
    std::string candidate = files::join(dir, name);
    if (executable(candidate)) return candidate;
  }
  return "";
}

// The source's pid becomes -1, so its destructor does not start a second wait for the same child.
Process::Process(Process&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), pidfd_(std::move(other.pidfd_)), status_(other.status_) {}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    if (pid_ > 0 && !status_) reapInBackground(pid_);
    pid_ = std::exchange(other.pid_, -1);
    pidfd_ = std::move(other.pidfd_);
    status_ = other.status_;
  }
  return *this;
}

Process::~Process() {
  if (pid_ > 0 && !status_) reapInBackground(pid_);
}

Result<std::optional<ExitStatus>> Process::reap(bool block) {
  // A child can be waited for only once, and its pid may then be reused, so later calls return the
  // stored status.
  if (status_) return status_;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return Unexpected(Error::system(errno, "wait", std::to_string(pid_)));
  // With WNOHANG, 0 means the child is still running; the empty optional says so without being an
  // error.
  if (r == 0) return std::optional<ExitStatus>();
  status_ = toStatus(status);
  pidfd_ = files::Fd();
  return status_;
}

Result<ExitStatus> Process::wait(const Context& ctx) {
  if (status_) return *status_;
  files::Fd woken(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!woken || !pidfd_) return Unexpected(Error::system(errno, "wait", std::to_string(pid_)));
  // Cancellation writes to the eventfd, which stays readable, so one that comes before poll starts
  // is not lost. registration is declared after woken and therefore destroyed before that
  // descriptor closes.
  auto registration = ctx.onDone([fd = woken.get()] { ::eventfd_write(fd, 1); });
  pollfd fds[2] = {{pidfd_.get(), POLLIN, 0}, {woken.get(), POLLIN, 0}};
  while (true) {
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return Unexpected(Error::system(errno, "wait", std::to_string(pid_)));
    // The exit is checked before the cancellation, so a child that ended at the same moment still
    // yields its status.
    if (fds[0].revents != 0) return wait();
    if (fds[1].revents != 0) return Unexpected(ctx.err());
  }
}

Error Process::signal(int sig) {
  if (status_ || pid_ <= 0) return {};
  // The pidfd refers to this very process; kill by pid is the fallback for when pidfd_open gave
  // none.
  int rc = pidfd_ ? ::pidfd_send_signal(pidfd_.get(), sig, nullptr, 0) : ::kill(pid_, sig);
  if (rc != 0) return Error::system(errno, "signal", std::to_string(pid_));
  return {};
}

}  // namespace quelta::platform
