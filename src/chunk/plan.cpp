/*
 * Works out which byte ranges of a new file have to be fetched and what local copies can supply
 * instead. findLocal places chunks in the copies, planRanges merges the chunks not held into
 * ranges, and trimRange shortens a range at both edges by comparing block hashes. trimRange needs
 * the sources from findLocal and a range whose head and tail are still 0, because it adds to them.
 */
#include <cerrno>
#include <unordered_map>
#include <unordered_set>

#include "chunk/chunk.hpp"
#include "core/os.hpp"

namespace quelta::chunk {

namespace {

struct DigestHash {
  size_t operator()(const Digest& d) const {
    size_t h = 0;
    // The leading bytes of a SHA-256 are already well spread, so they need no further mixing;
    // equality still compares the whole digest.
    for (size_t i = 0; i < sizeof h; ++i) h = h << 8 | d[i];
    return h;
  }
};

}  // namespace

std::vector<Range> planRanges(const Index& index, const std::vector<bool>& held, int64_t maxLength) {
  std::vector<Range> ranges;
  for (size_t i = 0; i < index.chunks.size(); ++i) {
    // Chunks beyond the end of held count as lacking.
    if (i < held.size() && held[i]) continue;
    const Chunk& c = index.chunks[i];
    // Merges only when no held chunk lies between. With a maxLength of 100, lacking chunks of 40,
    // 50 and 30 bytes become ranges of 90 and 30.
    if (!ranges.empty() && ranges.back().last == i && ranges.back().length + c.length <= maxLength) {
      ranges.back().length += c.length;
      ranges.back().last = i + 1;
      continue;
    }
    ranges.push_back({c.offset, c.length, i, i + 1});
  }
  return ranges;
}

Result<std::vector<Source>> findLocal(const Context& ctx, const Index& index, const std::vector<LocalCopy>& copies) {
  std::unordered_set<Digest, DigestHash> wanted;
  for (const Chunk& c : index.chunks) wanted.insert(c.digest);
  std::unordered_map<Digest, Source, DigestHash> found;
  // Both sizes count distinct digests, so repeated content does not keep the search going once
  // everything is placed.
  for (size_t k = 0; k < copies.size() && found.size() < wanted.size(); ++k) {
    Error err = chunkFile(ctx, copies[k].fd, copies[k].path, index.params, [&](const Chunk& c, auto) -> Error {
      // The first place found stays, so earlier copies take precedence.
      if (wanted.contains(c.digest)) found.try_emplace(c.digest, Source{static_cast<int>(k), c.offset});
      return {};
    });
    if (err) return Unexpected(err);
  }
  std::vector<Source> sources(index.chunks.size());
  for (size_t i = 0; i < index.chunks.size(); ++i) {
    if (auto it = found.find(index.chunks[i].digest); it != found.end()) sources[i] = it->second;
  }
  return sources;
}

namespace {

struct Block {
  int64_t offset;
  int64_t length;
  uint64_t hash;
};

// Whether the copy holds a block with this hash at offset; false when it ends before.
Result<bool> holds(const LocalCopy& copy, int64_t offset, const Block& block, std::vector<unsigned char>& buf) {
  // Stepping back from a chunk near the start of a copy can lead before its first byte.
  if (offset < 0) return false;
  buf.resize(static_cast<size_t>(block.length));
  size_t got = 0;
  while (got < buf.size()) {
    ptrdiff_t n = files::os::pread(copy.fd, buf.data() + got, buf.size() - got, offset + static_cast<int64_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Unexpected(Error::system(errno, "read", copy.path));
    if (n == 0) return false;
    got += static_cast<size_t>(n);
  }
  return blockHash(buf) == block.hash;
}

}  // namespace

Error trimRange(const Index& index, const std::vector<Source>& sources, const std::vector<LocalCopy>& copies,
                std::span<const uint64_t> hashes, Range& range) {
  std::vector<Block> blocks;
  for (size_t j = range.first; j < range.last; ++j) {
    const Chunk& c = index.chunks[j];
    for (int64_t at = 0; at < c.length; at += BlockSize) {
      if (blocks.size() == hashes.size()) return {};  // a list that does not fit: no hints
      blocks.push_back({c.offset + at, std::min<int64_t>(BlockSize, c.length - at), hashes[blocks.size()]});
    }
  }
  // Surplus hashes mean the list does not belong to this range, so it stays untrimmed.
  if (blocks.size() != hashes.size()) return {};
  std::vector<unsigned char> buf;
  size_t headBlocks = 0;
  if (range.first > 0 && sources[range.first - 1].copy >= 0) {
    const Source& before = sources[range.first - 1];
    range.headFrom = {before.copy, before.offset + index.chunks[range.first - 1].length};
    const LocalCopy& copy = copies[static_cast<size_t>(before.copy)];
    for (; headBlocks < blocks.size(); ++headBlocks) {
      const Block& b = blocks[headBlocks];
      // The block is expected as far past the held chunk's end in the copy as it lies into the
      // range.
      auto same = holds(copy, range.headFrom.offset + (b.offset - range.offset), b, buf);
      if (!same) return same.error();
      if (!*same) break;
      range.head += b.length;
    }
  }
  if (range.last < index.chunks.size() && sources[range.last].copy >= 0) {
    const Source& after = sources[range.last];
    const LocalCopy& copy = copies[static_cast<size_t>(after.copy)];
    // Stopping at headBlocks keeps a block from counting in both head and tail, so fetchLength
    // cannot go negative.
    for (size_t k = blocks.size(); k > headBlocks; --k) {
      const Block& b = blocks[k - 1];
      // With a range ending at 10000, a block at 8000 is looked for 2000 bytes before the held
      // chunk's place in the copy.
      auto same = holds(copy, after.offset - (range.end() - b.offset), b, buf);
      if (!same) return same.error();
      if (!*same) break;
      range.tail += b.length;
    }
    range.tailFrom = {after.copy, after.offset - range.tail};
  }
  return {};
}

}  // namespace quelta::chunk
