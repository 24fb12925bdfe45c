#include "patch/stream.hpp"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "core/os.hpp"

namespace quelta::patch {

namespace {

// What one fill step got: the bytes in the buffer, and the error that ended the read early.
struct Filled {
  size_t size = 0;
  Error err;
};

// Reads until buf is full, src ends or fails, so that each write and hash step gets a large
// piece. Bytes read before a failure are still handed on: a download that breaks keeps all it
// received.
Filled fill(Reader& src, std::span<char> buf) {
  Filled got;
  while (got.size < buf.size()) {
    auto n = src.read(buf.subspan(got.size));
    if (!n) {
      got.err = n.error();
      break;
    }
    if (*n == 0) break;
    got.size += *n;
  }
  return got;
}

Result<int64_t> copySerial(Writer& dst, Reader& src, Sha256& hash) {
  std::vector<char> buf(StreamBufferSize);
  int64_t total = 0;
  while (true) {
    Filled got = fill(src, buf);
    if (got.size > 0) {
      std::span<const char> piece(buf.data(), got.size);
      hash.update(piece);
      if (auto err = dst.write(piece)) return Unexpected(err);
    }
    total += static_cast<int64_t>(got.size);
    if (got.err) return Unexpected(got.err);
    if (got.size == 0) return total;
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

 private:
  struct Slot {
    std::vector<char> data;
    size_t size = 0;
  };

  void consume(size_t& done, const std::function<Error(std::span<const char>)>& step) {
    std::unique_lock lock(mu_);
    while (true) {
      cv_.wait(lock, [&] { return writeErr_ || done < produced_ || closed_; });
      if (writeErr_ || done == produced_) return;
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
  bool closed_ = false;
  Error writeErr_;
  std::jthread writer_, hasher_;
};

Result<int64_t> copyPipelined(Writer& dst, Reader& src, Sha256& hash) {
  Pipeline pipe(dst, hash);
  int64_t total = 0;
  while (true) {
    std::span<char> buf = pipe.next();
    if (buf.empty()) break;  // the write failed
    Filled got = fill(src, buf);
    if (got.size > 0) pipe.publish(got.size);
    total += static_cast<int64_t>(got.size);
    if (got.err) {
      // What arrived is still written before the failure is returned.
      if (auto err = pipe.finish()) return Unexpected(err);
      return Unexpected(got.err);
    }
    if (got.size == 0) break;
  }
  if (auto err = pipe.finish()) return Unexpected(err);
  return total;
}

}  // namespace

Error ReserveWriter::write(std::span<const char> data) {
  if (reserve_ > 0) {
    int64_t free = files::os::freeSpaceOf(fd_);
    if (free < 0) return Error::system(errno, "free space", "");
    if (free - static_cast<int64_t>(data.size()) < reserve_) {
      return Error::make(fmt::format("disk nearly full: the download would leave less than {} bytes free", reserve_),
                         Category::DiskFull);
    }
  }
  return dst_.write(data);
}

Result<int64_t> copyHashing(Writer& dst, Reader& src, Sha256& hash, bool pipelined) {
  return pipelined ? copyPipelined(dst, src, hash) : copySerial(dst, src, hash);
}

}  // namespace quelta::patch
