/*
 * Turns a pull for plain bytes into as many source reads and libzstd calls as it takes to produce
 * at least one byte. open builds the decoder with its window limit, refill loads the input buffer,
 * and read hands the unread part of that buffer to the decoder. Position, end-of-source and
 * open-frame state persist between calls, so a frame may span many reads and several frames may
 * share one buffer. The source is held by pointer and must outlive the reader.
 */
#include "archive/zstd_reader.hpp"

#include <string>

#include <zstd.h>
#include <zstd_errors.h>

namespace quelta::archive {

const Error ErrWindowTooLarge = Error::make("zstd: frame window larger than 128 MiB");
const Error ErrTruncated = Error::make("zstd: unexpected end of compressed data");
const Error ErrCorruptZstd = Error::make("zstd: corrupt data");

namespace {

// Compressed bytes are pulled from the source in chunks of this size.
constexpr size_t InputChunk = 1 << 20;

Error decoderError(size_t code) {
  if (ZSTD_getErrorCode(code) == ZSTD_error_frameParameter_windowTooLarge) return ErrWindowTooLarge;
  std::string reason = ZSTD_getErrorName(code);
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  return Error::ofType(ErrCorruptZstd, "zstd: " + reason, {});
}

}  // namespace

void ZstdReader::FreeDStream::operator()(ZSTD_DCtx_s* ds) const { ZSTD_freeDStream(ds); }

Result<ZstdReader> ZstdReader::open(Reader& source, int windowLogMax) {
  std::unique_ptr<ZSTD_DCtx_s, FreeDStream> ds(ZSTD_createDStream());
  if (!ds) return Unexpected(Error::make("zstd: cannot create decoder"));
  size_t rc = ZSTD_DCtx_setParameter(ds.get(), ZSTD_d_windowLogMax, windowLogMax);
  if (ZSTD_isError(rc)) return Unexpected(decoderError(rc));
  return ZstdReader(source, std::move(ds));
}

ZstdReader::ZstdReader(Reader& source, std::unique_ptr<ZSTD_DCtx_s, FreeDStream> ds)
    : source_(&source), ds_(std::move(ds)), in_(InputChunk) {}

ZstdReader::~ZstdReader() = default;

Error ZstdReader::refill() {
  auto n = source_->read(in_);
  if (!n) return n.error();
  inPos_ = 0;
  inEnd_ = *n;
  sourceEnded_ = *n == 0;
  return {};
}

Result<size_t> ZstdReader::read(std::span<char> buf) {
  if (failed_) return Unexpected(failed_);
  if (buf.empty()) return size_t{0};
  ZSTD_outBuffer out{buf.data(), buf.size(), 0};
  // For a non-empty buf a result of 0 means the end, so the loop goes on while the decoder
  // consumes input without yielding output, as it does on a frame header.
  while (out.pos == 0) {
    if (inPos_ == inEnd_ && !sourceEnded_) {
      if (auto err = refill()) return Unexpected(failed_ = err);
    }
    bool inputLeft = inPos_ < inEnd_;
    if (!inputLeft && !frameOpen_) return size_t{0};
    // With the source ended and a frame still open this passes empty input, which lets the decoder
    // flush output it still holds; only when that yields nothing is the frame truncated.
    ZSTD_inBuffer in{in_.data(), inEnd_, inPos_};
    size_t rc = ZSTD_decompressStream(ds_.get(), &out, &in);
    inPos_ = in.pos;
    if (ZSTD_isError(rc)) return Unexpected(failed_ = decoderError(rc));
    // 0 means a frame was finished and fully flushed; anything else asks for more.
    frameOpen_ = rc != 0;
    if (out.pos == 0 && !inputLeft && frameOpen_) return Unexpected(failed_ = ErrTruncated);
  }
  return out.pos;
}

}  // namespace quelta::archive
