/*
 * Reads a source on a background thread, so that the consumer finds data already waiting.
 * produce() fills buffers and queues them in chunks_; read() and readChunk() take them from the
 * front, and popFront() returns used buffers to spare_ for another round. The queue, the spares
 * and the end state are shared under mu_, while the source is read without the lock. cv_ signals
 * both ways: a chunk or the end has come, or room is free.
 */
#include "core/read_ahead.hpp"

#include <cstring>
#include <exception>

#include <fmt/format.h>

namespace quelta {

ReadAheadReader::ReadAheadReader(Reader& source, size_t chunkSize, size_t maxChunks)
    : source_(source), chunkSize_(chunkSize), maxChunks_(maxChunks) {
  thread_ = std::jthread([this](std::stop_token st) { produce(st); });
}

ReadAheadReader::~ReadAheadReader() {
  // The stop request ends the producer's wait for room, but a source read in progress has to
  // return before the thread can be joined.
  thread_.request_stop();
  cv_.notify_all();
}

size_t ReadAheadReader::fill(std::span<char> buf, Error& err, bool& end) {
  size_t filled = 0;
  try {
    // Fill the chunk as far as the source gives without waiting twice for nothing.
    while (filled < buf.size()) {
      auto n = source_.read(buf.subspan(filled));
      if (!n) {
        err = n.error();
        break;
      }
      if (*n == 0) {
        end = true;
        break;
      }
      filled += *n;
      // A quarter is enough to hand over: with a 1024-byte chunk, reads of 200 and 100 bytes stop
      // at 300 instead of waiting for more.
      if (filled >= buf.size() / 4) break;
    }
  } catch (const std::exception& e) {
    // An exception must not leave the thread, as that would terminate the program. Bytes already
    // read still count in filled.
    err = Error::make(fmt::format("read ahead: {}", e.what()));
  }
  return filled;
}

void ReadAheadReader::produce(std::stop_token st) {
  while (!st.stop_requested()) {
    std::unique_ptr<char[]> buf;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, st, [&] { return chunks_.size() < maxChunks_; });
      if (st.stop_requested()) return;
      if (!spare_.empty()) {
        buf = std::move(spare_.back());
        spare_.pop_back();
      }
    }
    Error err;
    bool end = false;
    size_t filled = 0;
    if (!buf) {
      try {
        buf = std::make_unique_for_overwrite<char[]>(chunkSize_);
      } catch (const std::exception& e) {
        err = Error::make(fmt::format("read ahead: {}", e.what()));
      }
    }
    if (buf) filled = fill(std::span<char>(buf.get(), chunkSize_), err, end);
    std::lock_guard lock(mu_);
    // Data is queued even when the same fill met an error or the end, so the consumer gets those
    // bytes first and the error after them.
    if (filled > 0) {
      chunks_.push_back(Chunk{std::move(buf), filled});
    } else if (buf) {
      spare_.push_back(std::move(buf));
    }
    if (err || end) {
      err_ = err;
      ended_ = true;
    }
    cv_.notify_all();
    if (ended_) return;
  }
}

// Call with mu_ held and chunks_ not empty.
void ReadAheadReader::popFront() {
  spare_.push_back(std::move(chunks_.front().data));
  chunks_.pop_front();
  offset_ = 0;
  lent_ = false;
  cv_.notify_all();
}

void ReadAheadReader::awaitChunk(std::unique_lock<std::mutex>& lock) {
  // A chunk lent by readChunk() stays at the front until the next call, so its buffer is not
  // refilled while the caller uses the span. Until then it also takes up one of the maxChunks_
  // places.
  if (lent_) popFront();
  cv_.wait(lock, [&] { return !chunks_.empty() || ended_; });
}

Result<size_t> ReadAheadReader::read(std::span<char> buf) {
  std::unique_lock lock(mu_);
  awaitChunk(lock);
  if (chunks_.empty()) {
    if (err_) return Unexpected(err_);
    return 0;
  }
  auto& front = chunks_.front();
  size_t n = std::min(buf.size(), front.size - offset_);
  std::memcpy(buf.data(), front.data.get() + offset_, n);
  offset_ += n;
  if (offset_ == front.size) popFront();
  return n;
}

Result<std::span<const char>> ReadAheadReader::readChunk() {
  std::unique_lock lock(mu_);
  awaitChunk(lock);
  if (chunks_.empty()) {
    if (err_) return Unexpected(err_);
    return std::span<const char>();
  }
  auto& front = chunks_.front();
  lent_ = true;
  // Starts at offset_, so a readChunk() after a partial read() yields just the rest of that chunk.
  return std::span<const char>(front.data.get() + offset_, front.size - offset_);
}

}  // namespace quelta
