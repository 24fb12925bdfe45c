/*
 * Forks a child that switches identity, calls the function and sends its text through a pipe,
 * which the parent reads to the end before it reaps the child. The order matters: a text larger
 * than the pipe's buffer blocks the child's write until someone reads, so a parent that waited
 * first would hang.
 */
#include "support/as_user.hpp"

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace quelta::testing {

namespace {

void writeAll(int fd, const std::string& text) {
  for (size_t done = 0; done < text.size();) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace

std::string runAsUser(uid_t uid, gid_t gid, const std::function<std::string()>& fn) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return "runAsUser: pipe failed";
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return "runAsUser: fork failed";
  }
  if (pid == 0) {
    ::close(fds[0]);
    // Groups and gid go first, since after setresuid to an ordinary user the process may no longer
    // change them.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 ||
        ::setresuid(uid, uid, uid) != 0) {
      writeAll(fds[1], "runAsUser: could not drop privileges");
      ::_exit(1);
    }
    writeAll(fds[1], fn());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status)) return "runAsUser: the child was killed: " + out;
  return out;
}

}  // namespace quelta::testing
