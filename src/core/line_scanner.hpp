// Reads text line by line: a line ends at a line feed, one carriage return before it is
// dropped, the last line may lack its line feed, and a line longer than the limit stops the
// reading with ErrLineTooLong.
//
//   LineScanner lines(reader, 64 * 1024);
//   while (lines.scan()) use(lines.line());
//   if (lines.err()) ...
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/io.hpp"

namespace quelta {

extern const Error ErrLineTooLong;

class LineScanner {
 public:
  // maxLine counts the bytes of a line without its line end; the buffer starts at
  // initialBuffer bytes and grows as long lines need.
  LineScanner(Reader& in, size_t maxLine, size_t initialBuffer = 64 * 1024);

  // Moves to the next line; false at the end of the text or on an error.
  bool scan();
  // The current line, valid until the next scan().
  std::string_view line() const { return line_; }
  // The error that stopped the reading; empty at a normal end.
  const Error& err() const { return err_; }

 private:
  bool fill();

  Reader& in_;
  size_t maxLine_;
  std::vector<char> buf_;
  size_t start_ = 0, end_ = 0, searched_ = 0;
  bool eof_ = false;
  std::string_view line_;
  Error err_;
};

}  // namespace quelta
