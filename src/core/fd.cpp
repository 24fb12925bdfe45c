// The descriptor owner.
#include <cerrno>

#include "core/files.hpp"
#include "core/os.hpp"

namespace quelta::files {

Fd& Fd::operator=(Fd&& o) noexcept {
  if (this != &o) {
    ignoreError(close(), "replacing a descriptor: nothing was written through it to lose");
    fd_ = o.release();
  }
  return *this;
}

Fd::~Fd() { ignoreError(close(), "a writer that needs the close to succeed calls close() itself"); }

// Hands the descriptor to the caller; the -1 left behind makes close() and the destructor do
// nothing.
int Fd::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

Error Fd::close() {
  if (fd_ < 0) return {};
  // Given up before the close, so a failed close is not tried again on a number that may already
  // belong to another file.
  int fd = release();
  if (os::close(fd) != 0 && errno != EINTR) return Error::system(errno, "close", "");
  return {};
}

}  // namespace quelta::files
