// Installs manifest entries into the game folder, several downloads at once: each file is
// rebuilt from a delta when the file on disk matches one, else from the chunks of its chunk
// index that a local copy holds plus the ranges fetched for the rest (patch/chunked.hpp),
// else downloaded whole, verified against the manifest's size and digest, and replaces the
// old file atomically.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "http/client.hpp"
#include "manifest/manifest.hpp"

namespace quelta::patch {

// A whole-file download was answered 404 or 410: the server no longer has the file.
extern const Error ErrNotOnServer;  // "file not on the server"

// Called once per installed entry; done counts successes of the batch from 1, total is the
// number of entries handed to Apply. Calls come from the install tasks and may overlap.
// The engine's own count of one batch; the update run turns it into its report (app::UpdateState).
using Progress = std::function<void(int64_t done, int64_t total, const manifest::Entry& entry)>;

// Called with one line for the debug log; calls come from the install tasks and may overlap.
using Note = std::function<void(const std::string& line)>;

inline constexpr std::chrono::milliseconds DefaultStallTimeout{std::chrono::seconds(30)};

struct Options {
  // Client for every request; when absent, http::newDownloadClient().
  std::shared_ptr<http::Client> Client;
  patch::Progress Progress;
  // The most installs running at once; values below 1 count as 1.
  int Concurrency = 6;
  // A whole-file or patch download that receives no byte for this long fails its attempt.
  std::chrono::milliseconds StallTimeout = DefaultStallTimeout;
  // A download that averages under this speed over the window fails its attempt.
  std::optional<http::Request::LowSpeed> LowSpeed;
  // A file of unstated size stops downloading, and fails, before the folder's file system
  // would keep fewer free bytes than this. 0: no such test.
  int64_t FreeSpaceReserve = 0;
  // Told once per file why its delta or its chunks failed and the whole file is downloaded
  // instead, so a server with broken deltas or without Range support shows in the log
  // instead of quietly multiplying the download; and what a file rebuilt from chunks fetched.
  patch::Note Note;
};

// Gives the file at path the permissions manifest::fileMode names for entry; nothing when the
// entry states none.
Error applyMode(const std::string& path, const manifest::Entry& entry);

// Installs entries under folder. Returns the first error of the batch (which cancels the
// rest), or the context's error when the context ended while nothing else failed. Files
// installed before a failure stay installed; Progress tells which.
Error Apply(const Context& ctx, const std::vector<manifest::Entry>& entries,
            const std::string& folder, const Options& options = {});

}  // namespace quelta::patch
