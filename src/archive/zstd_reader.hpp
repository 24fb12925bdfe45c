// A Zstandard decoder as a pull reader over any source of compressed bytes.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "core/error.hpp"
#include "core/io.hpp"

struct ZSTD_DCtx_s;

namespace quelta::archive {

// 2^27 bytes = 128 MiB: the largest window a first-install archive may ask the decoder for.
inline constexpr int MaxWindowLog = 27;

// A frame asks for a window larger than the decoder allows.
extern const Error ErrWindowTooLarge;  // "zstd: frame window larger than 128 MiB"
// The compressed data ends inside a frame.
extern const Error ErrTruncated;  // "zstd: unexpected end of compressed data"
// The kind of every other decoding failure; the text names libzstd's reason.
extern const Error ErrCorruptZstd;  // "zstd: corrupt data"

// Decodes one or more concatenated frames (skippable frames included) until the source
// ends. The end of the source inside a frame is ErrTruncated, never a silent end.
class ZstdReader : public Reader {
 public:
  static Result<ZstdReader> open(Reader& source, int windowLogMax = MaxWindowLog);

  ZstdReader(ZstdReader&&) noexcept = default;
  ZstdReader& operator=(ZstdReader&&) noexcept = default;
  ~ZstdReader() override;

  Result<size_t> read(std::span<char> buf) override;

 private:
  struct FreeDStream {
    void operator()(ZSTD_DCtx_s* ds) const;
  };

  ZstdReader(Reader& source, std::unique_ptr<ZSTD_DCtx_s, FreeDStream> ds);
  Error refill();

  Reader* source_;
  std::unique_ptr<ZSTD_DCtx_s, FreeDStream> ds_;
  std::vector<char> in_;
  size_t inPos_ = 0;
  size_t inEnd_ = 0;
  bool sourceEnded_ = false;
  bool frameOpen_ = false;  // the decoder has begun a frame it has not finished and flushed
  Error failed_;            // a failure is final: every later read returns it again
};

}  // namespace quelta::archive
