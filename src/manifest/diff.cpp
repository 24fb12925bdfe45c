#include <chrono>

#include "core/files.hpp"
#include "core/sha256.hpp"
#include "manifest/cache.hpp"
#include "manifest/diff.hpp"

namespace quelta::manifest {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto reportInterval = std::chrono::milliseconds(150);

enum class Verdict { UpToDate, Install };

// Decides one entry whose file exists with the given information.
Result<Verdict> check(const Entry& e, const std::string& full, const files::Info& info, Cache* cache,
                      const SeedDigests& knownBad) {
  // A folder where the file belongs (a version that turned a folder into a file).
  if (info.isDir) return Verdict::Install;
  if (seedFiles.contains(e.Path)) return badSeed(full, e, knownBad) ? Verdict::Install : Verdict::UpToDate;
  if (e.Size > 0 && e.Size != info.size) return Verdict::Install;
  if (cache && cache->valid(info, e)) return Verdict::UpToDate;
  auto digest = HashFile(full);
  if (!digest) {
    if (isNotExist(digest.error())) return Verdict::Install;
    return Unexpected(digest.error());
  }
  if (!digestEqual(*digest, e.SHA256)) return Verdict::Install;
  if (cache) cache->note(e.Path, e.SHA256, info);
  return Verdict::UpToDate;
}

}  // namespace

Result<std::vector<Entry>> diffFiles(const std::vector<Entry>& entries, const std::string& gameDir, Cache* cache,
                                     const ProgressFunc& progress, const SeedDigests& knownBad) {
  const auto total = static_cast<int64_t>(entries.size());
  auto lastReport = Clock::now();
  std::vector<Entry> needed;
  for (int64_t i = 0; i < total; ++i) {
    if (progress) {
      auto now = Clock::now();
      if (now - lastReport >= reportInterval) {
        progress(i, total);
        lastReport = now;
      }
    }
    const Entry& e = entries[static_cast<size_t>(i)];
    std::string full = files::joinManifestPath(gameDir, e.Path);
    Verdict verdict = Verdict::Install;
    if (auto info = files::stat(full)) {
      auto checked = check(e, full, *info, cache, knownBad);
      if (!checked) return Unexpected(checked.error());
      verdict = *checked;
    } else if (!isNotExist(info.error()) && !isKind(info.error(), ErrorKind::NotDir)) {
      // (A file where one of the path's folders belongs counts as missing, like no file.)
      return Unexpected(info.error());
    }
    if (verdict == Verdict::Install) {
      needed.push_back(e);
      if (cache) cache->Forget(e.Path);
    }
  }
  if (progress) progress(total, total);
  return needed;
}

Result<std::vector<Entry>> Manifest::Diff(const std::string& gameDir, Cache* cache,
                                          const ProgressFunc& progress) const {
  return diffFiles(Files, gameDir, cache, progress, knownBadSeeds);
}

}  // namespace quelta::manifest
