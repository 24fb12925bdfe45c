#include "core/read_ahead.hpp"

#include <cstring>

namespace quelta {

ReadAheadReader::ReadAheadReader(Reader& source, size_t chunkSize, size_t maxChunks)
    : source_(source), chunkSize_(chunkSize), maxChunks_(maxChunks) {
  thread_ = std::jthread([this](std::stop_token st) { produce(st); });
}

ReadAheadReader::~ReadAheadReader() {
  thread_.request_stop();
  cv_.notify_all();
}

void ReadAheadReader::produce(std::stop_token st) {
  while (!st.stop_requested()) {
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, st, [&] { return chunks_.size() < maxChunks_; });
      if (st.stop_requested()) return;
    }
    std::vector<char> chunk(chunkSize_);
    size_t filled = 0;
    Error err;
    bool end = false;
    // Fill the chunk as far as the source gives without waiting twice for nothing.
    while (filled < chunk.size()) {
      auto n = source_.read(std::span<char>(chunk).subspan(filled));
      if (!n) {
        err = n.error();
        break;
      }
      if (*n == 0) {
        end = true;
        break;
      }
      filled += *n;
      if (filled >= chunk.size() / 4) break;
    }
    chunk.resize(filled);
    std::lock_guard lock(mu_);
    if (!chunk.empty()) chunks_.push_back(std::move(chunk));
    if (err || end) {
      err_ = err;
      ended_ = true;
      cv_.notify_all();
      return;
    }
    cv_.notify_all();
  }
}

Result<size_t> ReadAheadReader::read(std::span<char> buf) {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return !chunks_.empty() || ended_; });
  if (chunks_.empty()) {
    if (err_) return Unexpected(err_);
    return 0;
  }
  auto& front = chunks_.front();
  size_t n = std::min(buf.size(), front.size() - offset_);
  std::memcpy(buf.data(), front.data() + offset_, n);
  offset_ += n;
  if (offset_ == front.size()) {
    chunks_.pop_front();
    offset_ = 0;
    cv_.notify_all();
  }
  return n;
}

}  // namespace quelta
