/*
 * Checks the streaming decoder on frames made in memory with the zstd library. The tests vary how
 * many bytes the source hands out and how many the caller asks for, cut frames short, and read
 * again after a failure.
 */
#include "archive/zstd_reader.hpp"

#include <zstd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "archive_fixture.hpp"
#include "support/matchers.hpp"

namespace quelta::archive {
namespace {

using namespace quelta::testing;
using namespace quelta::archive::testing;

std::string compress(const std::string& data, int level = 3) {
  // The bound is the largest size the compressed data can reach, so the call cannot run out of
  // room; the string is then cut to the size used.
  std::string out(ZSTD_compressBound(data.size()), '\0');
  size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), level);
  out.resize(n);
  return out;
}

std::string skippableFrame(const std::string& payload) {
  std::string frame = "\x50\x2a\x4d\x18";
  uint32_t size = static_cast<uint32_t>(payload.size());
  // The payload's length follows the magic number as four little-endian bytes: 8 bytes of
  // "metadata" give 08 00 00 00.
  for (int i = 0; i < 4; ++i) frame.push_back(static_cast<char>(size >> (8 * i)));
  return frame + payload;
}

// Reads everything through buffers of the given size.
Result<std::string> decodeAll(Reader& source, size_t bufferSize) {
  auto decoder = ZstdReader::open(source);
  if (!decoder) return Unexpected(decoder.error());
  std::string out;
  std::vector<char> buf(bufferSize);
  while (true) {
    auto n = decoder->read(buf);
    if (!n) return Unexpected(n.error());
    // Zero bytes mean the end of the stream, so bufferSize must not be 0.
    if (*n == 0) return out;
    out.append(buf.data(), *n);
  }
}

TEST(ZstdReader, DecodesConcatenatedAndSkippableFramesWhateverTheReadSizes) {
  std::string a = randomBytes(300000, 7);
  std::string b(500000, 'b');
  // The skippable frame and the empty last one add nothing to the output, and neither may be taken
  // for the end of the stream or for an error.
  std::string stream = compress(a) + skippableFrame("metadata") + compress(b, 19) + compress("");
  for (auto [step, bufferSize] : {std::pair<size_t, size_t>{1, 7}, {4096, 1}, {1 << 22, 1 << 20}}) {
    TrickleReader source(stream, step);
    auto decoded = decodeAll(source, bufferSize);
    ASSERT_TRUE(decoded) << decoded.error().text();
    EXPECT_EQ(*decoded, a + b) << "step " << step << ", buffer " << bufferSize;
  }
}

TEST(ZstdReader, EveryCutInsideAFrameIsATruncation) {
  std::string frame = compress(std::string(100000, 'x') + randomBytes(1000));
  // The cuts fall inside the magic number, right after it, in the frame header, in the middle, and
  // one byte before the end.
  for (size_t cut : {size_t{1}, size_t{4}, size_t{6}, frame.size() / 2, frame.size() - 1}) {
    TrickleReader source(frame.substr(0, cut), 1 << 20);
    auto decoded = decodeAll(source, 1 << 16);
    ASSERT_FALSE(decoded) << "cut at " << cut;
    EXPECT_THAT(decoded.error(), ErrorIs(ErrTruncated)) << "cut at " << cut;
  }
}

TEST(ZstdReader, AFailureRepeatsOnLaterReads) {
  StringReader source("not zstandard at all");
  auto decoder = ZstdReader::open(source);
  // Opening succeeds even on bad data; the failure shows at the first read.
  ASSERT_TRUE(decoder);
  std::vector<char> buf(64);
  auto first = decoder->read(buf);
  auto second = decoder->read(buf);
  ASSERT_FALSE(first);
  ASSERT_FALSE(second);
  EXPECT_THAT(first.error(), ErrorText("zstd: unknown frame descriptor"));
  EXPECT_THAT(second.error(), ErrorIs(ErrCorruptZstd));
}

}  // namespace
}  // namespace quelta::archive
