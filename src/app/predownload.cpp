// Pre-loading the next version, step by step:
//
//   manifest      fetchManifest, as an update run fetches it (signed releases included): the
//                 next version is only what the current, checked manifest announces
//   stale         stage::removeStale: staging folders of versions no longer current or next
//   next manifest kept in the staging folder, else fetched; either way checked against the
//                 size and digest the current manifest names (stage::checkNext)
//   plan          the next version's files whose content the current version does not list
//   compare       manifest::Manifest::Compare of the staging folder, with its own file cache
//   fetch         patch::Apply into the staging folder, at pre-loading's own rate, with the
//                 live files linked in to build deltas and chunks on (stage::linkBases)
// It pauses while another run holds the game folder and goes on from where it stopped.
#include "app/predownload.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "app/app.hpp"
#include "app/report.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "patch/patch.hpp"
#include "patch/stream.hpp"
#include "stage/stage.hpp"

namespace quelta::app {

namespace {

// Pre-loading leaves the line to the player's game: fewer downloads at once than an update.
constexpr int stagingConcurrency = 2;

// The next version's files to stage: those whose content the current version does not list
// at the same path, without the launcher's own files and the player's seed files (an update
// never replaces those that exist).
std::vector<manifest::Entry> toStage(const manifest::Manifest& current, const manifest::Manifest& next,
                                     const manifest::PackFilter& enabled) {
  std::vector<manifest::Entry> wanted = withoutOwnFiles(next.WithPacks(enabled).Files);
  std::erase_if(wanted, [](const manifest::Entry& e) { return manifest::seedFiles.contains(e.Path); });
  return stage::changedEntries(current.WithPacks(enabled).Files, wanted);
}

int64_t stagingBytes(const std::vector<manifest::Entry>& entries) {
  int64_t sum = 0;
  for (const auto& e : entries) sum = patch::saturatingAdd(sum, std::max<int64_t>(e.Size, 0));
  return sum;
}

// Cancels a run once the game folder is held by another run, looking every PredownloadPausePoll.
class PauseWatch {
 public:
  PauseWatch(std::string gameDir, CancelFunc cancel)
      : thread_([this, gameDir = std::move(gameDir), cancel = std::move(cancel)](std::stop_token stop) {
          std::mutex mu;
          std::condition_variable_any wake;
          std::unique_lock lock(mu);
          while (!stop.stop_requested()) {
            wake.wait_for(lock, stop, PredownloadPausePoll, [] { return false; });
            if (stop.stop_requested()) return;
            if (stage::folderBusy(gameDir)) {
              paused_ = true;
              cancel();
              return;
            }
          }
        }) {}
  // Ends the watch; whether it cancelled the run.
  bool stop() {
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
    return paused_;
  }

