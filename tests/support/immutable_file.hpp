// A file made immutable (the ext4 and tmpfs flag that chattr +i sets) for the life of the
// object: nobody, root included, can delete, rename or change it until the flag is cleared
// again. Setting the flag needs root; ok() is false where it is not allowed or not supported.
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>

namespace quelta::testing {

class ImmutableFile {
 public:
  explicit ImmutableFile(std::string path) : path_(std::move(path)) { ok_ = setFlag(true); }
  ~ImmutableFile() {
    if (ok_) setFlag(false);
  }
  ImmutableFile(const ImmutableFile&) = delete;
  ImmutableFile& operator=(const ImmutableFile&) = delete;
  bool ok() const { return ok_; }

 private:
  bool setFlag(bool on) const {
    int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
      flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
      done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
  }

  std::string path_;
  bool ok_ = false;
};

}  // namespace quelta::testing
