// One bzip2 stream held in memory, decoded as a pull reader.
#pragma once

#include <bzlib.h>

#include <string>
#include <string_view>

#include "core/io.hpp"

namespace quelta::delta {

// Decodes exactly one bzip2 stream that must fill the whole of its input: input that ends
// inside the stream, damaged data and bytes after the stream's end are ErrCorruptPatch
// errors naming the block. A failure is final: later reads return it again.
class Bzip2Reader : public Reader {
 public:
  Bzip2Reader(std::string_view compressed, std::string blockName);
  ~Bzip2Reader() override;
  Bzip2Reader(const Bzip2Reader&) = delete;
  Bzip2Reader& operator=(const Bzip2Reader&) = delete;

  Result<size_t> read(std::span<char> buf) override;

 private:
  void feedInput();
  bool inputLeft() const;
  Error fail(std::string reason);

  std::string_view input_;
  size_t fed_ = 0;  // bytes of input_ handed to the decoder so far
  std::string blockName_;
  bz_stream stream_{};
  bool open_ = false;
  bool ended_ = false;
  Error failed_;
};

}  // namespace quelta::delta