 private:
  std::atomic<bool> paused_{false};
  std::jthread thread_;
};

PredownloadStatus statusOf(const manifest::NextVersion& next, const stage::Amount& amount, bool known) {
  return PredownloadStatus{.Enabled = true, .Version = next.Version, .ReleaseAt = next.ReleaseAt, .Known = known,
                           .Files = amount.files, .TotalFiles = amount.totalFiles, .Bytes = amount.bytes,
                           .TotalBytes = amount.totalBytes};
}

}  // namespace

int PredownloadStatus::Percent() const {
  if (TotalFiles > 0 && Files >= TotalFiles) return 100;
  if (TotalBytes <= 0) return 0;
  return static_cast<int>(std::min<int64_t>(99, Bytes * 100 / TotalBytes));
}

std::string predownloadLine(const PredownloadStatus& status) {
  if (status.Version <= 0) return "";
  return sentences::Fill(sentences::PreloadedShare, std::to_string(status.Percent()));
}

bool App::PredownloadEnabled() const { return Preferences.Load().Predownload.value_or(true); }

Error App::SetPredownload(bool on) {
  return Preferences.update([on](prefs::Prefs& p) {
    if (on) {
      p.Predownload.reset();  // on is the default
    } else {
      p.Predownload = false;
    }
  });
}

int64_t App::predownloadRate() const {
  int64_t own = Preferences.Load().PredownloadLimit;
  if (own > 0) return own;
  int64_t all = DownloadRate ? DownloadRate->rate() : 0;
  return all > 0 ? std::max<int64_t>(all / 2, 1) : DefaultPredownloadRate;
}

PredownloadStatus App::Predownloaded() const {
  const bool enabled = PredownloadEnabled();
  auto current = localManifest();
  if (!current || !current->Next) return PredownloadStatus{.Enabled = enabled};
  const manifest::NextVersion& announced = *current->Next;
  std::string stagingDir = stage::folderOf(Config.GameDir, announced.Version);
  auto next = stage::storedNext(stagingDir, announced, current->Version);
  stage::Amount amount;
  if (next) {
    auto packs = [this](std::string_view id) { return packEnabled(std::string(id)); };
    amount = stage::measure(stage::filesOf(stagingDir), toStage(*current, *next, packs));
  }
  PredownloadStatus status = statusOf(announced, amount, next.has_value());
  status.Enabled = enabled;
  return status;
}

Result<PredownloadStatus> App::Predownload(const Context& ctx, const Progress& progress) {
  if (!PredownloadEnabled()) return PredownloadStatus{.Enabled = false};
  // The next version is staged against the installed one, inside its folder.
  if (!holdsInstall(Config.GameDir))
    return Unexpected(Error::ofType(ErrNotAnInstall, "not installed: run update before pre-loading the next version", {}));
  if (PredownloadRate->rate() <= 0) PredownloadRate->setRate(predownloadRate());
  bool told = false;
  for (;;) {
    if (stage::folderBusy(Config.GameDir)) {
      if (!std::exchange(told, true)) report(progress, message(std::string(predownloadPaused)));
      if (Error err = sleep(ctx, PredownloadPausePoll)) return Unexpected(err);
      continue;
    }
    told = false;
    auto [run, cancel] = withCancel(ctx);
    PauseWatch watch(Config.GameDir, cancel);
    auto result = predownloadOnce(run, progress);
    const bool paused = watch.stop();
    cancel();
    if (!result && paused && !ctx.done()) continue;  // goes on where it stopped once the folder is free
    return result;
  }
}

Result<PredownloadStatus> App::predownloadOnce(const Context& ctx, const Progress& progress) {
  const std::string& gameDir = Config.GameDir;
  report(progress, message(sentences::CheckingNextVersion, Phase::Checking));
  auto fetched = fetchManifest(ctx);
  if (!fetched) return Unexpected(Error::wrap(fetched.error(), "fetch manifest"));
  const manifest::Manifest& current = *fetched;
  noteManifest(&current);
  if (!current.Next || current.Next->Version <= current.Version) {
    stage::removeStale(gameDir, {current.Version});  // kept for the update that installs it
    return PredownloadStatus{};
  }
  const manifest::NextVersion& announced = *current.Next;
  stage::removeStale(gameDir, {current.Version, announced.Version});

  std::string stagingDir = stage::folderOf(gameDir, announced.Version);
  // Only a folder of its own: a link or a file of that name goes (never what a link points to).
  if (auto info = files::lstat(stagingDir); info && !info->isDir) ignoreError(files::remove(stagingDir), "mkdir fails below");
  if (Error err = files::mkdirAll(stage::filesOf(stagingDir))) return Unexpected(err);
  auto lock = stage::Lock::take(stagingDir);
  if (!lock) return Unexpected(lock.error());
  auto next = stage::storedNext(stagingDir, announced, current.Version);
  if (!next) {
    auto downloaded = stage::fetchNext(ctx, *Download, announced, current.Version, Limits.manifestMaxBytes);
    if (!downloaded) return Unexpected(downloaded.error());
    if (Error err = files::writeAtomic(stage::manifestOf(stagingDir), downloaded->second, ".manifest-*.tmp", files::Sync::Now))
      return Unexpected(err);
    next = std::move(downloaded->first);
  }

  auto enabled = [this](std::string_view id) { return packEnabled(std::string(id)); };
  manifest::Manifest plan;
  plan.Version = next->Version;
  plan.Files = toStage(current, *next, enabled);
  const std::string filesDir = stage::filesOf(stagingDir);
  removeLeftovers(filesDir, plan);
  stage::prune(filesDir, plan.Files);

  manifest::Cache cache = manifest::LoadCache(filesDir);
  auto compared = plan.Compare(ctx, filesDir, &cache, [&](int64_t done, int64_t total) {
    report(progress, UpdateState{.Phase = Phase::Verifying, .Message = sentences::VerifyingPreloaded, .Files = done, .TotalFiles = total});
  });
  if (!compared) return Unexpected(ctx.done() ? ctx.err() : Error::wrap(compared.error(), "check pre-loaded files"));
  const std::vector<manifest::Entry>& todo = compared->Install;
  // Reports count the whole plan, so a run that goes on where another stopped starts where
  // that one got to.
  UpdateState step{.Phase = Phase::Updating, .Message = sentences::Preloading, .TotalFiles = static_cast<int64_t>(plan.Files.size())};
  for (const auto& e : plan.Files) step.TotalBytes += std::max<int64_t>(e.Size, 0);
  step.Files = step.TotalFiles - static_cast<int64_t>(todo.size());
  step.Bytes = step.TotalBytes - stagingBytes(todo);
  if (!todo.empty()) {
    if (Error err = checkFreeSpace(installNeeds(todo))) return Unexpected(err);
    stage::linkBases(gameDir, filesDir, todo);
    report(progress, UpdateState{.Phase = Phase::Downloading,
                                 .Message = sentences::Fill(sentences::PreloadingFiles, std::to_string(todo.size()), std::to_string(plan.Version)),
                                 .Files = step.Files, .TotalFiles = step.TotalFiles, .Bytes = step.Bytes, .TotalBytes = step.TotalBytes});
    std::mutex mu;
    std::vector<manifest::Entry> staged;
    patch::Options options;
    options.Client = http::withRateLimit(Download, PredownloadRate);
    options.Concurrency = stagingConcurrency;
    options.LowSpeed = Limits.lowSpeed;
    options.FreeSpaceReserve = Limits.freeSpaceReserve;
    options.Note = [this](const std::string& line) { note("predownload: {}", line); };
    options.Progress = [&](int64_t, int64_t, const manifest::Entry& e) {
      UpdateState s;
      {
        std::lock_guard lock(mu);
        staged.push_back(e);
        step.Files++;
        step.Bytes += std::max<int64_t>(e.Size, 0);
        s = step;
      }
      s.File = e.Path;
      report(progress, s);
    };
    Error applyErr = patch::Apply(ctx, todo, filesDir, options);
    cache.Note(filesDir, staged);
    ignoreError(cache.Save(filesDir), "pre-loaded files are read again next time");
    if (applyErr) return Unexpected(applyErr);
  } else {
    ignoreError(cache.Save(filesDir), "pre-loaded files are read again next time");
  }
  PredownloadStatus status = statusOf(announced, stage::measure(filesDir, plan.Files), true);
  report(progress, UpdateState{.Phase = Phase::Done, .Message = predownloadLine(status), .Files = status.Files,
                               .TotalFiles = status.TotalFiles, .Bytes = status.Bytes, .TotalBytes = status.TotalBytes, .Done = true});
  return status;
}

std::vector<manifest::Entry> App::takeStaged(const Context& ctx, int64_t version, std::vector<manifest::Entry>& todo,
                                             manifest::Cache& cache) {
  std::string stagingDir = stage::folderOf(Config.GameDir, version);
  if (todo.empty() || !files::exists(stagingDir)) return {};
  auto taken = stage::take(ctx, Config.GameDir, stage::filesOf(stagingDir), todo);
  if (!taken || taken->empty()) return {};
  std::set<std::string, std::less<>> moved;
  for (const auto& e : *taken) moved.insert(e.Path);
  std::erase_if(todo, [&](const manifest::Entry& e) { return moved.contains(e.Path); });
  cache.Note(Config.GameDir, *taken);
  note("update: took {} pre-loaded file(s) of version {}", taken->size(), version);
  return std::move(*taken);
}

}  // namespace quelta::app
