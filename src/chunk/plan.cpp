#include <unordered_map>
#include <unordered_set>

#include "chunk/chunk.hpp"

namespace quelta::chunk {

namespace {

struct DigestHash {
  size_t operator()(const Digest& d) const {
    size_t h = 0;
    for (size_t i = 0; i < sizeof h; ++i) h = h << 8 | d[i];
    return h;
  }
};

}  // namespace

std::vector<Range> planRanges(const Index& index, const std::vector<bool>& held, int64_t maxLength) {
  std::vector<Range> ranges;
  for (size_t i = 0; i < index.chunks.size(); ++i) {
    if (i < held.size() && held[i]) continue;
    const Chunk& c = index.chunks[i];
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
  for (size_t k = 0; k < copies.size() && found.size() < wanted.size(); ++k) {
    Error err = chunkFile(ctx, copies[k].fd, copies[k].path, index.params, [&](const Chunk& c) -> Error {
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

}  // namespace quelta::chunk
