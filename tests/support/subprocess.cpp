/*
 * Starts a program with pipes on its output streams and, if wanted, its input, and gathers what it
 * writes while it runs. start() spawns the child and hands the parent's pipe ends to the object,
 * whose reader thread fills out_ and err_ under mu_, while a writer thread feeds the input. wait()
 * reaps the child, killing it at the deadline, then joins both threads and copies the output. Once
 * reaped_ is set, the pid is no longer signalled or waited for. Small helpers for test
 * environments, program paths and text follow.
 */
#include "support/subprocess.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace quelta::testing {

namespace {

using Clock = std::chrono::steady_clock;

// Ties both spawn structures to the scope, so each way out of start() releases them.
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
};

void closeBoth(int fds[2]) {
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace

Result<std::unique_ptr<Subprocess>> Subprocess::start(const std::vector<std::string>& argv,
                                                      const Environment& env, std::optional<std::string> input) {
  if (argv.empty()) return Unexpected(Error::make("subprocess: no program"));
  // Close-on-exec keeps the pipe ends out of every other program; the copies made by dup2 in the
  // child lose that flag. An inPipe left at -1 tells the constructor that there is no input to
  // write.
  int outPipe[2], errPipe[2], inPipe[2] = {-1, -1};
  if (::pipe2(outPipe, O_CLOEXEC) != 0) return Unexpected(Error::system(errno, "pipe", argv[0]));
  if (::pipe2(errPipe, O_CLOEXEC) != 0) {
    // Kept before the closes, which may change errno.
    int e = errno;
    closeBoth(outPipe);
    return Unexpected(Error::system(e, "pipe", argv[0]));
  }
  if (input && ::pipe2(inPipe, O_CLOEXEC) != 0) {
    int e = errno;
    closeBoth(outPipe);
    closeBoth(errPipe);
    return Unexpected(Error::system(e, "pipe", argv[0]));
  }

  SpawnSetup setup;
  if (input) posix_spawn_file_actions_adddup2(&setup.actions, inPipe[0], STDIN_FILENO);
  else posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, outPipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&setup.actions, errPipe[1], STDERR_FILENO);
  // The test program's own signal handling (a blocked or ignored signal) must not reach the
  // child: a test that sends SIGINT checks what the program does with it.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&setup.attr, &none);
  posix_spawnattr_setsigdefault(&setup.attr, &all);
  // A session of its own: a program that would ask on the terminal finds none, whoever runs
  // the tests.
  posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);

  // posix_spawn wants pointers to writable characters. args and vars are filled completely before
  // pointers into them are taken, since growing a vector could move its strings.
  std::vector<std::string> args = argv;
  std::vector<char*> cargs;
  for (auto& a : args) cargs.push_back(a.data());
  cargs.push_back(nullptr);
  std::vector<std::string> vars;
  for (const auto& [name, value] : env) vars.push_back(name + "=" + value);
  std::vector<char*> cvars;
  for (auto& v : vars) cvars.push_back(v.data());
  cvars.push_back(nullptr);

  pid_t pid = 0;
  // cargs[0] is used as a path, without a search in PATH, and the child sees only the variables in
  // env. The error comes back as the result, not in errno.
  int rc = posix_spawn(&pid, cargs[0], &setup.actions, &setup.attr, cargs.data(), cvars.data());
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  // The parent must give up the child's ends: a write end kept open here would hold back the end
  // of file that collect() waits for, and a read end would hide from the writer that the child is
  // gone.
  if (input) ::close(inPipe[0]);
  if (rc != 0) {
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    if (input) ::close(inPipe[1]);
    return Unexpected(Error::system(rc, "spawn", argv[0]));
  }
  return std::unique_ptr<Subprocess>(
      new Subprocess(pid, outPipe[0], errPipe[0], inPipe[1], input ? std::move(*input) : std::string()));
}

Outcome Subprocess::run(const std::vector<std::string>& argv, const Environment& env,
                        std::chrono::milliseconds timeout, std::optional<std::string> input) {
  auto child = start(argv, env, std::move(input));
  if (!child) {
    Outcome failed;
    // A program that could not start is reported through err; the other fields keep their
    // defaults.
    failed.err = child.error().text();
    return failed;
  }
  return (*child)->wait(timeout);
}

