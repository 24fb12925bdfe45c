// The update run (and Verify, the same run with nothing trusted), step by step:
//
//   lock          FolderLock::take (folder_lock.cpp): one writer per game folder
//   manifest      fetchManifest (manifest_fetch.cpp): retried, validated, kept with its ETag;
//                 noteManifest publishes its facts
//   leftovers     removeLeftovers (leftovers.cpp): what a killed run left; the staging
//                 folders of versions neither current nor next (stage::removeStale)
//   first install bootstrap (bootstrap.cpp): the archive, streamed or in parts, after the
//                 free-space check (checkFreeSpace, here)
//   packs         removeDisabledPacks (packs.cpp)
//   compare       manifest::Manifest::Compare with the file-hash cache (manifest/)
//   modes         repairModes (here): right content, wrong execute bit
//   pre-loaded    takeStaged (predownload.cpp): the files pre-loaded for this version,
//                 checked and renamed into place
//   make room     checkFreeSpace (here), makeRoom (room.cpp)
//   install       patch::Apply (patch/): six downloads, deltas, whole files
//   commit        the files flushed, then the cache, then the version (finishInstall, here)
//   old launcher  finishLegacyMigration (migrate/migrate.cpp)
// A file that vanished from the server mid-run gets one more run after Limits.publishingPause.
#include <future>

#include "app/app.hpp"
#include "app/report.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "patch/patch.hpp"
#include "patch/stream.hpp"
#include "settings/settings.hpp"
#include "stage/stage.hpp"

namespace quelta::app {

const Error ErrNotEnoughSpace = Error::make("not enough free space", Category::DiskFull);

namespace {

constexpr int installConcurrency = 6;
// A cache that could not be saved only costs the next run the reading of every file.
constexpr std::string_view cacheNotSaved = "save the file cache: the next run reads the files again";

// The entries installed so far, shared with the install tasks.
class InstalledList {
 public:
  size_t add(const manifest::Entry& e) {
    std::lock_guard lock(mu_);
    entries_.push_back(e);
    return entries_.size();
  }
  std::vector<manifest::Entry> snapshot() {
    std::lock_guard lock(mu_);
    return entries_;
  }

 private:
  std::mutex mu_;
  std::vector<manifest::Entry> entries_;
};

// Files are installed and unpacked without a flush each; the cache vouches for them without
// reading them and the version record for the whole folder, so they are flushed before either
// is written. One syncfs would do on most disks, but FUSE file systems (ntfs-3g) never get it.
Error flushWritten(const std::string& gameDir, const std::vector<manifest::Entry>& entries) {
  std::vector<std::string> paths;
  for (const auto& e : entries) {
    std::string path = files::joinManifestPath(gameDir, e.Path);
    if (files::exists(path)) paths.push_back(std::move(path));
  }
  if (Error err = files::syncFiles(gameDir, paths)) return Error::wrap(err, "flush game files");
  return {};
}

}  // namespace

int64_t installNeeds(const std::vector<manifest::Entry>& entries) {
  int64_t sum = 0, largest = 0;
  for (const auto& e : entries) {
    int64_t size = std::max<int64_t>(e.Size, 0);
    sum = patch::saturatingAdd(sum, size);
    largest = std::max(largest, size);
  }
  return patch::saturatingAdd(sum, largest);
}

// Read on a thread of its own while the manifest is fetched: a large game's cache file is
// megabytes. Its first use waits for it.
class PendingCache {
 public:
  explicit PendingCache(std::future<manifest::Cache> loading) : loading_(std::move(loading)) {}
  explicit PendingCache(manifest::Cache ready) : cache_(std::move(ready)) {}

  manifest::Cache& get() {
    if (loading_.valid()) cache_ = loading_.get();
    return cache_;
  }

