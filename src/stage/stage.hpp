// Pre-loading the next version: when the current manifest announces the version to come
// (manifest::NextVersion), its changed files are fetched into a staging folder inside the game
// folder, and the update run that installs that version later renames them into place.
//
//   <game>/.dl-next-<version>/manifest.json   the next version's manifest, as checked
//   <game>/.dl-next-<version>/files/...       its changed files at their manifest paths
//   <game>/.dl-next-<version>/.lock           held while a staging run works on it
//
// The patch engine writes every staged file (a temporary or partial file, its size and SHA-256
// checked, then a rename), so a kill at any moment leaves only complete files at their paths
// and partial downloads beside them; the switch reads each file again before it takes it. The
// live game files are never written: a staged path may start as a hard link to the live file,
// so that deltas and chunks have the old version to build on, and every install renames its
// result over that link.
#pragma once

#include <cstdint>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "http/client.hpp"
#include "manifest/manifest.hpp"

namespace quelta::stage {

// The kind of every reason the announced next manifest cannot be used: not the size or digest
// the current manifest names, not a manifest, not the announced version.
extern const Error ErrBadNext;  // "next version unusable"
// Another staging run holds the staging folder: "the next version is being pre-loaded already".
extern const Error ErrStagingBusy;

inline constexpr std::string_view FolderPrefix = ".dl-next-";

// ".dl-next-<version>", directly inside the game folder.
std::string folderName(int64_t version);
// The version a staging folder's name names; 0 for any other name.
int64_t versionOf(std::string_view name);
std::string folderOf(const std::string& gameDir, int64_t version);
// Where the staged game files of a staging folder go, and where its manifest is kept.
std::string filesOf(const std::string& stagingDir);
std::string manifestOf(const std::string& stagingDir);

// Removes the staging folders directly inside gameDir but those of the versions in keep.
void removeStale(const std::string& gameDir, const std::vector<int64_t>& keep);

// The entries of next whose content current does not list at the same path (digests compared
// ignoring case), in next's order.
std::vector<manifest::Entry> changedEntries(const std::vector<manifest::Entry>& current,
                                            const std::vector<manifest::Entry>& next);

// Checks the bytes of a next manifest against what the current manifest announced: the size,
// the SHA-256, a valid manifest of exactly that version, newer than current. ErrBadNext else.
Result<manifest::Manifest> checkNext(std::string_view document, const manifest::NextVersion& announced,
                                     int64_t currentVersion);
// Fetches the announced manifest (at most its stated size, which must not pass maxBytes) and
// checks it (checkNext); the bytes are returned too, for keeping.
Result<std::pair<manifest::Manifest, std::string>> fetchNext(const Context& ctx, const http::Client& client,
                                                             const manifest::NextVersion& announced,
                                                             int64_t currentVersion, int64_t maxBytes = INT64_MAX);
// The manifest kept in the staging folder, when it is still the announced one.
Result<manifest::Manifest> storedNext(const std::string& stagingDir, const manifest::NextVersion& announced,
                                      int64_t currentVersion);

// How much of a staging run's entries the staging folder holds. A file counts when it is a
// regular file of the entry's size (not read: the switch reads it); a partial download counts
// with the bytes it holds.
struct Amount {
  int64_t files = 0;
  int64_t totalFiles = 0;
  int64_t bytes = 0;
  int64_t totalBytes = 0;
};
Amount measure(const std::string& filesDir, const std::vector<manifest::Entry>& entries);

// Deletes every file below filesDir that no entry names, but the patch engine's partial
// downloads (removeLeftovers judges those) and the folder's file-hash cache: what a rebuilt
// next version no longer needs.
void prune(const std::string& filesDir, const std::vector<manifest::Entry>& entries);

// For each entry to stage that has deltas or a chunk index and nothing at its staged path
// yet: a hard link to the live file there, for the patch engine to build on. Where linking
// fails (another file system, a file system without links) the entry is fetched without it.
void linkBases(const std::string& gameDir, const std::string& filesDir, const std::vector<manifest::Entry>& todo);

// Whether the staged file of entry below filesDir is a regular file of the entry's size and
// SHA-256 (read whole; a hard link to the live file never is). False when ctx ends meanwhile.
bool ready(const Context& ctx, const std::string& filesDir, const manifest::Entry& entry);

// The switch: every entry whose staged file below filesDir is a regular file of the entry's
// size and SHA-256 gets the entry's permissions and is renamed over its live file in gameDir
// (whose folder is made when missing). Returns the entries taken; a staged file that is wrong
// or cannot be moved stays where it is and is fetched by the caller. Fails only when ctx ends.
Result<std::vector<manifest::Entry>> take(const Context& ctx, const std::string& gameDir, const std::string& filesDir,
                                          const std::vector<manifest::Entry>& entries);

// Whether some process holds the game folder's lock ("reslauncher/.lock") now: an update,
// verify or other run that writes game files. Found with a shared lock taken and dropped at
// once, which the lock's owner tolerates (app::FolderLock asks again for a moment).
bool folderBusy(const std::string& gameDir);

// An exclusive lock on a staging folder's ".lock", held while the object lives; the second
// staging run fails at once with ErrStagingBusy.
class Lock {
 public:
  static Result<Lock> take(const std::string& stagingDir);

 private:
  explicit Lock(files::Fd fd) : fd_(std::move(fd)) {}
  files::Fd fd_;
};

}  // namespace quelta::stage
