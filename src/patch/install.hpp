// The steps of one install, for the batch in apply.cpp and for tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "core/error.hpp"
#include "http/client.hpp"
#include "manifest/manifest.hpp"
#include "patch/patch.hpp"

namespace quelta::patch {

inline constexpr int MaxAttempts = 3;
inline constexpr std::chrono::milliseconds RetryStep{500};
inline constexpr int64_t PatchSlack = 1 << 20;         // read beyond a patch's stated size
inline constexpr int64_t MaxUnsizedPatch = 128 << 20;  // read of a patch without a stated size

// How downloads are made: the client and the stall limit of each transfer.
struct Fetcher {
  const http::Client& client;
  std::chrono::milliseconds stallTimeout = DefaultStallTimeout;
  std::optional<http::Request::LowSpeed> lowSpeed;
  int64_t freeSpaceReserve = 0;  // for files of unstated size; 0: none
};

// One file with its retries: a delta first, else the whole file, up to three attempts.
Error installOne(const Context& ctx, const Fetcher& fetch, const std::string& folder,
                 const manifest::Entry& entry);

// True when the file at target was rebuilt from a patch, verified and written. Any problem
// answers false, silently.
bool installViaDelta(const Context& ctx, const Fetcher& fetch, const std::string& target,
                     const manifest::Entry& entry);

// Downloads the whole file through a temporary file beside target, verified before the rename.
Error installWhole(const Context& ctx, const Fetcher& fetch, const std::string& target,
                   const manifest::Entry& entry);

// Fetches a patch into memory, reading at most size + 1 MiB (128 MiB when size is not stated).
Result<std::string> download(const Context& ctx, const Fetcher& fetch, const std::string& url,
                             int64_t size);

// Replaces target with data through a ".patch-*.tmp" file in its folder.
Error writeFileAtomic(const std::string& target, std::string_view data);

}  // namespace quelta::patch
