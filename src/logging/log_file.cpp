#include "logging/log_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace quelta::logging::detail {

namespace {

constexpr mode_t privateFolderMode = 0700;
constexpr mode_t privateFileMode = 0600;

void mkdirParents(const char* folder) {
  char path[PATH_MAX];
  std::strncpy(path, folder, sizeof path - 1);
  path[sizeof path - 1] = '\0';
  for (char* p = path + 1; *p != '\0'; ++p) {
    if (*p != '/') continue;
    *p = '\0';
    ::mkdir(path, privateFolderMode);
    *p = '/';
  }
  ::mkdir(path, privateFolderMode);
}

constexpr int openFlags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;

// A file the launcher may write its log into: its own regular file, with no second name
// through which another user could have pointed it at something else.
bool ownLogFile(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1;
}

// O_NONBLOCK: a fifo planted under the name must not hold the launcher in the open; the
// checks below refuse it.
int openExisting(const char* path) {
  int fd = ::open(path, openFlags | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st {};
  bool usable = ::fstat(fd, &st) == 0 && ownLogFile(st) &&
                ((st.st_mode & 077) == 0 || ::fchmod(fd, privateFileMode) == 0);
  if (usable) return fd;
  ::close(fd);
  errno = EPERM;
  return -1;
}

}  // namespace

bool prepareFolder(const char* folder, bool isPrivate) {
  mkdirParents(folder);
  if (!isPrivate) return true;
  int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool usable = ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() &&
                ((st.st_mode & 077) == 0 || ::fchmod(fd, privateFolderMode) == 0);
  ::close(fd);
  return usable;
}

int openLogFile(const char* path, bool truncate) {
  int fd = ::open(path, openFlags | O_CREAT | O_EXCL, privateFileMode);
  if (fd < 0 && errno == EEXIST) fd = openExisting(path);
  if (fd < 0) return -1;
  if (truncate && ::ftruncate(fd, 0) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace quelta::logging::detail
