// Runs code in a forked child process, for what only a new process shows: a start of the
// launcher, or a crash.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <thread>

namespace quelta::logging::testing {

struct ChildExit {
  bool signaled = false;
  int signal = 0;
  int status = -1;
};

// The child runs fn with its standard error silenced, then exits with 0. fn runs on a thread
// of its own, where no test framework catches what it throws.
inline ChildExit runChild(const std::function<void()>& fn) {
  pid_t pid = ::fork();
  if (pid == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    if (!std::getenv("CHILD_STDERR")) ::dup2(null, STDERR_FILENO);
    std::thread(fn).join();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ChildExit exit;
  exit.signaled = WIFSIGNALED(status);
  if (exit.signaled) exit.signal = WTERMSIG(status);
  else exit.status = WEXITSTATUS(status);
  return exit;
}

}  // namespace quelta::logging::testing
