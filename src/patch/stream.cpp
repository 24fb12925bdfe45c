#include "patch/stream.hpp"

#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace quelta::patch {

namespace {

// Reads until buf is full or src ends, so that each write and hash step gets a large piece.
Result<size_t> fill(Reader& src, std::span<char> buf) {
  size_t have = 0;
  while (have < buf.size()) {
    auto n = src.read(buf.subspan(have));
    if (!n) return Unexpected(n.error());
    if (*n == 0) break;
    have += *n;
  }
  return have;
}

Result<int64_t> copySerial(Writer& dst, Reader& src, Sha256& hash) {
  std::vector<char> buf(StreamBufferSize);
  int64_t total = 0;
  while (true) {
    auto n = fill(src, buf);
    if (!n) return Unexpected(n.error());
    if (*n == 0) return total;
    std::span<const char> piece(buf.data(), *n);
    hash.update(piece);
    if (auto err = dst.write(piece)) return Unexpected(err);
    total += static_cast<int64_t>(*n);
  }
}

// A ring of buffers filled by the receiving thread and consumed, in order, by a writing and a
// hashing thread; a buffer is filled again once both have finished with it.
class Pipeline {
 public:
  static constexpr size_t Slots = 4;

  Pipeline(Writer& dst, Sha256& hash) : dst_(dst), hash_(hash) {
    for (auto& slot : slots_) slot.data.resize(StreamBufferSize);
    writer_ = std::jthread(
        [this] { consume(written_, [this](std::span<const char> p) { return dst_.write(p); }); });
    hasher_ = std::jthread([this] {
      consume(hashed_, [this](std::span<const char> p) {
        hash_.update(p);
        return Error();
      });
    });
  }
  ~Pipeline() { close(); }

  // The next buffer to fill, once both consumers are done with it; empty after a write error.
  std::span<char> next() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return writeErr_ || produced_ - std::min(written_, hashed_) < Slots; });
    if (writeErr_) return {};
    return slots_[produced_ % Slots].data;
  }

  // Hands the buffer from next() to the consumers with its first n bytes filled.
  void publish(size_t n) {
    {
      std::lock_guard lock(mu_);
      slots_[produced_ % Slots].size = n;
      ++produced_;
    }
    cv_.notify_all();
  }

  // Waits until everything published is written and hashed; returns the write error, if any.
  Error finish() {
    close();
    return writeErr_;
  }

  // Stops the consumers where they are (after a read error).
  void abort() {
    {
      std::lock_guard lock(mu_);
      aborted_ = true;
    }
    close();
  }

 private:
  struct Slot {
    std::vector<char> data;
    size_t size = 0;
  };

  void consume(size_t& done, const std::function<Error(std::span<const char>)>& step) {
    std::unique_lock lock(mu_);
    while (true) {
      cv_.wait(lock, [&] { return aborted_ || writeErr_ || done < produced_ || closed_; });
      if (aborted_ || writeErr_ || done == produced_) return;
      const Slot& slot = slots_[done % Slots];
      lock.unlock();
      Error err = step(std::span<const char>(slot.data.data(), slot.size));
      lock.lock();
      if (err && !writeErr_) writeErr_ = err;
      ++done;
      cv_.notify_all();
    }
  }

  void close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    cv_.notify_all();
    if (writer_.joinable()) writer_.join();
    if (hasher_.joinable()) hasher_.join();
  }

  Writer& dst_;
  Sha256& hash_;
  std::mutex mu_;
  std::condition_variable cv_;
  Slot slots_[Slots];
  size_t produced_ = 0, written_ = 0, hashed_ = 0;
  bool closed_ = false, aborted_ = false;
  Error writeErr_;
  std::jthread writer_, hasher_;
};

Result<int64_t> copyPipelined(Writer& dst, Reader& src, Sha256& hash) {
  Pipeline pipe(dst, hash);
  int64_t total = 0;
  while (true) {
    std::span<char> buf = pipe.next();
    if (buf.empty()) break;  // the write failed
    auto n = fill(src, buf);
    if (!n) {
      pipe.abort();
      return Unexpected(n.error());
    }
    if (*n == 0) break;
    pipe.publish(*n);
    total += static_cast<int64_t>(*n);
  }
  if (auto err = pipe.finish()) return Unexpected(err);
  return total;
}

}  // namespace

Error ReserveWriter::write(std::span<const char> data) {
  if (reserve_ > 0) {
    struct statvfs fsInfo {};
    if (::fstatvfs(fd_, &fsInfo) != 0) return Error::system(errno, "statvfs", "");
    auto free = static_cast<int64_t>(fsInfo.f_bavail) * static_cast<int64_t>(fsInfo.f_frsize);
    if (free - static_cast<int64_t>(data.size()) < reserve_) {
      return errorf("disk nearly full: the download would leave less than {} bytes free", reserve_);
    }
  }
  return dst_.write(data);
}

Result<int64_t> copyHashing(Writer& dst, Reader& src, Sha256& hash, bool pipelined) {
  return pipelined ? copyPipelined(dst, src, hash) : copySerial(dst, src, hash);
}

}  // namespace quelta::patch
