#include <fcntl.h>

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
  ::posix_fadvise(reader->fd(), 0, 0, POSIX_FADV_SEQUENTIAL);
  Sha256 hash;
  std::span<char> buf = readBuffer();
  while (true) {
    auto n = reader->read(buf);
    if (!n) return Unexpected(n.error());
    if (*n == 0) return hash.hexDigest();
    hash.update(buf.first(*n));
  }
}

}  // namespace quelta::manifest
