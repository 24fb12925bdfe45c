#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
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
    posix_spawnattr_setpgroup(&attr, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attr, flags);
}

// Points 1 and 2 at the chosen output; the returned descriptor must stay open until the spawn.
Result<files::Fd> redirectOutput(posix_spawn_file_actions_t& actions, const Command& command) {
  switch (command.output) {
    case Output::Inherited:
      return files::Fd();
    case Output::Nowhere:
      posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
      return files::Fd();
    case Output::File:
      break;
  }
  files::Fd out(::open(command.outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  if (!out) return Unexpected(Error::system(errno, "open", command.outputFile));
  posix_spawn_file_actions_adddup2(&actions, out.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out.get(), STDERR_FILENO);
  return out;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

ExitStatus toStatus(int status) {
  ExitStatus out;
  if (WIFEXITED(status)) out.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) out.signal = WTERMSIG(status);
  return out;
}

void reapInBackground(pid_t pid) {
  std::thread([pid] {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace

Environ Environ::current() {
  Environ env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.entries_.emplace_back(*e);
  return env;
}

Result<Process> start(const Command& command) {
  SpawnSetup setup;
  cleanSignals(setup.attr, command.ownProcessGroup);
  auto output = redirectOutput(setup.actions, command);
  if (!output) return Unexpected(output.error());
  if (command.nullInput) posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (!command.workDir.empty()) posix_spawn_file_actions_addchdir_np(&setup.actions, command.workDir.c_str());
  // Last, after the output has been put in place: only 0, 1 and 2 cross into the child.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);

  std::vector<std::string> argv{command.program};
  argv.insert(argv.end(), command.args.begin(), command.args.end());
  std::vector<std::string> envp = command.env.entries();
  auto cargs = pointers(argv);
  auto cenv = pointers(envp);

  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, command.program.c_str(), &setup.actions, &setup.attr, cargs.data(), cenv.data());
  if (rc != 0) return Unexpected(Error::system(rc, "start", command.program));
  // The child cannot be reaped before we do, so its pid still names it here.
  files::Fd pidfd(::pidfd_open(pid, 0));
  return Process(pid, std::move(pidfd));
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
    if (dir.empty()) dir = ".";
    std::string candidate = files::join(dir, name);
    if (executable(candidate)) return candidate;
  }
  return "";
}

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
  if (status_) return status_;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return Unexpected(Error::system(errno, "wait", std::to_string(pid_)));
  if (r == 0) return std::optional<ExitStatus>();
  status_ = toStatus(status);
  pidfd_ = files::Fd();
  return status_;
}

Result<ExitStatus> Process::wait(const Context& ctx) {
  if (status_) return *status_;
  files::Fd woken(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!woken || !pidfd_) return Unexpected(Error::system(errno, "wait", std::to_string(pid_)));
  auto registration = ctx.onDone([fd = woken.get()] { ::eventfd_write(fd, 1); });
  pollfd fds[2] = {{pidfd_.get(), POLLIN, 0}, {woken.get(), POLLIN, 0}};
  while (true) {
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return Unexpected(Error::system(errno, "wait", std::to_string(pid_)));
    if (fds[0].revents != 0) return wait();
    if (fds[1].revents != 0) return Unexpected(ctx.err());
  }
}

Error Process::signal(int sig) {
  if (status_ || pid_ <= 0) return {};
  int rc = pidfd_ ? ::pidfd_send_signal(pidfd_.get(), sig, nullptr, 0) : ::kill(pid_, sig);
  if (rc != 0) return Error::system(errno, "signal", std::to_string(pid_));
  return {};
}

}  // namespace quelta::platform
