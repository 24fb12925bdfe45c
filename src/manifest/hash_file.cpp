#include <cerrno>
#include <new>

#include "core/files.hpp"
#include "core/io.hpp"
#include "core/os.hpp"
#include "core/sha256.hpp"
#include "manifest/cache.hpp"

namespace quelta::manifest {

namespace {

constexpr size_t readBufferSize = CopyBufferSize;
constexpr std::align_val_t pageAlignment{4096};

struct Buffer {
  char* data = new (pageAlignment) char[readBufferSize];
  ~Buffer() { ::operator delete[](data, pageAlignment); }
};

// The buffer a file is read into: one per thread, so hashing many small files costs no
// allocation each. Page-aligned: reading into a buffer off a page boundary costs about half as
// much again as hashing. mingw-w64's runtime frees a thread's thread_local storage before it
// runs their destructors (the thread's exit then crashes), so on Windows it is one per file.
class ReadBuffer {
 public:
#ifdef _WIN32
  std::span<char> span() { return {own_.data, readBufferSize}; }

 private:
  Buffer own_;
#else
  std::span<char> span() {
    thread_local Buffer buf;
    return {buf.data, readBufferSize};
  }
#endif
};

Result<std::string> hashFd(const Context& ctx, int fd, const std::string& path) {
  files::os::adviseSequential(fd);
  Sha256 hash;
  ReadBuffer buffer;
  std::span<char> buf = buffer.span();
  while (true) {
    if (ctx.done()) return Unexpected(ctx.err());
    ptrdiff_t n = files::os::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Unexpected(Error::system(errno, "read", path));
    if (n == 0) return hash.hexDigest();
    hash.update(buf.first(static_cast<size_t>(n)));
  }
}

}  // namespace

Result<std::string> HashFile(const std::string& path) { return HashFile(background(), path); }

Result<std::string> HashFile(int fd, const std::string& path) { return hashFd(background(), fd, path); }

Result<std::string> HashFile(const Context& ctx, const std::string& path) {
  auto reader = files::FileReader::open(path);
  if (!reader) return Unexpected(reader.error());
  return hashFd(ctx, reader->fd(), path);
}

}  // namespace quelta::manifest
