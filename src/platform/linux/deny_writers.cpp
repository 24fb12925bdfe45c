#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <mutex>

#include "platform/platform.hpp"

namespace quelta::platform {

namespace {

// A writer's open makes the kernel signal the lease holder with SIGIO, whose default action
// ends the process; the holder only has to close in time, so the signal is of no use here.
void ignoreLeaseBreaks() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGIO, SIG_IGN); });
}

}  // namespace

Result<files::Fd> openDenyingWriters(const std::string& path) {
  files::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return Unexpected(Error::system(errno, "open", path));
  ignoreLeaseBreaks();
  if (::fcntl(fd.get(), F_SETLEASE, F_RDLCK) == 0) return fd;
  switch (errno) {
    case EAGAIN:  // open for writing somewhere: as when running a program that is being written
      return Unexpected(Error::system(ETXTBSY, "open", path));
    case EACCES:
    case EINVAL:
      return fd;
    default:
      return Unexpected(Error::system(errno, "open", path));
  }
}

bool sameFile(int fd, const std::string& path) {
  struct stat held {}, named {};
  if (::fstat(fd, &held) != 0 || ::stat(path.c_str(), &named) != 0) return false;
  return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

}  // namespace quelta::platform
