/*
 * Implements the file system calls of core on Linux, mostly as single system calls that pass the
 * result and errno straight through. The three stat variants share one path: the call fills a
 * struct stat, and its result decides whether that is turned into an Info. The two free space
 * queries are built the same way around one conversion. No state is kept between calls, and a
 * descriptor returned here belongs to the caller, who closes it.
 */
#include "core/os.hpp"

#include "core/linux/stat_info.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace quelta::files::os {

Info fromStat(const struct stat& st) {
  Info info;
  info.size = st.st_size;
  // Nanoseconds since the epoch: 2 s and 5 ns give 2000000005. The cast comes before the
  // multiplication so that the product is computed in 64 bits.
  info.mod = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  info.isDir = S_ISDIR(st.st_mode);
  info.isRegular = S_ISREG(st.st_mode);
  // Can be true only when the call did not follow the link, as with lstat; after stat the fields
  // describe the link's target.
  info.isSymlink = S_ISLNK(st.st_mode);
  info.mode = st.st_mode;
  info.device = st.st_dev;
  info.inode = st.st_ino;
  info.links = st.st_nlink;
  return info;
}

namespace {

// On failure out keeps its old value and errno is still that of the call. st is a reference, so it
// is read after the call passed as rc has filled it, whatever the order in which the arguments are
// evaluated.
int withInfo(int rc, const struct stat& st, Info& out) {
  if (rc == 0) out = fromStat(st);
  return rc;
}

}  // namespace

int openRead(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }

int openReadNoFollow(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW); }

// Without O_TRUNC an existing file keeps its content. The mode, reduced by the umask, applies only
// when the file is created.
int openOrCreateNoFollow(const std::string& path, mode_t mode) {
  return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, mode);
}

// O_EXCL makes the check and the creation one step, and a link at path, even a dangling one,
// counts as existing.
int createExclusive(const std::string& path, mode_t mode) {
  return ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
}

int stat(const std::string& path, Info& out) {
  struct stat st {};
  return withInfo(::stat(path.c_str(), &st), st, out);
}

int lstat(const std::string& path, Info& out) {
  struct stat st {};
  return withInfo(::lstat(path.c_str(), &st), st, out);
}

int fstat(int fd, Info& out) {
  struct stat st {};
  return withInfo(::fstat(fd, &st), st, out);
}

int mkdir(const std::string& path, mode_t mode) { return ::mkdir(path.c_str(), mode); }
int unlink(const std::string& path) { return ::unlink(path.c_str()); }
int rmdir(const std::string& path) { return ::rmdir(path.c_str()); }
int rename(const std::string& from, const std::string& to) { return ::rename(from.c_str(), to.c_str()); }
// The kernel checks for the target and renames in one step, so no file created in between can be
// replaced. AT_FDCWD resolves relative paths against the working directory, as rename does.
int renameNoReplace(const std::string& from, const std::string& to) {
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
}
int link(const std::string& from, const std::string& to) { return ::link(from.c_str(), to.c_str()); }
// Offset 0 and length 0 cover the whole file.
void adviseSequential(int fd) { ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL); }
int fchmod(int fd, mode_t mode) { return ::fchmod(fd, mode); }
int chmod(const std::string& path, mode_t mode) { return ::chmod(path.c_str(), mode); }
// This and the three calls below may transfer fewer than n bytes without failing, so the count has
// to be checked.
ptrdiff_t read(int fd, void* buf, size_t n) { return ::read(fd, buf, n); }
ptrdiff_t write(int fd, const void* buf, size_t n) { return ::write(fd, buf, n); }
ptrdiff_t pread(int fd, void* buf, size_t n, int64_t offset) { return ::pread(fd, buf, n, offset); }
ptrdiff_t pwrite(int fd, const void* buf, size_t n, int64_t offset) { return ::pwrite(fd, buf, n, offset); }
// lseek returns the new position, which is folded to 0 here so that success looks the same as for
// the other calls.
int seek(int fd, int64_t offset) { return ::lseek(fd, offset, SEEK_SET) < 0 ? -1 : 0; }
int ftruncate(int fd, int64_t size) { return ::ftruncate(fd, size); }
int lockExclusive(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB); }
int close(int fd) { return ::close(fd); }
int fsync(int fd) { return ::fsync(fd); }

// Appends to names without clearing it. Each name is copied into a string because the next readdir
// may overwrite the entry.
int listDir(const std::string& path, std::vector<std::string>& names) {
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return -1;
  while (const dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  return 0;
}

int syncfs(int fd) { return ::syncfs(fd); }

namespace {

// f_bavail counts blocks of f_frsize bytes: 1000 blocks of 4096 bytes give 4096000.
int64_t available(int rc, const struct statvfs& fsInfo) {
  return rc != 0 ? -1 : static_cast<int64_t>(fsInfo.f_bavail) * static_cast<int64_t>(fsInfo.f_frsize);
}

}  // namespace

int64_t freeSpace(const std::string& path) {
  struct statvfs fsInfo {};
  return available(::statvfs(path.c_str(), &fsInfo), fsInfo);
}

int64_t freeSpaceOf(int fd) {
  struct statvfs fsInfo {};
  return available(::fstatvfs(fd, &fsInfo), fsInfo);
}

}  // namespace quelta::files::os
