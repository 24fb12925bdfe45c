#include <bit>
#include <cerrno>
#include <cstring>

#include "chunk/chunk.hpp"
#include "core/files.hpp"
#include "core/os.hpp"
#include "core/sha256.hpp"

#include <xxhash.h>

namespace quelta::chunk {

namespace {

// The gear table: 256 fixed pseudo-random words (splitmix64 from a fixed seed). Publisher and
// client must cut at the same places, so the table is part of the format.
constexpr std::array<uint64_t, 256> makeGear() {
  std::array<uint64_t, 256> table{};
  uint64_t state = 0x4c51434855e4b1ULL;
  for (auto& word : table) {
    state += 0x9e3779b97f4a7c15ULL;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    word = z ^ (z >> 31);
  }
  return table;
}
constexpr std::array<uint64_t, 256> Gear = makeGear();

// A mask of `bits` one-bits at the top of the word, where the gear hash mixes the most bytes.
constexpr uint64_t topBits(int bits) { return bits <= 0 ? 0 : ~uint64_t{0} << (64 - bits); }

Digest digestOf(std::span<const unsigned char> data) {
  Sha256 hash;
  hash.update(std::span<const char>(reinterpret_cast<const char*>(data.data()), data.size()));
  Digest d{};
  fromHex(hash.hexDigest(), d);
  return d;
}

}  // namespace

size_t cutPoint(std::span<const unsigned char> data, const Params& params) {
  size_t n = data.size();
  if (n <= params.min) return n;
  n = std::min<size_t>(n, params.max);
  // Normalised chunking: a harder test before the average length and an easier one after it
  // keeps most chunks near the average.
  const int bits = std::bit_width(params.average) - 1;
  const uint64_t hard = topBits(bits + 1), easy = topBits(bits - 1);
  const size_t normal = std::min<size_t>(params.average, n);
  uint64_t fp = 0;
  size_t i = params.min;
  for (; i < normal; ++i) {
    fp = (fp << 1) + Gear[data[i]];
    if (!(fp & hard)) return i + 1;
  }
  for (; i < n; ++i) {
    fp = (fp << 1) + Gear[data[i]];
    if (!(fp & easy)) return i + 1;
  }
  return n;
}

uint64_t blockHash(std::span<const unsigned char> data) { return XXH3_64bits(data.data(), data.size()); }

std::vector<int64_t> blockListOffsets(const Index& index) {
  std::vector<int64_t> offsets{static_cast<int64_t>(BlockHeaderSize)};
  offsets.reserve(index.chunks.size() + 1);
  for (const Chunk& c : index.chunks)
    offsets.push_back(offsets.back() + blocksOf(c.length) * static_cast<int64_t>(BlockRecordSize));
  return offsets;
}

Error chunkFile(const Context& ctx, int fd, const std::string& path, const Params& params, const ChunkFunc& each) {
  // A buffer of several max lengths, refilled once less than one max length is left in it.
  std::vector<unsigned char> buf(std::max<size_t>(size_t{8} * params.max, size_t{4} << 20));
  size_t begin = 0, filled = 0;
  bool eof = false;
  int64_t offset = 0;
  if (::lseek(fd, 0, SEEK_SET) < 0) return Error::system(errno, "seek", path);
  for (;;) {
    if (!eof && filled - begin < params.max) {
      std::memmove(buf.data(), buf.data() + begin, filled - begin);
      filled -= begin;
      begin = 0;
      while (!eof && filled < buf.size()) {
        ptrdiff_t n = files::os::read(fd, buf.data() + filled, buf.size() - filled);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Error::system(errno, "read", path);
        if (n == 0) eof = true;
        filled += static_cast<size_t>(n);
      }
      if (Error err = ctx.err()) return err;
    }
    if (begin == filled) return {};
    std::span<const unsigned char> rest(buf.data() + begin, filled - begin);
    size_t length = cutPoint(rest, params);
    Chunk c{offset, static_cast<uint32_t>(length), digestOf(rest.first(length))};
    if (Error err = each(c, rest.first(length))) return err;
    begin += length;
    offset += static_cast<int64_t>(length);
  }
}

namespace {

void putLE64(std::string& out, uint64_t value) {
  for (int i = 0; i < 8; ++i, value >>= 8) out.push_back(static_cast<char>(value & 0xff));
}

}  // namespace

Result<Index> indexFile(const Context& ctx, const std::string& path, const Params& params, std::string* blocks) {
  files::Fd fd(files::os::openRead(path));
  if (!fd) return Unexpected(Error::system(errno, "open", path));
  Index index;
  index.params = params;
  if (blocks) {
    *blocks = "LQBLOCK1";
    putLE64(*blocks, BlockSize);
  }
  Error err = chunkFile(ctx, fd.get(), path, params, [&](const Chunk& c, std::span<const unsigned char> bytes) -> Error {
    index.chunks.push_back(c);
    index.size = c.end();
    for (size_t at = 0; blocks && at < bytes.size(); at += BlockSize)
      putLE64(*blocks, blockHash(bytes.subspan(at, std::min<size_t>(BlockSize, bytes.size() - at))));
    return {};
  });
  if (err) return Unexpected(err);
  return index;
}

}  // namespace quelta::chunk
