// Reads a source on a thread of its own, a few chunks ahead of the consumer, so that
// producing (a download) and consuming (decompression, extraction) overlap.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/io.hpp"

namespace quelta {

class ReadAheadReader : public Reader {
 public:
  ReadAheadReader(Reader& source, size_t chunkSize = 1 << 20, size_t maxChunks = 8);
  // Waits for the producer; a producer blocked in the source's read must be released first
  // (by cancelling the source's context).
  ~ReadAheadReader() override;
  ReadAheadReader(const ReadAheadReader&) = delete;
  ReadAheadReader& operator=(const ReadAheadReader&) = delete;

  Result<size_t> read(std::span<char> buf) override;

 private:
  void produce(std::stop_token st);

  Reader& source_;
  size_t chunkSize_;
  size_t maxChunks_;
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::deque<std::vector<char>> chunks_;
  size_t offset_ = 0;  // consumed bytes of chunks_.front()
  bool ended_ = false;
  Error err_;
  std::jthread thread_;
};

}  // namespace quelta
