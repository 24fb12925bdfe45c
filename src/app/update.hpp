// The update run's records: its progress reports, its plan, the facts it keeps of the last
// manifest and the local copy of that manifest. The run itself is App::Update (update.cpp).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/sentences.hpp"
#include "core/error.hpp"
#include "manifest/manifest.hpp"

namespace quelta::app {

extern const Error errManifestStalled;
extern const Error errCachedManifestUnusable;
// The kind of the error a run returns when a listed file vanished twice; its text is fixed
// and its cause is the second attempt's error.
extern const Error ErrPublishing;

// What a run would write does not fit the game folder's file system: "not enough free space
// in %s: %s needed, %s free". Nothing has been fetched then.
extern const Error ErrNotEnoughSpace;
// The manifest's address answered 404 or 410: the server has no manifest there.
extern const Error ErrNoManifestThere;

// Facts of the last manifest, replaced whole.
struct clientFacts {
  int64_t Version = 0;
  std::string ClientSHA;
  std::string WineDLLOverrides;
  std::vector<manifest::Pack> Packs;
  int64_t NextVersion = 0;  // the version it announces as the next one; 0: none
};

// The Message of the report for each file whose permissions a run set right without
// downloading it (File names it).
inline constexpr std::string_view repairingPermissions = sentences::RepairingPermissions;

// The part of a run a report belongs to. Front ends choose what to draw from it; the Message
// is only ever shown.
enum class Phase { None, Checking, Verifying, Downloading, Updating, Extracting, Removing, Done };

// One progress report of an update run, a verify or the archive bootstrap. Phase None is a
// one-off message.
struct UpdateState {
  app::Phase Phase = Phase::None;
  std::string Message;
  std::string File;
  int64_t Files = 0;
  int64_t TotalFiles = 0;
  int64_t Bytes = 0;
  int64_t TotalBytes = 0;
  bool Done = false;
};

// May be called from several tasks at once.
using Progress = std::function<void(const UpdateState&)>;

// The local copy of the last manifest and its ETag.
struct manifestCache {
  std::string path;
  // ETag and body; both empty when there is no usable copy.
  std::pair<std::string, std::string> load() const;
  void store(const std::string& etag, std::string_view body) const;
};

// What an update run would do now, found without changing anything.
struct UpdatePlan {
  int64_t Version = 0;       // of the manifest
  bool Archive = false;      // a first install that starts from the archive
  int64_t ArchiveBytes = 0;  // its download (all parts, or the single file)
  // Files that would be fetched: Delta is set when a patch from the file on disk applies.
  struct File {
    manifest::Entry Entry;
    std::optional<manifest::Delta> Delta;
    int64_t Bytes = 0;  // to download: the patch, else the whole file (0: size not stated)
    // Rebuilt from its chunks: Bytes are the ranges the copy on disk lacks, of Entry.Size.
    bool Chunks = false;
    // Pre-loaded: taken from the staging folder of this version, nothing fetched (Bytes 0).
    bool Staged = false;
  };
  std::vector<File> Files;
  std::vector<manifest::Entry> Modes;  // right content, wrong execute bit: no download
  int64_t Bytes = 0;                   // everything to download, the archive included
};

// The shared byte count of the part downloads, and what one attempt added to it.
struct PartCounter {
  std::atomic<int64_t>& shared;
  int64_t attempt = 0;
  void add(int64_t n) {
    shared += n;
    attempt += n;
  }
};

// A download of the archive, its parts or a launcher build fails when no byte arrives for this
// long.
inline constexpr std::chrono::seconds DownloadStallLimit{30};

// The bytes that installing entries writes: each file, and the largest once more for the
// temporary copy that stands beside the file it replaces.
int64_t installNeeds(const std::vector<manifest::Entry>& entries);

// The first base entry whose path equals the client executable's name ignoring letter case
// ("Client.exe" when clientExe is empty); null when the manifest lists none.
const manifest::Entry* clientEntry(const manifest::Manifest& m, const std::string& clientExe);
// True when the game folder holds a non-empty client (by default "Client.exe"; a manifest
// path) that is not a folder.
bool installed(const std::string& gameDir, std::string_view client = "Client.exe");
// The folder of an archive's parts: ".dl-" + the archive's digest, so that a later run of
// the same archive finds the parts it already has; "" for an archive without a digest.
std::string partsFolderName(const manifest::Archive& archive);

// The folder of the local manifest copy: the user's cache folder + "LumoQuelta"; "" when the
// system names none.
std::string defaultManifestCacheDir();

}  // namespace quelta::app