Subprocess::Subprocess(pid_t pid, int outFd, int errFd, int inFd, std::string input) : pid_(pid) {
  // Reading starts at once, so a child with much output does not block on a full pipe before
  // wait() is called.
  reader_ = std::thread([this, outFd, errFd] { collect(outFd, errFd); });
  if (inFd < 0) return;
  // Input has a thread of its own because a child may fill its output before it has read
  // everything. Closing the pipe at the end gives the child its end of input.
  writer_ = std::thread([inFd, input = std::move(input)] {
    // A child that stops reading ends the writing with EPIPE instead of a signal to the tests.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    std::string_view left = input;
    while (!left.empty()) {
      ssize_t n = ::write(inFd, left.data(), left.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      left.remove_prefix(static_cast<size_t>(n));
    }
    ::close(inFd);
  });
}

Subprocess::~Subprocess() {
  // With no time left, a child still running is killed. The threads are joined as well; destroying
  // a joinable std::thread would end the test program.
  if (!reaped_) wait(std::chrono::milliseconds(0));
}

void Subprocess::collect(int outFd, int errFd) {
  // One thread serves both pipes, so neither can fill up while the other is being read.
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  char buf[65536];
  for (int open = 2; open > 0;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, because a closed pipe may report only POLLHUP; the read then
      // returns 0.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      std::lock_guard lock(mu_);
      if (n <= 0) {
        ::close(fds[i].fd);
        // poll skips negative descriptors, so the pipe that has ended no longer wakes the loop.
        fds[i].fd = -1;
        --open;
      } else {
        (i == 0 ? out_ : err_).append(buf, static_cast<size_t>(n));
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) ::close(f.fd);
}

void Subprocess::signal(int sig) {
  // After reaping, the system may give the pid to another process, which must not get the signal.
  if (!reaped_) ::kill(pid_, sig);
}

std::string Subprocess::outputSoFar() const {
  std::lock_guard lock(mu_);
  return out_;
}

std::string Subprocess::errorsSoFar() const {
  std::lock_guard lock(mu_);
  return err_;
}

bool Subprocess::ended() const {
  if (reaped_) return true;
  siginfo_t info{};
  // WNOWAIT leaves the exit status for wait() to collect. While the child runs, waitid also
  // returns 0, but si_pid stays 0.
  return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_;
}

Outcome Subprocess::wait(std::chrono::milliseconds timeout) {
  Outcome outcome;
  // Stays -1 (neither exited nor signalled) if the status could not be had.
  int status = -1;
  auto deadline = Clock::now() + timeout;
  while (!reaped_) {
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    // An error other than EINTR means there is no child left to wait for, so the loop ends with
    // status still -1.
    if (r == pid_ || (r < 0 && errno != EINTR)) {
      reaped_ = true;
    } else if (Clock::now() >= deadline) {
      outcome.timedOut = true;
      ::kill(pid_, SIGKILL);
      // SIGKILL cannot be caught, so this wait may block; it also collects the status, and the
      // outcome then carries both timedOut and the signal.
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      reaped_ = true;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  // The pipes close when the child is gone (it starts no programs of its own that could
  // keep them open).
  if (reader_.joinable()) reader_.join();
  // Joining the reader first means out_ and err_ are complete when they are copied below.
  if (writer_.joinable()) writer_.join();
  if (status != -1 && WIFEXITED(status)) outcome.exitCode = WEXITSTATUS(status);
  if (status != -1 && WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
  std::lock_guard lock(mu_);
  outcome.out = out_;
  outcome.err = err_;
  return outcome;
}

void passSanitizerOptions(Environment& env) {
  // start() passes on nothing from the tests' own environment, so a sanitizer build needs its
  // options copied by name.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"})
    if (const char* value = std::getenv(name)) env[name] = value;
}

Environment withoutLeakCheck() {
  const char* asan = std::getenv("ASAN_OPTIONS");
  if (asan == nullptr) return {};
  // Options are separated by colons, and the one added last wins: "a=1" becomes
  // "a=1:detect_leaks=0".
  return {{"ASAN_OPTIONS", std::string(asan) + ":detect_leaks=0"}};
}

std::string programPath(const std::string& name) {
  const char* dir = std::getenv("QUELTA_TEST_BIN_DIR");
  if (dir && *dir) return std::string(dir) + "/" + name;
  std::error_code ec;
  // Without the variable the path comes from the test program's own place: /b/tests/t leads to
  // /b/bin/name.
  auto self = std::filesystem::canonical("/proc/self/exe", ec);
  return (self.parent_path().parent_path() / "bin" / name).string();
}

int occurrences(std::string_view text, std::string_view needle) {
  int n = 0;
  // The search goes on behind each match, so overlapping ones are not counted: "aa" occurs twice
  // in "aaaa".
  for (size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    size_t lf = text.find('\n');
    // Without a line feed, lf is npos and the rest is taken whole. A final line feed adds no empty
    // line: "a\n\nb\n" gives "a", "" and "b".
    out.emplace_back(text.substr(0, lf));
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  return out;
}

}  // namespace quelta::testing
