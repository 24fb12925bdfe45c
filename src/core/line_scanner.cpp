/*
 * Splits a stream into lines inside one reusable buffer. scan() looks for a line feed in the
 * unread part, from start_ to end_, and calls fill() for more text when there is none. line_
 * points straight into that buffer, which is why the next scan() may invalidate it. Once err_ is
 * set, scan() keeps returning false.
 */
#include "core/line_scanner.hpp"

#include <algorithm>
#include <cstring>

namespace quelta {

const Error ErrLineTooLong = Error::make("line too long");

namespace {

std::string_view dropCR(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace

// maxLine + 2 bytes hold the longest allowed line with its carriage return and line feed, so the
// buffer never needs more.
LineScanner::LineScanner(Reader& in, size_t maxLine, size_t initialBuffer)
    : in_(in), maxLine_(maxLine), buf_(std::max<size_t>(1, std::min(initialBuffer, maxLine + 2))) {}

bool LineScanner::scan() {
  line_ = {};
  if (err_) return false;
  while (true) {
    const char* base = buf_.data();
    if (const void* lf = std::memchr(base + searched_, '\n', end_ - searched_)) {
      size_t pos = static_cast<size_t>(static_cast<const char*>(lf) - base);
      line_ = dropCR(std::string_view(base + start_, pos - start_));
      start_ = searched_ = pos + 1;
      if (line_.size() > maxLine_) {
        err_ = ErrLineTooLong;
        return false;
      }
      return true;
    }
    // Everything up to end_ is known to hold no line feed, so a long line is not searched again
    // after each fill.
    searched_ = end_;
    // With maxLine 10, 11 pending bytes may still be a full line and its carriage return, but 12
    // cannot.
    if (end_ - start_ > maxLine_ + 1) {  // room for a carriage return before the line feed
      err_ = ErrLineTooLong;
      return false;
    }
    if (eof_) {
      if (start_ == end_) return false;
      line_ = dropCR(std::string_view(base + start_, end_ - start_));
      start_ = searched_ = end_;
      if (line_.size() > maxLine_) {
        err_ = ErrLineTooLong;
        return false;
      }
      return true;
    }
    if (!fill()) return false;
  }
}

// Reads more text behind what is buffered, moving it to the front or growing the buffer first.
bool LineScanner::fill() {
  if (start_ > 0) {
    std::memmove(buf_.data(), buf_.data() + start_, end_ - start_);
    end_ -= start_;
    searched_ -= start_;
    start_ = 0;
  }
  // scan() calls this with at most maxLine_ + 1 bytes pending, so a full buffer can always grow.
  // An empty span here would make the read return 0 and look like the end.
  if (end_ == buf_.size()) buf_.resize(std::min(buf_.size() * 2, maxLine_ + 2));
  auto n = in_.read(std::span<char>(buf_.data() + end_, buf_.size() - end_));
  if (!n) {
    err_ = n.error();
    return false;
  }
  if (*n == 0) eof_ = true;
  end_ += *n;
  return true;
}

}  // namespace quelta
