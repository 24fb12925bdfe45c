#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "core/files.hpp"
#include "core/sha256.hpp"
#include "manifest/cache.hpp"

namespace quelta::manifest {

namespace {

constexpr size_t readBufferSize = 1024 * 1024;

// One buffer per thread, so hashing many small files costs no allocation each.
std::span<char> readBuffer() {
  thread_local std::unique_ptr<char[]> buf(new char[readBufferSize]);
  return {buf.get(), readBufferSize};
}

}  // namespace

Result<std::string> HashFile(const std::string& path) {
  auto reader = files::FileReader::open(path);
  if (!reader) return Unexpected(reader.error());
  return HashFile(reader->fd(), path);
}

Result<std::string> HashFile(int fd, const std::string& path) {
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  Sha256 hash;
  std::span<char> buf = readBuffer();
  while (true) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Unexpected(Error::system(errno, "read", path));
    if (n == 0) return hash.hexDigest();
    hash.update(buf.first(static_cast<size_t>(n)));
  }
}

}  // namespace quelta::manifest
