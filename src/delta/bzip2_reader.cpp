/*
 * Decodes an in-memory bzip2 stream straight into the caller's buffers with libbz2. Each read
 * points the decoder at the buffer and loops, with feedInput topping up the input, until the
 * buffer is full or the stream ends. failed_ and ended_ carry the outcome over to later reads.
 */
#include "delta/bzip2_reader.hpp"

#include <algorithm>
#include <climits>

#include "delta/format.hpp"

namespace quelta::delta {

namespace {

// bz_stream counts its buffers in unsigned int; larger spans go in pieces.
constexpr size_t MaxPiece = 1u << 30;

}  // namespace

Bzip2Reader::Bzip2Reader(std::string_view compressed, std::string blockName)
    : input_(compressed), blockName_(std::move(blockName)) {
  int rc = BZ2_bzDecompressInit(&stream_, 0, 0);
  if (rc == BZ_OK) {
    open_ = true;
  } else {
    failed_ = errorf("delta: cannot start the bzip2 decoder (error {})", rc);
  }
}

Bzip2Reader::~Bzip2Reader() {
  // Only a decoder that was started successfully has state to release.
  if (open_) BZ2_bzDecompressEnd(&stream_);
}

void Bzip2Reader::feedInput() {
  // Refilling before the decoder has drained its piece would drop the bytes it has not read yet.
  if (stream_.avail_in > 0 || fed_ == input_.size()) return;
  size_t piece = std::min(input_.size() - fed_, MaxPiece);
  stream_.next_in = const_cast<char*>(input_.data() + fed_);
  stream_.avail_in = static_cast<unsigned>(piece);
  fed_ += piece;
}

bool Bzip2Reader::inputLeft() const { return stream_.avail_in > 0 || fed_ < input_.size(); }

Error Bzip2Reader::fail(std::string reason) {
  failed_ = corrupt(fmt::format("{} block: {}", blockName_, reason));
  return failed_;
}

Result<size_t> Bzip2Reader::read(std::span<char> buf) {
  if (failed_) return Unexpected(failed_);
  if (ended_ || buf.empty()) return size_t{0};
  stream_.next_out = buf.data();
  stream_.avail_out = static_cast<unsigned>(std::min<size_t>(buf.size(), MaxPiece));
  const unsigned wanted = stream_.avail_out;
  while (stream_.avail_out > 0) {
    feedInput();
    const unsigned inBefore = stream_.avail_in;
    const unsigned outBefore = stream_.avail_out;
    int rc = BZ2_bzDecompress(&stream_);
    if (rc == BZ_STREAM_END) {
      ended_ = true;
      // Leftover input turns this read into an error even if it has just decoded the last bytes
      // into buf.
      if (inputLeft()) return Unexpected(fail("data after the end of its bzip2 stream"));
      break;
    }
    if (rc == BZ_DATA_ERROR_MAGIC) return Unexpected(fail("not a bzip2 stream"));
    if (rc == BZ_DATA_ERROR) return Unexpected(fail("damaged bzip2 data"));
    if (rc == BZ_MEM_ERROR) return Unexpected(failed_ = Error::make("delta: bzip2 decoder out of memory"));
    if (rc != BZ_OK) return Unexpected(fail(fmt::format("bzip2 error {}", rc)));
    // A call that neither takes input nor yields output would repeat forever. With no input left
    // the stream was cut short; otherwise the data is treated as damaged.
    bool progressed = stream_.avail_in != inBefore || stream_.avail_out != outBefore;
    if (!progressed && !inputLeft()) return Unexpected(fail("truncated bzip2 stream"));
    if (!progressed) return Unexpected(fail("damaged bzip2 data"));
  }
  // Less than the requested size means the stream ended or buf was larger than MaxPiece.
  return size_t{wanted - stream_.avail_out};
}

}  // namespace quelta::delta
