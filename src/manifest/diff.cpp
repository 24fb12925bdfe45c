#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "core/files.hpp"
#include "core/parallel.hpp"
#include "core/sha256.hpp"
#include "manifest/cache.hpp"
#include "manifest/diff.hpp"

namespace quelta::manifest {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto reportInterval = std::chrono::milliseconds(150);
// Entries one worker takes at a time: enough to keep the hand-out cheap for many small files.
constexpr size_t chunkSize = 32;

enum class Verdict : uint8_t { UpToDate, Install, Mode };

// The game folder the entries are looked up in: held open when it can be, so that each file
// is looked up by its manifest path alone.
class GameFolder {
 public:
  explicit GameFolder(const std::string& dir) : dir_(dir), open_(files::Folder::open(dir)) {}
  Result<files::Info> stat(const Entry& e) const { return open_ ? open_->stat(e.Path) : files::stat(path(e)); }
  std::string path(const Entry& e) const { return files::joinManifestPath(dir_, e.Path); }

 private:
  const std::string& dir_;
  Result<files::Folder> open_;
};

// Decides one entry's content, the file existing with the given information.
Result<Verdict> checkContent(const Context& ctx, const Entry& e, const GameFolder& game, const files::Info& info,
                             Cache* cache, const SeedDigests& knownBad) {
  // A folder where the file belongs (a version that turned a folder into a file).
  if (info.isDir) return Verdict::Install;
  if (seedFiles.contains(e.Path)) return badSeed(game.path(e), e, knownBad) ? Verdict::Install : Verdict::UpToDate;
  if (e.Size > 0 && e.Size != info.size) return Verdict::Install;
  if (cache && cache->valid(info, e)) return Verdict::UpToDate;
  auto digest = HashFile(ctx, game.path(e));
  if (!digest) {
    if (isNotExist(digest.error())) return Verdict::Install;
    return Unexpected(digest.error());
  }
  if (!digestEqual(*digest, e.SHA256)) return Verdict::Install;
  if (cache) cache->note(e.Path, e.SHA256, info);
  return Verdict::UpToDate;
}

Result<Verdict> check(const Context& ctx, const Entry& e, const GameFolder& game, Cache* cache,
                      const SeedDigests& knownBad) {
  auto info = game.stat(e);
  if (!info) {
    // A file where one of the path's folders belongs counts as missing, like no file.
    if (isNotExist(info.error()) || isKind(info.error(), ErrorKind::NotDir)) return Verdict::Install;
    return Unexpected(info.error());
  }
  auto verdict = checkContent(ctx, e, game, *info, cache, knownBad);
  if (verdict && *verdict == Verdict::UpToDate && !modeMatches(e, info->mode)) return Verdict::Mode;
  return verdict;
}

// Tells progress the entries decided so far, at most once per reportInterval, from whichever
// worker passes by; the calls never overlap.
class Reporter {
 public:
  Reporter(const ProgressFunc& progress, int64_t total) : progress_(progress), total_(total) {}
  void add(int64_t n) {
    int64_t done = done_ += n;
    if (!progress_ || Clock::now() - last() < reportInterval) return;
    std::unique_lock lock(mu_, std::try_to_lock);
    if (!lock) return;
    auto now = Clock::now();
    if (now - last() < reportInterval) return;
    last_ = now.time_since_epoch().count();
    progress_(done, total_);
  }
  void finish() {
    if (progress_) progress_(total_, total_);
  }

 private:
  Clock::time_point last() const { return Clock::time_point(Clock::duration(last_.load())); }

  const ProgressFunc& progress_;
  const int64_t total_;
  std::atomic<int64_t> done_{0};
  std::mutex mu_;
  std::atomic<Clock::rep> last_{Clock::now().time_since_epoch().count()};
};

// One worker per processor this process may run on (a game pinned to two cores compares on
// two threads), at most 16.
int comparingThreads() { return std::clamp(usableProcessors(), 1, 16); }

}  // namespace

bool modeMatches(const Entry& entry, unsigned onDisk) {
  auto wanted = fileMode(entry);
  return !wanted || ((*wanted & 0100) != 0) == ((onDisk & 0100) != 0);
}

Result<Comparison> compareFiles(const Context& parent, const std::vector<Entry>& entries, const std::string& gameDir,
                                Cache* cache, const ProgressFunc& progress, const SeedDigests& knownBad) {
  // Reading the files dominates a verify, so they are read on several threads; the verdicts
  // are gathered in manifest order.
  std::vector<Verdict> verdicts(entries.size(), Verdict::UpToDate);
  const GameFolder game(gameDir);
  Reporter reporter(progress, static_cast<int64_t>(entries.size()));
  const size_t chunks = (entries.size() + chunkSize - 1) / chunkSize;
  // Most entries cost one lookup of the file, so the workers look at the shared context only
  // between chunks (runTasks does); a file being hashed notices its end between reads.
  Error err = runTasks(parent, chunks, comparingThreads(), [&](const Context& ctx, size_t chunk) -> Error {
    size_t begin = chunk * chunkSize, end = std::min(entries.size(), begin + chunkSize);
    for (size_t i = begin; i < end; ++i) {
      auto verdict = check(ctx, entries[i], game, cache, knownBad);
      if (!verdict) return verdict.error();
      verdicts[i] = *verdict;
      reporter.add(1);
    }
    return {};
  });
  if (err) return Unexpected(err);
  Comparison out;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (verdicts[i] == Verdict::Install) {
      out.Install.push_back(entries[i]);
      if (cache) cache->Forget(entries[i].Path);
    } else if (verdicts[i] == Verdict::Mode) {
      out.Modes.push_back(entries[i]);
    }
  }
  reporter.finish();
  return out;
}

Result<std::vector<Entry>> diffFiles(const std::vector<Entry>& entries, const std::string& gameDir, Cache* cache,
                                     const ProgressFunc& progress, const SeedDigests& knownBad) {
  auto compared = compareFiles(background(), entries, gameDir, cache, progress, knownBad);
  if (!compared) return Unexpected(compared.error());
  return std::move(compared->Install);
}

Result<Comparison> Manifest::Compare(const Context& ctx, const std::string& gameDir, Cache* cache,
                                     const ProgressFunc& progress) const {
  return compareFiles(ctx, Files, gameDir, cache, progress, knownBadSeeds);
}

Result<std::vector<Entry>> Manifest::Diff(const std::string& gameDir, Cache* cache,
                                          const ProgressFunc& progress) const {
  return diffFiles(Files, gameDir, cache, progress, knownBadSeeds);
}

}  // namespace quelta::manifest
