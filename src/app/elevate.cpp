// runElevated: pkexec started with an argument list, waited for with a limit.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "app/access.hpp"
#include "core/files.hpp"

extern char** environ;

namespace quelta::app {

namespace {

const Error errExitCodeKind = Error::make("exit code");

// pkexec's own exit codes.
constexpr int exitDeclined = 126;
constexpr int exitNotAuthorised = 127;

// Starts program with argv and a copy of our environment; descriptors 0-2 are inherited,
// every other one is closed in the child, signals start at their defaults, none blocked.
Result<pid_t> spawnProgram(const std::vector<std::string>& argv) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> args = argv;
  std::vector<char*> cargs;
  for (auto& a : args) cargs.push_back(a.data());
  cargs.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, cargs[0], &actions, &attr, cargs.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return Unexpected(Error::system(rc, "start", argv[0]));
  return pid;
}

// The exit status of a child, reaped by a thread of its own so that a child we stop waiting
// for (it may run as root, beyond our signals) still leaves no zombie.
class Waiter {
 public:
  explicit Waiter(pid_t pid) : state_(std::make_shared<State>()) {
    std::thread([pid, state = state_] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      std::lock_guard lock(state->mu);
      state->status = status;
      state->done = true;
      state->cv.notify_all();
    }).detach();
  }
  // The wait status, or none when the child still runs after limit.
  std::optional<int> wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(state_->mu);
    if (!state_->cv.wait_for(lock, limit, [&] { return state_->done; })) return std::nullopt;
    return state_->status;
  }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    int status = 0;
  };
  std::shared_ptr<State> state_;
};

}  // namespace

Error exitCodeErr(std::string_view file, uint32_t code) {
  return Error::ofType(errExitCodeKind, fmt::format("{} exited with {}", file, code), {});
}

bool isExitCodeErr(const Error& err) { return is(err, errExitCodeKind); }

Error runElevated(const std::string& program, const std::vector<std::string>& arguments,
                  std::chrono::milliseconds wait) {
  std::string name = files::baseName(program);
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  auto pid = spawnProgram(argv);
  if (!pid) {
    if (isNotExist(pid.error()))
      return Error::wrap(pid.error(),
                         fmt::format("{} is missing (install the pkexec package)", name));
    return pid.error();
  }
  auto status = Waiter(*pid).wait(wait);
  if (!status)
    return Error::ofType(errExitCodeKind,
                         fmt::format("{} still running after {} ms", name, wait.count()), {});
  if (WIFSIGNALED(*status))
    return exitCodeErr(name, 128 + static_cast<uint32_t>(WTERMSIG(*status)));
  int code = WEXITSTATUS(*status);
  if (code == 0) return {};
  if (code == exitDeclined) return ErrElevationDeclined;
  if (code == exitNotAuthorised)
    return errorf("{}: not authorised (or no authentication agent)", name);
  return exitCodeErr(name, static_cast<uint32_t>(code));
}

}  // namespace quelta::app
