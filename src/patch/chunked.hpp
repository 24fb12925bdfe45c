// Rebuilding a large file from the chunks a local copy already holds: the file's chunk index
// (chunk/chunk.hpp) is fetched and checked against the digest the manifest gives it, the
// local copies (the old version, a damaged copy, a partial download) are cut into chunks, the
// runs of chunks none of them holds are trimmed by the block list to the blocks that changed,
// and only those byte ranges are fetched with Range requests, up to RangeStreams at once with
// the batch's downloads that no install uses. The file is written in order beside the target,
// so what a broken run wrote stays as the partial download for the next one.
#pragma once

#include <cstdint>
#include <string>

#include "core/context.hpp"
#include "core/error.hpp"
#include "manifest/manifest.hpp"
#include "patch/install.hpp"

namespace quelta::patch {

// installFromChunks's answer when there is nothing to build on: the entry has no chunk index,
// or no local copy holds any of its chunks. Not a failure, so nothing is noted.
extern const Error ErrNoChunks;
// The kind of every reason the chunks cannot be used and the whole file must be fetched: the
// index is missing, damaged, not the one the manifest names or not the file's size; the
// server ignores Range (200 for a range) or answers a range otherwise than asked.
extern const Error ErrChunksUnusable;  // "chunks unusable"

// The longest range asked for in one request; neighbouring chunks are merged up to it.
inline constexpr int64_t MaxRangeLength = 16 << 20;
// How many ranges one file fetches at once, its own download included.
inline constexpr int RangeStreams = 4;
// The most bytes of an index read for any file (every chunk at the smallest length allowed
// would need more for files beyond a few GiB).
inline constexpr int64_t MaxIndexBytes = 64 << 20;

// What fetching an entry by its chunks costs against the local copies.
struct ChunkPlan {
  int64_t fetch = 0;  // bytes of the ranges to fetch
  int64_t total = 0;  // the file's size
  int64_t ranges = 0;
};

// The plan for target's entry: the index fetched and the local copies read, nothing written.
// ErrNoChunks, ErrChunksUnusable or a transfer or read error as installFromChunks gives them.
Result<ChunkPlan> planChunks(const Context& ctx, const Fetcher& fetch, const std::string& target,
                             const manifest::Entry& entry);

// Writes the entry's content beside target from the local chunks and the fetched ranges,
// checks its size and SHA-256 and renames it over target (not yet flushed). On any failure
// target is left as it was and nothing is left beside it.
Error installFromChunks(const Context& ctx, const Fetcher& fetch, const std::string& target,
                        const manifest::Entry& entry);

}  // namespace quelta::patch
