// The steps of one install, for the batch in apply.cpp and for tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/context.hpp"
#include "core/error.hpp"
#include "http/client.hpp"
#include "manifest/manifest.hpp"
#include "patch/patch.hpp"
#include "patch/resume.hpp"
#include "patch/slots.hpp"

namespace quelta::patch {

inline constexpr int MaxAttempts = 3;
inline constexpr std::chrono::milliseconds RetryStep{500};
inline constexpr int64_t PatchSlack = 1 << 20;         // read beyond a patch's stated size
inline constexpr int64_t MaxUnsizedPatch = 128 << 20;  // read of a patch without a stated size

// installViaDelta's answer when no delta applies: the entry lists none that starts from the
// file on disk (or there is no file). Not a failure of the delta, so nothing is noted.
extern const Error ErrNoDelta;

// How downloads are made: the client and the stall limits of each transfer.
struct Fetcher {
  const http::Client& client;
  std::chrono::milliseconds stallTimeout = DefaultStallTimeout;
  std::optional<http::Request::LowSpeed> lowSpeed;
  int64_t freeSpaceReserve = 0;  // for files of unstated size; 0: none
  // Told once per file why its delta gave way to the whole file; may be empty.
  Note note;
  // The batch's downloads, from which a file rebuilt from chunks borrows the free ones for
  // ranges fetched at once; absent: one range at a time.
  DownloadSlots* slots = nullptr;
};

// One file with its retries: a delta first, else its chunks (installFromChunks), else the
// whole file, up to three attempts. Chunks that cannot be used give way to the whole file for
// the remaining attempts; a broken range transfer is tried again by its chunks except in the
// last attempt. A failure that no new attempt can mend (http::retryable, ErrNotOnServer) ends
// them at once.
Error installOne(const Context& ctx, const Fetcher& fetch, const std::string& folder,
                 const manifest::Entry& entry);

// The empty error when the file at target was rebuilt from a patch, verified and written
// (not yet flushed); ErrNoDelta when no delta applies; else why the delta failed. On any
// failure target is left as it was.
Error installViaDelta(const Context& ctx, const Fetcher& fetch, const std::string& target,
                     const manifest::Entry& entry);

// The partial download of the content with this digest, beside target:
// ".patch-" + digest + ".partial" (the digest in lower case; one that is not 64 hex digits
// is hashed into that form first).
std::string partialPath(const std::string& target, std::string_view digest);
// The digest named by a partial download's file name, or "" when name is not one.
std::string partialDigest(std::string_view name);

// Downloads the whole file into its partial file beside target, verified before the rename.
// A partial file left by an earlier attempt or run is continued with a Range request (its
// bytes are hashed again from disk, see sendFrom); a 200 answer starts it over, and a 206 for
// another range than the rest drops it and fetches the whole file. A failed transfer keeps
// what arrived (an empty partial file goes); wrong content removes it. When the partial file
// cannot be used (a link, not a regular file, held by another install of the same content in
// the same folder), a temporary file is used and the partial file is left alone.
Error installWhole(const Context& ctx, const Fetcher& fetch, const std::string& target,
                   const manifest::Entry& entry, Resume& resume);
Error installWhole(const Context& ctx, const Fetcher& fetch, const std::string& target,
                   const manifest::Entry& entry);

// Fetches a patch into memory, reading at most size + 1 MiB (128 MiB when size is not stated).
Result<std::string> download(const Context& ctx, const Fetcher& fetch, const std::string& url,
                             int64_t size);

}  // namespace quelta::patch