 private:
  std::future<manifest::Cache> loading_;
  manifest::Cache cache_;
};

std::vector<manifest::Entry> withoutOwnFiles(const std::vector<manifest::Entry>& entries) {
  std::vector<manifest::Entry> kept;
  kept.reserve(entries.size());
  for (const auto& e : entries) {
    if (!protectedPath(e.Path) && !legacyLauncherFile(e.Path)) kept.push_back(e);
  }
  return kept;
}

Result<int64_t> App::Update(const Context& ctx, const Progress& progress) {
  auto lock = FolderLock::take(Config.GameDir);
  if (!lock) return Unexpected(lock.error());
  PendingCache cache(std::async(std::launch::async, manifest::LoadCache, Config.GameDir));
  return update(ctx, progress, cache);
}

Result<int64_t> App::Verify(const Context& ctx, const Progress& progress) {
  auto lock = FolderLock::take(Config.GameDir);
  if (!lock) return Unexpected(lock.error());
  // Nothing is trusted: every file is read, and the cache file is rewritten from the results.
  PendingCache cache{manifest::Cache()};
  return update(ctx, progress, cache);
}

Result<int64_t> App::update(const Context& ctx, const Progress& progress, PendingCache& cache) {
  auto first = updateOnce(ctx, progress, cache);
  if (first || !is(first.error(), patch::ErrNotOnServer) || ctx.done()) return first;
  report(progress, message(sentences::Republished));
  if (Error err = sleep(ctx, Limits.publishingPause)) return Unexpected(err);
  auto second = updateOnce(ctx, progress, cache);
  if (second || !is(second.error(), patch::ErrNotOnServer)) return second;
  return Unexpected(Error::ofType(ErrPublishing, ErrPublishing.text(), second.error()));
}

Result<int64_t> App::updateOnce(const Context& ctx, const Progress& progress, PendingCache& pending) {
  const std::string& gameDir = Config.GameDir;
  report(progress, message(sentences::CheckingForUpdates, Phase::Checking));
  auto fetched = fetchManifest(ctx);
  if (!fetched) return Unexpected(Error::wrap(fetched.error(), "fetch manifest"));
  const manifest::Manifest& m = *fetched;
  noteManifest(&m);
  const bool partialsKept = removeLeftovers(gameDir, m);
  const int64_t next = m.Next ? m.Next->Version : 0;
  stage::removeStale(gameDir, {m.Version, next});
  if (Error err = checkFreeSpace(bootstrapNeeds(m))) return Unexpected(err);
  const int64_t unpacked = bootstrap(ctx, m, progress);
  manifest::Cache& cache = pending.get();

  if (int64_t removed = removeDisabledPacks(m, cache); removed > 0) {
    report(progress, message(sentences::Fill(sentences::RemovedOptional, std::to_string(removed)), Phase::Removing));
  }

  // Without packs the manifest already is the full list: its entries are not copied.
  std::optional<manifest::Manifest> withPacks;
  if (!m.Optional.empty()) withPacks = m.WithPacks([this](std::string_view id) { return packEnabled(std::string(id)); });
  const manifest::Manifest& full = withPacks ? *withPacks : m;
  auto compared = full.Compare(ctx, gameDir, &cache, [&](int64_t done, int64_t total) {
    report(progress, UpdateState{.Phase = Phase::Verifying, .Message = sentences::VerifyingFilesCounted, .Files = done, .TotalFiles = total});
  });
  if (!compared) return Unexpected(ctx.done() ? ctx.err() : Error::wrap(compared.error(), "check files"));
  std::vector<manifest::Entry> todo = withoutOwnFiles(compared->Install);
  if (Error err = repairModes(withoutOwnFiles(compared->Modes), progress)) return Unexpected(err);

  const std::vector<manifest::Entry> taken = takeStaged(ctx, m.Version, todo, cache);
  if (ctx.done()) return Unexpected(ctx.err());
  // What the archive wrote was found right and noted by the comparison; what was taken from
  // the staging folder was checked there.
  std::vector<manifest::Entry> unpackedFiles = unpacked > 0 ? full.Files : std::vector<manifest::Entry>{};
  unpackedFiles.insert(unpackedFiles.end(), taken.begin(), taken.end());
  if (todo.empty()) {
    // Kept only for a bootstrap or an install that did not finish. Without an install since
    // the walk for leftovers, the partial downloads are those it kept: when it kept none, the
    // game folder is not walked a second time.
    if (partialsKept) {
      removeDownloadRemains(gameDir);
    } else {
      removeStaleDownloads(gameDir);
    }
    stage::removeStale(gameDir, {next});
    if (Error err = flushWritten(gameDir, unpackedFiles)) return Unexpected(err);
    ignoreError(cache.Save(gameDir), cacheNotSaved);
    // Files the archive wrote are an install like any other: the version is recorded.
    if (!unpackedFiles.empty()) return finishInstall(ctx, progress, m.Version);
    finishLegacyMigration(*this, ctx, progress);
    report(progress, UpdateState{.Phase = Phase::Done, .Message = sentences::UpToDate, .Done = true});
    return m.Version;
  }
  if (Error err = checkFreeSpace(installNeeds(todo))) return Unexpected(err);
  if (Error err = makeRoom(gameDir, full, todo)) return Unexpected(err);

  const int64_t total = static_cast<int64_t>(todo.size());
  report(progress, UpdateState{.Phase = Phase::Downloading, .Message = sentences::Fill(sentences::Downloading, std::to_string(total)), .TotalFiles = total});
  InstalledList installedList;
  patch::Options options;
  options.Client = Download;
  options.Concurrency = installConcurrency;
  options.LowSpeed = Limits.lowSpeed;
  options.FreeSpaceReserve = Limits.freeSpaceReserve;
  options.Note = [this](const std::string& line) { note("{}", line); };
  options.Progress = [&](int64_t, int64_t, const manifest::Entry& e) {
    size_t done = installedList.add(e);
    report(progress, UpdateState{.Phase = Phase::Updating, .Message = sentences::Updating, .File = e.Path, .Files = static_cast<int64_t>(done),
                                 .TotalFiles = total});
  };
  Error applyErr = patch::Apply(ctx, todo, gameDir, options);

  // What the cache records must be on disk for good first: a file torn by a power cut is
  // then simply found wrong next time.
  std::vector<manifest::Entry> written = installedList.snapshot();
  written.insert(written.end(), unpackedFiles.begin(), unpackedFiles.end());
  Error flushErr = flushWritten(gameDir, written);
  if (flushErr) return Unexpected(applyErr ? applyErr : flushErr);  // the cache on disk stays as it was
  cache.Note(gameDir, installedList.snapshot());
  ignoreError(cache.Save(gameDir), cacheNotSaved);
  if (applyErr) return Unexpected(applyErr);
  removeDownloadRemains(gameDir);
  stage::removeStale(gameDir, {next});
  return finishInstall(ctx, progress, m.Version);
}

Error App::repairModes(const std::vector<manifest::Entry>& entries, const Progress& progress) const {
  const auto total = static_cast<int64_t>(entries.size());
  for (int64_t i = 0; i < total; ++i) {
    const auto& e = entries[static_cast<size_t>(i)];
    if (Error err = patch::applyMode(files::joinManifestPath(Config.GameDir, e.Path), e)) {
      return Error::wrap(err, "repair file permissions");
    }
    report(progress, UpdateState{.Phase = Phase::Updating, .Message = std::string(repairingPermissions), .File = e.Path, .Files = i + 1,
                                 .TotalFiles = total});
  }
  if (!entries.empty()) report(progress, message(sentences::Fill(sentences::RepairedPermissions, std::to_string(entries.size()))));
  return {};
}

int64_t App::bootstrapNeeds(const manifest::Manifest& m) const {
  if (!m.Archive) return 0;
  const manifest::Entry* client = clientEntry(m, Config.ClientExe);
  if (!client || installed(Config.GameDir, client->Path)) return 0;
  int64_t needed = installNeeds(m.Files);
  // Parts are stored before they are unpacked; a single archive streams straight into files.
  if (!m.Archive->Parts.empty()) {
    int64_t parts = 0;
    for (const auto& p : m.Archive->Parts) parts = patch::saturatingAdd(parts, std::max<int64_t>(p.Size, 0));
    needed = patch::saturatingAdd(needed, std::max(parts, m.Archive->Size));
  }
  return needed;
}

Error App::checkFreeSpace(int64_t needed) const {
  if (IgnoreFreeSpace || needed <= 0) return {};
  // A first install's folder may not exist yet: its nearest existing parent tells.
  std::string dir = Config.GameDir;
  auto free = files::freeSpace(dir);
  while (!free && files::parentDir(dir) != dir) {
    dir = files::parentDir(dir);
    free = files::freeSpace(dir);
  }
  if (!free || *free >= needed) return {};
  return Error::wrapping(fmt::format("{} in {}: {} needed, {} free", ErrNotEnoughSpace.text(), Config.GameDir,
                                     humanBytes(needed), humanBytes(*free)),
                         ErrNotEnoughSpace);
}

Result<int64_t> App::finishInstall(const Context& ctx, const Progress& progress, int64_t version) {
  const std::string& gameDir = Config.GameDir;
  auto loaded = settings::Load(gameDir);
  if (loaded.err) return Unexpected(Error::wrap(loaded.err, "load settings"));
  loaded.file.SetInt("CVERSION", version);
  if (Error err = loaded.file.Save(gameDir)) return Unexpected(Error::wrap(err, "save settings"));

  finishLegacyMigration(*this, ctx, progress);
  report(progress, UpdateState{.Phase = Phase::Done, .Message = sentences::UpdateComplete, .Done = true});
  return version;
}

}  // namespace quelta::app
