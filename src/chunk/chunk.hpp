// Content-defined chunks of large files: the cut points of a gear rolling hash (FastCDC with
// normalised chunking), the chunk index the publisher writes for a file and the client reads,
// and the plan of which byte ranges a client must fetch when it already holds some chunks.
//
// The index is a binary document of its own, stored by the file's digest:
//
//   "LQCHUNK1"                       8 bytes
//   file size                        8 bytes, little-endian
//   min, average, max chunk length   4 bytes each, little-endian
//   chunk count                      4 bytes, little-endian
//   per chunk: offset (8), length (4), SHA-256 (32)
//
// The chunks cover the file in order, each starting where the last ended; every chunk but
// the last is at least min and every chunk at most max bytes long.
//
// Beside it, the block list narrows down what a changed chunk costs: every chunk cut into
// blocks of BlockSize bytes from its start (the last one shorter), and a 64-bit XXH3 hash of
// each block, 8 bytes little-endian, chunk after chunk:
//
//   "LQBLOCK1"                       8 bytes
//   block size                       8 bytes, little-endian
//   per chunk, per block: hash       8 bytes
//
// A client reads only the parts for the chunks it lacks (their place follows from the index)
// and keeps the blocks at the edges of a changed run that the copy on disk still holds. The
// hashes are hints: every chunk put together is checked against its SHA-256 in the index.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"

namespace quelta::chunk {

// The kind of every fault of an index document: a wrong magic, a length that does not fit
// the count, chunks that overlap, leave gaps, run past the end or do not add up to the size.
extern const Error ErrBadIndex;  // "chunk index: bad document"

using Digest = std::array<unsigned char, 32>;

// Chunk lengths in bytes; average is a power of two.
struct Params {
  uint32_t min = 16 << 10;
  uint32_t average = 64 << 10;
  uint32_t max = 256 << 10;
};

// What an index may ask the chunker to use: anything else is refused as hostile.
inline constexpr uint32_t SmallestMin = 4 << 10;
inline constexpr uint32_t LargestMax = 4 << 20;

// The length of the chunk that starts at data: a cut point of the gear hash between min and
// max bytes on (the whole of data when it is shorter than min). data must hold at least max
// bytes unless it is the end of the file.
size_t cutPoint(std::span<const unsigned char> data, const Params& params);

struct Chunk {
  int64_t offset = 0;
  uint32_t length = 0;
  Digest digest{};
  int64_t end() const { return offset + length; }
};

// Cuts the file open at fd (named path, for errors) from its start into chunks with their
// digests, calling each for every chunk in order with its bytes; stops at the first error of
// each, or when ctx ends. Memory stays at one read buffer of a few max lengths.
using ChunkFunc = std::function<Error(const Chunk&, std::span<const unsigned char> bytes)>;
Error chunkFile(const Context& ctx, int fd, const std::string& path, const Params& params, const ChunkFunc& each);

struct Index {
  int64_t size = 0;
  Params params;
  std::vector<Chunk> chunks;
};

// The chunks of a whole file, as the publisher lists them; with blocks, its block list
// document as well, from the same read.
Result<Index> indexFile(const Context& ctx, const std::string& path, const Params& params = {},
                        std::string* blocks = nullptr);

inline constexpr int64_t BlockSize = 2048;
inline constexpr size_t BlockHeaderSize = 16;
inline constexpr size_t BlockRecordSize = 8;
uint64_t blockHash(std::span<const unsigned char> data);
// The number of blocks of a chunk of this length.
inline int64_t blocksOf(int64_t length) { return (length + BlockSize - 1) / BlockSize; }
// Where the hashes of each chunk start in the block list of index, and at the back its end:
// document offsets, one more than there are chunks.
std::vector<int64_t> blockListOffsets(const Index& index);

inline constexpr size_t HeaderSize = 32;
inline constexpr size_t RecordSize = 44;
// The longest index a file of this size can honestly have (every chunk at SmallestMin), so a
// reader never holds more than that however the document's header lies.
int64_t maxIndexSize(int64_t fileSize);

std::string writeIndex(const Index& index);
// Reads an index document; every fault is of kind ErrBadIndex. Memory is bounded by the
// document's length (the count is checked against it before anything is allocated).
Result<Index> parseIndex(std::string_view document);

// Where the content of an index chunk lies in the local copies: which copy, from which byte.
struct Source {
  int copy = -1;  // -1: in none of them
  int64_t offset = 0;
};

// A byte range of the new file the copies lack: the index chunks [first, last) that lie in
// it. Its first head and last tail bytes may still be found in a copy (trimRange); only the
// bytes between are fetched.
struct Range {
  int64_t offset = 0;
  int64_t length = 0;
  size_t first = 0;
  size_t last = 0;
  int64_t head = 0;
  int64_t tail = 0;
  Source headFrom, tailFrom;
  int64_t end() const { return offset + length; }
  int64_t fetchOffset() const { return offset + head; }
  int64_t fetchLength() const { return length - head - tail; }
};

// The ranges that cover the chunks of index for which held is false, neighbouring chunks
// merged into one range of at most maxLength bytes (a single chunk longer than that is one
// range of its own).
std::vector<Range> planRanges(const Index& index, const std::vector<bool>& held, int64_t maxLength);

// For every chunk of index, where a local copy holds the same bytes: each copy (an open file
// descriptor and its name) is cut with the index's own params and its chunks looked up by
// digest. Fails on a read error of a copy or when ctx ends.
struct LocalCopy {
  int fd = -1;
  std::string path;
};
Result<std::vector<Source>> findLocal(const Context& ctx, const Index& index, const std::vector<LocalCopy>& copies);

// Narrows range down by the blocks at its edges that a copy still holds: after the held chunk
// before it, the copy's next bytes are compared block by block with the range's first blocks
// (hashes: the block hashes of the range's chunks, in order), and before the held chunk after
// it, the copy's bytes with its last blocks, until one differs. Sets head, tail and where
// they lie. Fails only on a read error of a copy.
Error trimRange(const Index& index, const std::vector<Source>& sources, const std::vector<LocalCopy>& copies,
                std::span<const uint64_t> hashes, Range& range);

// The lower-case hex text of a digest, and a digest from its hex text (false when it is not 64
// hex digits).
std::string hex(const Digest& digest);
bool fromHex(std::string_view text, Digest& digest);

}  // namespace quelta::chunk
