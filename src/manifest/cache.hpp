// The file-hash cache: per manifest path, the digest a file was last found or installed with,
// and the file's size and modification time then. A file whose size and modification time
// still match, and whose remembered digest is the one the manifest now demands, is taken as
// up to date without being read. Kept in "reslauncher/filecache.txt" under the game folder.
#pragma once

#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "manifest/manifest.hpp"

namespace quelta::manifest {

inline constexpr std::string_view cacheFileName = "reslauncher/filecache.txt";
inline constexpr std::string_view cacheHeader = "quelta-filecache 1";

// Safe to use from several tasks at once.
class Cache {
 public:
  Cache() = default;
  // Moving is for handing over a cache that no other task uses yet.
  Cache(Cache&& other) noexcept;
  Cache& operator=(Cache&& other) noexcept;

  // For Diff: whether the remembered entry for entry.Path has the file's size and
  // modification time (to the nanosecond) and entry.SHA256 as digest, ignoring case.
  bool valid(const files::Info& info, const Entry& entry) const;
  // For Diff: remembers the file at path as having digest sha (kept as written).
  void note(const std::string& path, const std::string& sha, const files::Info& info);

  void Forget(const std::string& path);
  // Records the files of entries that the caller has just installed and verified, with the
  // entries' digests, without reading them; a file that cannot be looked up is forgotten.
  void Note(const std::string& gameDir, const std::vector<Entry>& installed);
  // Writes the cache file when something changed since it was loaded or saved. On failure
  // the old file is untouched, no temporary file remains, and the cache stays changed.
  Error Save(const std::string& gameDir);

 private:
  friend Cache LoadCache(const std::string& gameDir);

  struct cacheEntry {
    std::string sha;
    int64_t size = 0;
    int64_t mod = 0;  // nanoseconds since 1970-01-01 UTC
  };

  Error write(const std::string& dir) const;

  // Shared for valid: a comparison looks up every file from several threads at once.
  mutable std::shared_mutex mu;
  std::unordered_map<std::string, cacheEntry> entries;
  bool dirty = false;
};

// Reads the cache file of gameDir. A missing, unreadable, damaged or foreign file gives an
// empty cache; single bad lines are skipped.
Cache LoadCache(const std::string& gameDir);

// The SHA-256 of the file's content as 64 lower-case hex digits. Errors of opening and
// reading are returned unchanged (isNotExist for a missing file).
Result<std::string> HashFile(const std::string& path);
// The same for a file already open on fd, read from its current offset to its end; path names
// it in errors. The descriptor stays open.
Result<std::string> HashFile(int fd, const std::string& path);
// HashFile(path) that gives up between two reads once ctx has ended, with ctx's error, so a
// verify can be stopped in the middle of a large file.
Result<std::string> HashFile(const Context& ctx, const std::string& path);

}  // namespace quelta::manifest
