// Reads a source on a thread of its own, a few chunks ahead of the consumer, so that
// producing (a download, decompression) and consuming (decompression, writing files) overlap.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "core/io.hpp"

namespace quelta {

class ReadAheadReader : public Reader {
 public:
  // Holds at most maxChunks chunks of chunkSize bytes read ahead, plus the one being filled.
  ReadAheadReader(Reader& source, size_t chunkSize = 1 << 20, size_t maxChunks = 8);
  // Waits for the producer; a producer blocked in the source's read must be released first
  // (by cancelling the source's context).
  ~ReadAheadReader() override;
  ReadAheadReader(const ReadAheadReader&) = delete;
  ReadAheadReader& operator=(const ReadAheadReader&) = delete;

  Result<size_t> read(std::span<char> buf) override;
  // The next bytes as they were read ahead, without copying them: what is left of one chunk,
  // valid until the next call of read or readChunk. Empty at the end of the source; the
  // source's error after everything before it.
  Result<std::span<const char>> readChunk();

 private:
  struct Chunk {
    std::unique_ptr<char[]> data;
    size_t size = 0;
  };

  void produce(std::stop_token st);
  // Fills buf from the source; sets err or end when the source fails or ends.
  size_t fill(std::span<char> buf, Error& err, bool& end);
  // Both under mu_: waits for a chunk (or the end) after giving back the one lent out.
  void awaitChunk(std::unique_lock<std::mutex>& lock);
  void popFront();

  Reader& source_;
  size_t chunkSize_;
  size_t maxChunks_;
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::deque<Chunk> chunks_;
  std::vector<std::unique_ptr<char[]>> spare_;  // emptied chunks, filled again before new ones are made
  size_t offset_ = 0;                           // consumed bytes of chunks_.front()
  bool lent_ = false;                           // readChunk handed out chunks_.front()
  bool ended_ = false;
  Error err_;
  std::jthread thread_;
};

}  // namespace quelta
