// Pull readers and writers, so that pipelines compose as they are described:
// body -> limit -> tee into SHA-256 -> zstd -> tar -> temporary file.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace quelta {

class Sha256;

class Reader {
 public:
  virtual ~Reader() = default;
  // Reads up to buf.size() bytes; 0 means the end of the stream. Blocks until at least one
  // byte, the end or an error.
  virtual Result<size_t> read(std::span<char> buf) = 0;
};

class Writer {
 public:
  virtual ~Writer() = default;
  // Writes all of data or fails.
  virtual Error write(std::span<const char> data) = 0;
};

// Reads from a string view it does not own.
class StringReader : public Reader {
 public:
  explicit StringReader(std::string_view data) : data_(data) {}
  Result<size_t> read(std::span<char> buf) override;

 private:
  std::string_view data_;
};

class StringWriter : public Writer {
 public:
  Error write(std::span<const char> data) override;
  std::string& str() { return out_; }

 private:
  std::string out_;
};

// Ends after n bytes of the inner reader (like io.LimitReader).
class LimitReader : public Reader {
 public:
  LimitReader(Reader& inner, int64_t n) : inner_(inner), left_(n) {}
  Result<size_t> read(std::span<char> buf) override;
  int64_t left() const { return left_; }

 private:
  Reader& inner_;
  int64_t left_;
};

// Feeds every byte read through a SHA-256 hash.
class HashingReader : public Reader {
 public:
  HashingReader(Reader& inner, Sha256& hash) : inner_(inner), hash_(hash) {}
  Result<size_t> read(std::span<char> buf) override;

 private:
  Reader& inner_;
  Sha256& hash_;
};

// Calls onBytes with the size of each successful read (for counters and progress).
class CountingReader : public Reader {
 public:
  CountingReader(Reader& inner, std::function<void(size_t)> onBytes)
      : inner_(inner), onBytes_(std::move(onBytes)) {}
  Result<size_t> read(std::span<char> buf) override;

 private:
  Reader& inner_;
  std::function<void(size_t)> onBytes_;
};

// Reads everything into a string; fails with errTooLong when more than max bytes come.
Result<std::string> readAll(Reader& r, int64_t max = INT64_MAX);
// Reads until the end or until max bytes are in, whichever comes first; what lies beyond
// max is left unread.
Result<std::string> readAtMost(Reader& r, int64_t max);

inline constexpr size_t CopyBufferSize = 256 * 1024;

// Copies until the end of src; returns the number of bytes copied.
Result<int64_t> copy(Writer& dst, Reader& src, size_t bufferSize = CopyBufferSize);

}  // namespace quelta
