// The BSDIFF40 applier on a downloaded patch. The input is the old file and the patch:
//   4-byte little-endian length of the old file, the old file, then the patch.
// A result must be exactly as long as the patch's header states. The mutator mostly works
// on the decompressed blocks and the header's numbers, so that mutations reach the control
// logic instead of dying in bzip2.
#include <bzlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "delta/delta.hpp"
#include "fuzz_support.hpp"

using namespace quelta;

// Each input is cut into an old file and a patch, and the process aborts unless applying the patch
// gives a corrupt-patch error or a result of the stated length. The mutator makes the same cut,
// unpacks the patch, changes one part and packs it all again, so what it writes must keep the
// layout that split reads. Input that cannot be unpacked, or that outgrows the buffer once
// repacked, is mutated as raw bytes instead.
extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace {

constexpr size_t HeaderSize = 32;
constexpr size_t MaxBlock = 1 << 20;

struct Input {
  std::string_view old;
  std::string_view patch;
};

// Accepts any input: under four bytes, everything is patch and the old file is empty. A stated
// length of 100 with 10 bytes left is cut to 10, leaving an empty patch. Both views point into
// data, which must outlive them.
Input split(std::string_view data) {
  if (data.size() < 4) return {{}, data};
  uint32_t n = 0;
  for (int i = 3; i >= 0; --i) n = (n << 8) | static_cast<unsigned char>(data[static_cast<size_t>(i)]);
  data.remove_prefix(4);
  n = static_cast<uint32_t>(std::min<size_t>(n, data.size()));
  return {data.substr(0, n), data.substr(n)};
}

// Little-endian sign and magnitude, not two's complement: bit 63 is the sign, so 01, six zero
// bytes, 80 reads as -1. The caller must guarantee eight readable bytes.
int64_t getNumber(const char* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  int64_t magnitude = static_cast<int64_t>(v & ~(uint64_t{1} << 63));
  return (v >> 63) ? -magnitude : magnitude;
}

void putNumber(std::string& out, int64_t x) {
  // Negating as unsigned keeps INT64_MIN defined; its magnitude does not fit in 63 bits, so it is
  // written as a negative zero and reads back as 0.
  uint64_t v = x < 0 ? (uint64_t{0} - static_cast<uint64_t>(x)) | (uint64_t{1} << 63) : static_cast<uint64_t>(x);
  for (int i = 0; i < 8; ++i, v >>= 8) out.push_back(static_cast<char>(v & 0xff));
}

std::optional<std::string> unbzip(std::string_view in) {
  std::string out(MaxBlock, '\0');
  // Holds the capacity on the way in and the decompressed length on the way out. A block that
  // unpacks to more than MaxBlock fails here, so its patch is mutated as raw bytes.
  unsigned int n = static_cast<unsigned int>(out.size());
  int rc = BZ2_bzBuffToBuffDecompress(out.data(), &n, const_cast<char*>(in.data()),
                                      static_cast<unsigned int>(in.size()), 0, 0);
  if (rc != BZ_OK) return std::nullopt;
  out.resize(n);
  return out;
}

std::string bzip(const std::string& in) {
  // bzip2 asks for one percent more than the input plus 600 bytes in the worst case; 700 also
  // covers the rounding of the division.
  std::string out(in.size() + in.size() / 100 + 700, '\0');
  unsigned int n = static_cast<unsigned int>(out.size());
  if (BZ2_bzBuffToBuffCompress(out.data(), &n, const_cast<char*>(in.data()), static_cast<unsigned int>(in.size()),
                               1, 0, 0) != BZ_OK) {
    return {};
  }
  out.resize(n);
  return out;
}

// A patch taken apart: the stated new size and the three blocks, decompressed.
struct Patch {
  int64_t newSize = 0;
  std::string control, diff, extra;
};

std::optional<Patch> decode(std::string_view patch) {
  if (patch.size() < HeaderSize || patch.substr(0, 8) != "BSDIFF40") return std::nullopt;
  int64_t controlLen = getNumber(patch.data() + 8), diffLen = getNumber(patch.data() + 16);
  int64_t rest = static_cast<int64_t>(patch.size() - HeaderSize);
  // Subtracting controlLen avoids adding two untrusted lengths, which could overflow. With rest
  // 100 and controlLen 40, diffLen may be at most 60. The slices below rely on this.
  if (controlLen < 0 || diffLen < 0 || controlLen > rest || diffLen > rest - controlLen) return std::nullopt;
  std::string_view body = patch.substr(HeaderSize);
  auto control = unbzip(body.substr(0, static_cast<size_t>(controlLen)));
  auto diff = unbzip(body.substr(static_cast<size_t>(controlLen), static_cast<size_t>(diffLen)));
  auto extra = unbzip(body.substr(static_cast<size_t>(controlLen + diffLen)));
  if (!control || !diff || !extra) return std::nullopt;
  return Patch{getNumber(patch.data() + 24), std::move(*control), std::move(*diff), std::move(*extra)};
}

// Both lengths are taken from the freshly compressed blocks, so the header always matches the
// body. The extra block needs no length because it runs to the end.
std::string encode(const Patch& p) {
  std::string control = bzip(p.control), diff = bzip(p.diff), extra = bzip(p.extra);
  std::string out = "BSDIFF40";
  putNumber(out, static_cast<int64_t>(control.size()));
  putNumber(out, static_cast<int64_t>(diff.size()));
  putNumber(out, p.newSize);
  return out + control + diff + extra;
}

void mutateBytes(std::string& s) {
  size_t size = s.size();
  // Gives the mutator room to grow the block; the minimum of 64 lets even an empty one gain bytes.
  s.resize(std::max<size_t>(size * 2, 64));
  size = LLVMFuzzerMutate(reinterpret_cast<uint8_t*>(s.data()), size, s.size());
  s.resize(size);
}

// a + b, wrapping around instead of overflowing.
int64_t wrapAdd(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

// Numbers that sit on the edges of what the applier checks.
int64_t edgeNumber(std::mt19937& rng, const Patch& p, size_t oldSize) {
  const int64_t picks[] = {0,  1,  -1, static_cast<int64_t>(oldSize), -static_cast<int64_t>(oldSize), p.newSize,
                           wrapAdd(p.newSize, 1), INT64_MAX, -INT64_MAX, int64_t{1} << 32, static_cast<int64_t>(rng() % 4096)};
  return picks[rng() % (sizeof picks / sizeof picks[0])];
}

void mutatePatch(Patch& p, std::string& old, std::mt19937& rng) {
  switch (rng() % 6) {
    case 0:
      if (p.control.size() >= 24) {
        // Control data is treated as 24-byte triples of 8-byte numbers. In 50 bytes there are two
        // whole triples; triple 1, field 2 replaces bytes 40 to 47. With no whole triple, the
        // bytes are mutated instead.
        size_t triple = rng() % (p.control.size() / 24), field = rng() % 3;
        std::string number;
        putNumber(number, edgeNumber(rng, p, old.size()));
        p.control.replace(triple * 24 + field * 8, 8, number);
        break;
      }
      [[fallthrough]];
    case 1:
      mutateBytes(p.control);
      break;
    case 2:
      mutateBytes(p.diff);
      break;
    case 3:
      mutateBytes(p.extra);
      break;
    case 4:
      // The second choice shifts the size by -32 to 31, keeping it near the true one.
      p.newSize = rng() % 2 ? edgeNumber(rng, p, old.size()) : wrapAdd(p.newSize, static_cast<int64_t>(rng() % 64) - 32);
      break;
    default:
      mutateBytes(old);
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in = split(fuzz::bytes(data, size));
  auto rebuilt = delta::Apply(in.old, in.patch);
  if (!rebuilt) {
    if (!is(rebuilt.error(), delta::ErrCorruptPatch)) fuzz::violated("a failure that is not ErrCorruptPatch", rebuilt.error().text());
    return 0;
  }
  // Must come before the length check, which reads header bytes 24 to 31.
  if (in.patch.size() < HeaderSize) fuzz::violated("a patch shorter than its header was applied");
  if (static_cast<int64_t>(rebuilt->size()) != getNumber(in.patch.data() + 24)) {
    fuzz::violated("the result's length differs from the stated new size");
  }
  return 0;
}

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
  std::mt19937 rng(seed);
  if (rng() % 8 == 0) return LLVMFuzzerMutate(data, size, maxSize);
  Input in = split(fuzz::bytes(data, size));
  auto patch = decode(in.patch);
  if (!patch) return LLVMFuzzerMutate(data, size, maxSize);
  std::string old(in.old);
  mutatePatch(*patch, old, rng);
  std::string encoded = encode(*patch);
  // Even empty data compresses to a nonempty stream, so a bare header means all three compressions
  // failed.
  if (encoded.size() <= HeaderSize) return LLVMFuzzerMutate(data, size, maxSize);
  std::string out;
  // The length of the mutated old file, lowest byte first as split expects: 300 becomes 2c 01 00
  // 00.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((old.size() >> (8 * i)) & 0xff));
  out += old;
  out += encoded;
  // data is still untouched here, so the fallback mutates the original input.
  if (out.size() > maxSize) return LLVMFuzzerMutate(data, size, maxSize);
  std::memcpy(data, out.data(), out.size());
  return out.size();
}
