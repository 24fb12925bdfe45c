// Streaming a download to a file while its SHA-256 is computed.
#pragma once

#include <cstdint>

#include "core/error.hpp"
#include "core/io.hpp"
#include "core/sha256.hpp"

namespace quelta::patch {

inline constexpr size_t StreamBufferSize = 1 << 20;
// From this size on, receiving, writing and hashing each run on a thread of their own, so a
// large file takes as long as the slowest of the three rather than their sum.
inline constexpr int64_t PipelinedFrom = 16 << 20;

// a + b for non-negative b, held at INT64_MAX instead of overflowing.
inline int64_t saturatingAdd(int64_t a, int64_t b) { return a > INT64_MAX - b ? INT64_MAX : a + b; }

// Passes writes on to dst while the file system holding fd keeps at least reserve bytes free
// after them; a write that would leave less fails instead ("... would leave less than N
// bytes free"). A reserve of 0 passes everything.
class ReserveWriter : public Writer {
 public:
  ReserveWriter(Writer& dst, int fd, int64_t reserve) : dst_(dst), fd_(fd), reserve_(reserve) {}
  Error write(std::span<const char> data) override;

 private:
  Writer& dst_;
  int fd_;
  int64_t reserve_;
};

// Copies src to dst until the end of src, feeding every byte to hash; returns the bytes
// copied. src is read on the calling thread only. With pipelined set, dst and hash are fed
// from two threads of their own, each reading the same buffers.
Result<int64_t> copyHashing(Writer& dst, Reader& src, Sha256& hash, bool pipelined);

}  // namespace quelta::patch
