#include <algorithm>
#include <new>
#include <system_error>

#include "core/read_ahead.hpp"
#include "delta/bzip2_reader.hpp"
#include "delta/delta.hpp"
#include "delta/format.hpp"

namespace quelta::delta {

namespace {

// Up front the result gets room for the stated new size, up to this much; a larger stated
// size is only trusted as the bytes arrive.
constexpr int64_t ReserveAtMost = int64_t{512} << 20;
constexpr size_t AppendPiece = 1 << 20;

// A block decoded on its own thread, a few chunks ahead of the applier.
struct DecodedBlock {
  DecodedBlock(std::string_view compressed, std::string name, size_t chunkSize, size_t maxChunks)
      : decoder(compressed, std::move(name)), ahead(decoder, chunkSize, maxChunks) {}

  Bzip2Reader decoder;
  ReadAheadReader ahead;  // declared last: its thread stops before the decoder goes
};

// Reads until n bytes or the end; returns how many came.
Result<size_t> readFull(Reader& r, char* dst, size_t n) {
  size_t got = 0;
  while (got < n) {
    auto k = r.read(std::span<char>(dst + got, n - got));
    if (!k) return Unexpected(k.error());
    if (*k == 0) break;
    got += *k;
  }
  return got;
}

Error expectEnd(Reader& r, std::string_view block) {
  char probe = 0;
  auto n = r.read(std::span<char>(&probe, 1));
  if (!n) return n.error();
  if (*n > 0) return corrupt(fmt::format("{} block has data left after the new file is complete", block));
  return {};
}

struct Triple {
  int64_t diff = 0;   // bytes of the diff block added to the old file's bytes
  int64_t extra = 0;  // bytes copied from the extra block
  int64_t seek = 0;   // move of the position in the old file
};

class Rebuild {
 public:
  Rebuild(std::string_view old, const Blocks& blocks)
      : old_(old),
        newSize_(blocks.newSize),
        control_(blocks.control, "control", 64 << 10, 4),
        diff_(blocks.diff, "diff", 1 << 20, 8),
        extra_(blocks.extra, "extra", 1 << 20, 8) {
    out_.reserve(static_cast<size_t>(std::min(newSize_, ReserveAtMost)));
  }

  Result<std::string> run() {
    while (newPos_ < newSize_) {
      auto triple = nextTriple();
      if (!triple) return Unexpected(triple.error());
      if (auto err = addDiff(triple->diff)) return Unexpected(err);
      if (auto err = copyExtra(triple->extra)) return Unexpected(err);
      if (auto err = seek(triple->seek)) return Unexpected(err);
    }
    if (auto err = expectEnd(control_.ahead, "control")) return Unexpected(err);
    if (auto err = expectEnd(diff_.ahead, "diff")) return Unexpected(err);
    if (auto err = expectEnd(extra_.ahead, "extra")) return Unexpected(err);
    return std::move(out_);
  }

 private:
  Result<Triple> nextTriple() {
    char raw[TripleSize];
    auto n = readFull(control_.ahead, raw, sizeof raw);
    if (!n) return Unexpected(n.error());
    if (*n < sizeof raw) {
      return Unexpected(corrupt(fmt::format("control block ends at byte {} of the new size {}", newPos_, newSize_)));
    }
    return Triple{decodeNumber(raw), decodeNumber(raw + 8), decodeNumber(raw + 16)};
  }

  // Checks a length taken from a triple against the rest of the new file.
  Error checkLength(int64_t length, std::string_view what) const {
    if (length < 0) return corrupt(fmt::format("negative {} length {} at new byte {}", what, length, newPos_));
    if (length > newSize_ - newPos_) {
      return corrupt(fmt::format("{} length {} at new byte {} runs past the new size {}", what, length, newPos_, newSize_));
    }
    return {};
  }

  // Appends length bytes of the block to the result, a piece at a time so that memory grows
  // only with bytes that really arrive; returns the offset where they start.
  Result<size_t> append(DecodedBlock& block, int64_t length, std::string_view what) {
    size_t start = out_.size();
    auto left = static_cast<size_t>(length);
    while (left > 0) {
      size_t piece = std::min(left, AppendPiece);
      size_t at = out_.size();
      out_.resize(at + piece);
      auto got = readFull(block.ahead, out_.data() + at, piece);
      if (!got) return Unexpected(got.error());
      if (*got < piece) {
        return Unexpected(corrupt(fmt::format("{} block ends {} bytes short of a {}-byte run at new byte {}", what,
                                              left - *got, length, newPos_)));
      }
      left -= piece;
    }
    newPos_ += length;
    return start;
  }

  // bsdiff only ever adds to bytes inside the old file and seeks to positions from its start
  // to its end; bspatch would take bytes outside as zeros, here they make the patch corrupt.
  Error addDiff(int64_t length) {
    if (auto err = checkLength(length, "diff")) return err;
    if (length > oldSize() - oldPos_) {
      return corrupt(fmt::format("diff length {} at old byte {} runs past the old size {}", length, oldPos_, oldSize()));
    }
    auto start = append(diff_, length, "diff");
    if (!start) return start.error();
    auto* to = reinterpret_cast<unsigned char*>(out_.data() + *start);
    const auto* from = reinterpret_cast<const unsigned char*>(old_.data() + oldPos_);
    for (int64_t i = 0; i < length; ++i) to[i] = static_cast<unsigned char>(to[i] + from[i]);
    oldPos_ += length;
    return {};
  }

  Error copyExtra(int64_t length) {
    if (auto err = checkLength(length, "extra")) return err;
    auto start = append(extra_, length, "extra");
    return start ? Error() : start.error();
  }

  Error seek(int64_t by) {
    if (by < -oldPos_ || by > oldSize() - oldPos_) {
      return corrupt(fmt::format("seek by {} from old byte {} leaves the old file of {} bytes", by, oldPos_, oldSize()));
    }
    oldPos_ += by;
    return {};
  }

  int64_t oldSize() const { return static_cast<int64_t>(old_.size()); }

  std::string_view old_;
  int64_t newSize_;
  int64_t newPos_ = 0;
  int64_t oldPos_ = 0;
  std::string out_;
  DecodedBlock control_;
  DecodedBlock diff_;
  DecodedBlock extra_;
};

}  // namespace

Result<std::string> Apply(std::string_view old, std::string_view patch) {
  auto blocks = splitPatch(patch);
  if (!blocks) return Unexpected(blocks.error());
  try {
    Rebuild rebuild(old, *blocks);
    return rebuild.run();
  } catch (const std::bad_alloc&) {
    return Unexpected(errorf("delta: out of memory rebuilding a file of {} bytes", blocks->newSize));
  } catch (const std::system_error& e) {
    return Unexpected(errorf("delta: cannot start a decoder thread: {}", e.what()));
  }
}

}  // namespace quelta::delta
