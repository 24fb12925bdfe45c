#include "manifest/cache.hpp"

#include <fmt/format.h>

#include <iterator>

#include "core/line_scanner.hpp"
#include "core/sha256.hpp"
#include "core/text.hpp"

namespace quelta::manifest {

namespace {

constexpr size_t maxLineLength = 1024 * 1024;
constexpr size_t initialLineBuffer = 64 * 1024;
// A line's usual length: the digest, two numbers and a path.
constexpr size_t entryEstimate = 128;
// A short line (a digest, two short numbers and a short path), for a table with room enough.
constexpr size_t shortLine = 80;

// Views into the scanned line, so LoadCache() copies what it keeps before the next scan().
struct Line {
  std::string_view sha, size, mod, path;
};

// Splits at the first three tabs; the path, last, may hold further tabs.
std::optional<Line> splitLine(std::string_view line) {
  std::string_view field[3];
  for (auto& f : field) {
    size_t tab = line.find('\t');
    if (tab == std::string_view::npos) return std::nullopt;
    f = line.substr(0, tab);
    line.remove_prefix(tab + 1);
  }
  // The remainder is the path: "ab\t5\t7\tx\ty" gives sha "ab", size "5", mod "7" and path "x\ty".
  return Line{field[0], field[1], field[2], line};
}

std::string cacheDir(const std::string& gameDir) { return files::join(gameDir, "reslauncher"); }

}  // namespace

// The source ends up empty and not dirty, so a later Save() on it cannot replace the file with an
// empty list.
Cache::Cache(Cache&& other) noexcept {
  std::lock_guard lock(other.mu);
  entries = std::move(other.entries);
  dirty = other.dirty;
  other.entries.clear();
  other.dirty = false;
}

Cache& Cache::operator=(Cache&& other) noexcept {
  if (this != &other) {
    // Locks both without a deadlock when two threads assign in opposite directions; the self check
    // above keeps one mutex from being locked twice.
    std::scoped_lock lock(mu, other.mu);
    entries = std::move(other.entries);
    dirty = other.dirty;
    other.entries.clear();
    other.dirty = false;
  }
  return *this;
}

bool Cache::valid(const files::Info& info, const Entry& entry) const {
  std::shared_lock lock(mu);
  auto it = entries.find(entry.Path);
  if (it == entries.end()) return false;
  const cacheEntry& c = it->second;
  // Both digests are nearly always written alike: the exact comparison settles it at once.
  return c.size == info.size && c.mod == info.mod && (c.sha == entry.SHA256 || digestEqual(c.sha, entry.SHA256));
}

void Cache::note(const std::string& path, const std::string& sha, const files::Info& info) {
  std::lock_guard lock(mu);
  entries.insert_or_assign(path, cacheEntry{sha, info.size, info.mod});
  dirty = true;
}

void Cache::Forget(const std::string& path) {
  std::lock_guard lock(mu);
  if (entries.erase(path) > 0) dirty = true;
}

// Runs after the files are in place, since it records their details as they are now. note() and
// Forget() lock for themselves, so the loop holds no lock.
void Cache::Note(const std::string& gameDir, const std::vector<Entry>& installed) {
  for (const Entry& e : installed) {
    auto info = files::stat(files::joinManifestPath(gameDir, e.Path));
    if (info) {
      note(e.Path, e.SHA256, *info);
    } else {
      Forget(e.Path);
    }
  }
}

Error Cache::Save(const std::string& gameDir) {
  std::lock_guard lock(mu);
  if (!dirty) return {};
  if (auto err = write(cacheDir(gameDir))) return err;
  // Reached only after a successful write, so a failed one is tried again by the next Save().
  dirty = false;
  return {};
}

// Writes all entries through writeAtomic, flushed to disk before the rename, so that even a
// power cut leaves the old file or the new one.
Error Cache::write(const std::string& dir) const {
  if (auto err = files::mkdirAllDurably(dir, 0755)) return err;
  std::string text;
  text.reserve(entries.size() * entryEstimate + cacheHeader.size() + 1);
  text.append(cacheHeader).push_back('\n');
  for (const auto& [path, c] : entries) {
    if (path.find_first_of("\t\n") != std::string::npos) continue;
    fmt::format_to(std::back_inserter(text), "{}\t{}\t{}\t{}\n", c.sha, c.size, c.mod, path);
  }
  return files::writeAtomic(files::join(dir, "filecache.txt"), text, ".filecache-*.tmp", files::Sync::Now);
}

Cache LoadCache(const std::string& gameDir) {
  Cache cache;
  const std::string path = files::joinManifestPath(gameDir, cacheFileName);
  auto reader = files::FileReader::open(path);
  if (!reader) return cache;
  // Room for every line at once: growing the table a hundred thousand entries long would
  // move each entry many times over.
  if (auto info = files::stat(path)) cache.entries.reserve(static_cast<size_t>(info->size) / shortLine);
  LineScanner lines(*reader, maxLineLength, initialLineBuffer);
  if (!lines.scan() || lines.line() != cacheHeader) return cache;
  while (lines.scan()) {
    auto line = splitLine(lines.line());
    if (!line) continue;
    auto size = parseInt(line->size);
    auto mod = parseInt(line->mod);
    if (!size || !mod) continue;
    cache.entries.insert_or_assign(std::string(line->path), Cache::cacheEntry{std::string(line->sha), *size, *mod});
  }
  if (lines.err()) return Cache();
  return cache;
}

}  // namespace quelta::manifest
