/*
 * Feeds texts to a LineScanner through a reader that returns only a few bytes per call, then
 * compares the lines and the final error. scanAll drives every case: it scans until scan() gives
 * false and only then asks for err(), which tells a normal end from a failure.
 */
#include "core/line_scanner.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/matchers.hpp"

namespace quelta {
namespace {

using ::testing::ElementsAre;
using quelta::testing::ErrorIs;

// Hands out its text a few bytes at a time, so lines cross read boundaries.
class TrickleReader : public Reader {
 public:
  TrickleReader(std::string text, size_t step) : text_(std::move(text)), step_(step) {}
  Result<size_t> read(std::span<char> buf) override {
    // Once the text is used up this gives 0, which marks the end of input.
    size_t n = std::min({buf.size(), step_, text_.size() - pos_});
    text_.copy(buf.data(), n, pos_);
    pos_ += n;
    return n;
  }

 private:
  std::string text_;
  size_t step_;
  size_t pos_ = 0;
};

struct Scanned {
  std::vector<std::string> lines;
  Error err;
};

Scanned scanAll(const std::string& text, size_t maxLine, size_t step = 3, size_t initial = 4) {
  TrickleReader reader(text, step);
  LineScanner scanner(reader, maxLine, initial);
  Scanned out;
  while (scanner.scan()) out.lines.emplace_back(scanner.line());
  out.err = scanner.err();
  return out;
}

TEST(LineScanner, SplitsAtLineFeedsDroppingOneCarriageReturn) {
  // Only the carriage return next to the line feed goes, so "three\r\r\n" keeps one.
  auto s = scanAll("one\r\ntwo\n\nthree\r\r\nlast", 100);
  EXPECT_THAT(s.lines, ElementsAre("one", "two", "", "three\r", "last"));
  EXPECT_FALSE(s.err);
  EXPECT_THAT(scanAll("a\n", 100).lines, ElementsAre("a"));
  EXPECT_THAT(scanAll("a\r", 100).lines, ElementsAre("a"));
  EXPECT_TRUE(scanAll("", 100).lines.empty());
}

TEST(LineScanner, GrowsItsBufferUpToTheLimit) {
  std::string exact(50, 'x');
  // The limit counts the content without its line ending: 50 bytes plus "\r\n" still pass at a
  // limit of 50.
  auto s = scanAll(exact + "\r\n" + exact + "\n" + exact, 50);
  EXPECT_THAT(s.lines, ElementsAre(exact, exact, exact));
  EXPECT_FALSE(s.err);
}

TEST(LineScanner, LongerLineStopsWithErrLineTooLong) {
  // The overlong line comes with a line feed, without one at the end of input, and far over the
  // limit; "next" must not appear after it.
  for (const std::string& text : {"ok\n" + std::string(51, 'x') + "\nnext\n", "ok\n" + std::string(51, 'x'),
                                  "ok\n" + std::string(200, 'x') + "\n"}) {
    auto s = scanAll(text, 50);
    EXPECT_THAT(s.lines, ElementsAre("ok"));
    EXPECT_THAT(s.err, ErrorIs(ErrLineTooLong));
  }
}

}  // namespace
}  // namespace quelta
