/*
 * Implements byte streams that are pulled step by step. Each wrapping reader hands the caller's
 * buffer to its inner reader and acts on the count that comes back, while readAll and copy drive
 * the chain until a read returns 0. Errors of an inner reader go up unchanged and leave the
 * wrapper's own state as it was.
 */
#include "core/io.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/sha256.hpp"

namespace quelta {

Result<size_t> StringReader::read(std::span<char> buf) {
  size_t n = std::min(buf.size(), data_.size());
  std::memcpy(buf.data(), data_.data(), n);
  data_.remove_prefix(n);
  return n;
}

Error StringWriter::write(std::span<const char> data) {
  out_.append(data.data(), data.size());
  return {};
}

Result<size_t> LimitReader::read(std::span<char> buf) {
  if (left_ <= 0) return 0;
  // With 10 bytes left and a 64-byte buffer the inner reader is offered only 10, so nothing past
  // the limit is consumed.
  if (static_cast<int64_t>(buf.size()) > left_) buf = buf.first(static_cast<size_t>(left_));
  auto n = inner_.read(buf);
  if (n) left_ -= static_cast<int64_t>(*n);
  return n;
}

Result<size_t> HashingReader::read(std::span<char> buf) {
  auto n = inner_.read(buf);
  if (n && *n > 0) hash_.update(buf.first(*n));
  return n;
}

Result<size_t> CountingReader::read(std::span<char> buf) {
  auto n = inner_.read(buf);
  if (n && *n > 0 && onBytes_) onBytes_(*n);
  return n;
}

Result<std::string> readAll(Reader& r, int64_t max) {
  std::string out;
  char buf[64 * 1024];
  while (true) {
    auto n = r.read(buf);
    if (!n) return Unexpected(n.error());
    if (*n == 0) return out;
    // Checked before appending: with max 10 and 8 bytes held, 2 more pass and 3 fail.
    if (static_cast<int64_t>(out.size() + *n) > max) {
      return Unexpected(errorf("body larger than {} bytes", max));
    }
    out.append(buf, *n);
  }
}

Result<std::string> readAtMost(Reader& r, int64_t max) {
  LimitReader limited(r, max);
  // The limiter stops at the same max, so readAll's size error cannot arise here.
  return readAll(limited);
}

Result<int64_t> copy(Writer& dst, Reader& src, size_t bufferSize) {
  // bufferSize must be above 0, since a read of 0 bytes is taken as the end.
  std::vector<char> buf(bufferSize);
  int64_t total = 0;
  while (true) {
    auto n = src.read(buf);
    if (!n) return Unexpected(n.error());
    if (*n == 0) return total;
    if (auto err = dst.write(std::span<const char>(buf.data(), *n))) return Unexpected(err);
    total += static_cast<int64_t>(*n);
  }
}

}  // namespace quelta
