// Moving an install of the old launcher, step by step (migrate.hpp):
//
//   where          legacyFolder (here): App::LegacyFolder or the running launcher's folder
//   detect         legacyLayout (here): "LUpdater.exe" and "reslauncher/settings.ini"
//   busy?          processRunning (here): a client of this user from that folder
//   access         ensureWritable (access.cpp, elevate.cpp): the rename probe, the grant
//   manifest       App::fetchManifest; legacyGameEntries (here): what moves
//   space          checkMoveSpace (move.cpp)
//   new launcher   downloadSetup, installSetup (setup.cpp), only when installing
//   move           moveInto (move.cpp), under the game folder's lock
//   hand over      platform::startDetached of the installed launcher (here)
//   report         reportMigration (event.cpp)
//   afterwards     finishLegacyMigration (here), from the update run: cleanLocked
//                  (maintenance.cpp), removeLegacyShortcuts (shortcuts.cpp), the old files
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "app/migrate/access.hpp"
#include "app/app.hpp"
#include "app/migrate/migrate.hpp"
#include "app/report.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "platform/process.hpp"
#include "selfupdate/selfupdate.hpp"
#include "platform/platform.hpp"

namespace quelta::app {

namespace {

constexpr std::string_view legacySettings = "reslauncher/settings.ini";
constexpr std::string_view oldLauncherBackup = "Launcher.exe.old";
constexpr int launcherDeleteAttempts = 20;
constexpr auto launcherDeletePause = std::chrono::milliseconds(500);

std::string cleanPath(const std::string& path) {
  std::string clean = std::filesystem::path(path).lexically_normal().string();
  while (clean.size() > 1 && clean.back() == '/') clean.pop_back();
  return clean;
}

// The base name of a path written the Unix or the Windows way.
std::string_view anyBaseName(std::string_view path) {
  size_t cut = path.find_last_of("/\\");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// The first argument of process dir's command line; empty when it cannot be read.
std::string firstArgument(const std::string& dir) {
  auto cmdline = files::readFile(dir + "/cmdline", 4096);
  if (!cmdline) return "";
  return std::string(cmdline->c_str());
}

bool runningAs(const std::string& dir, std::string_view name) {
  if (auto comm = files::readFile(dir + "/comm", 256)) {
    if (equalFold(trimSpace(*comm), name)) return true;
  }
  std::string first = firstArgument(dir);
  return !first.empty() && equalFold(anyBaseName(first), name);
}

// Whether the process's first argument names a file in folder: a Unix path, or the Windows
// path of a program under Wine ("C:\Games\LQ\Client.exe"), whose drive may stand for any
// folder (the prefix's drive_c, or / for Z:), so the folders it names below the drive must
// end folder's path.
bool argumentIn(std::string_view arg, const std::string& folder) {
  if (arg.starts_with('/')) return within(std::string(arg), folder);
  if (arg.size() < 3 || arg[1] != ':' || (arg[2] != '\\' && arg[2] != '/')) return false;
  std::string below = files::parentDir(slashed(arg.substr(2)));
  return below.size() > 1 && toLower(folder).ends_with(toLower(below));
}

std::string linkTarget(const std::string& link) {
  std::error_code ec;
  return std::filesystem::read_symlink(link, ec).string();
}

// A process of this user (the owner of its /proc folder) started from folder.
bool ownProcessFrom(const std::string& dir, const std::string& folder) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || st.st_uid != ::geteuid()) return false;
  for (const char* link : {"/exe", "/cwd"}) {
    std::string target = linkTarget(dir + link);
    if (!target.empty() && within(target, folder)) return true;
  }
  return argumentIn(firstArgument(dir), folder);
}

// The folder's entries, sorted by name.
Result<std::vector<std::pair<std::string, bool>>> sortedEntries(const std::string& folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::vector<std::pair<std::string, bool>> entries;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code typeEc;
    entries.emplace_back(it->path().filename().string(), it->is_directory(typeEc));
  }
  if (ec) return Unexpected(Error::fromCode(ec, "readdir", folder));
  std::sort(entries.begin(), entries.end());
  return entries;
}

}  // namespace

const Error errGameStillRunning = migrateError(codeBusy, Error::make("the game is still running"));

bool legacyLayout(const std::string& folder) {
  restoreProbe(folder, probeFile);
  return files::lstat(files::join(folder, legacyUpdaterExe)).has_value() &&
         files::lstat(files::joinManifestPath(folder, legacySettings)).has_value();
}

bool legacyLauncherFile(std::string_view name) {
  std::string n = slashed(name);
  return equalFold(n, legacyLauncherExe) || equalFold(n, legacyUpdaterExe);
}

bool ownLauncherFile(std::string_view name) {
  std::string n = toLower(name);
  return n.starts_with("lumolauncher") || n.starts_with("unins0") || n.ends_with("-debug.log") ||
         n == ".quelta-dev" || n.starts_with(".migrate-");
}

Result<std::vector<std::string>> legacyGameEntries(const std::string& folder, const manifest::Manifest& m) {
  std::set<std::string> folders = {"reslauncher", "screenshots", "screenshot", "dump"};
  for (const auto& e : m.Files) {
    std::string path = slashed(e.Path);
    folders.insert(toLower(path.substr(0, path.find('/'))));
  }
  auto entries = sortedEntries(folder);
  if (!entries) return Unexpected(entries.error());
  std::vector<std::string> names;
  std::string held;
  for (const auto& [name, isDir] : *entries) {
    if (isDir && !folders.contains(toLower(name))) continue;
    if (legacyLauncherFile(name) || ownLauncherFile(name)) continue;
    if (equalFold(name, "reslauncher"))
      held = name;
    else
      names.push_back(name);
  }
  if (!held.empty()) names.push_back(held);
  return names;
}

bool processRunning(std::string_view name, const std::string& folder) {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return false;
  std::error_code ec;
  std::string real = std::filesystem::weakly_canonical(folder, ec).string();
  if (ec) real = folder;
  bool found = false;
  while (dirent* e = ::readdir(proc)) {
    std::string_view pid = e->d_name;
    if (pid.empty() || !std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    std::string dir = "/proc/" + std::string(pid);
    if (runningAs(dir, name) && ownProcessFrom(dir, real)) {
      found = true;
      break;
    }
  }
  ::closedir(proc);
  return found;
}

Result<std::string> legacyFolder(const App& a) {
  if (!a.LegacyFolder.empty()) return a.LegacyFolder;
  auto exe = selfupdate::launcherExe();
  if (!exe) return Unexpected(exe.error());
  return files::parentDir(*exe);
}

std::optional<manifest::Manifest> App::localManifest() const {
  auto cache = manifestCacheOf();
  if (!cache) return std::nullopt;
  auto [etag, body] = cache->load();
  if (body.empty()) return std::nullopt;
  auto m = manifest::ParseValid(body);
  if (!m) return std::nullopt;
  return std::move(*m);
}

Result<bool> MigrateLegacy(App& a, const Context& ctx) {
  auto folder = legacyFolder(a);
  if (!folder) return Unexpected(folder.error());
  if (cleanPath(a.Config.GameDir) == cleanPath(*folder)) return false;
  if (!legacyLayout(*folder)) return false;
  auto handedOver = migrateLegacy(a, ctx, *folder);
  if (handedOver && *handedOver) reportMigration(a, "handover", "");
  if (!handedOver) reportMigration(a, "skipped", reasonCode(handedOver.error()));
  return handedOver;
}

Result<bool> migrateLegacy(App& a, const Context& ctx, const std::string& folder, const MigrateOptions& options) {
  if (processRunning(a.GameProcess, folder)) return Unexpected(errGameStillRunning);
  if (Error err = ensureWritable(a, folder)) return Unexpected(err);
  auto m = a.fetchManifest(ctx);
  if (!m) return Unexpected(migrateError(codeManifest, m.error()));
  auto names = legacyGameEntries(folder, *m);
  if (!names) return Unexpected(migrateError(codeList, names.error()));
  const std::string& target = a.Config.GameDir;
  if (Error err = checkMoveSpace(target, bytesToCopy(folder, target, *names)))
    return Unexpected(migrateError(codeMove, err));

  std::optional<files::TempFile> setup;
  if (options.install) {
    auto downloaded = downloadSetup(a, ctx, folder);
    if (!downloaded) return Unexpected(migrateError(codeSetupDownload, downloaded.error()));
    setup = std::move(*downloaded);
  }
  {
    auto lock = FolderLock::take(target);
    if (!lock) return Unexpected(migrateError(codeMove, lock.error()));
    if (Error err = moveInto(folder, target, *names, {.ctx = ctx, .observer = options.observer}))
      return Unexpected(migrateError(codeMove, err));
  }
  // A launcher started on a folder that still looks old would migrate it again, and again.
  if (legacyLayout(folder))
    return Unexpected(migrateError(codeMove, errorf("{} still holds {} and {}", folder, legacyUpdaterExe, legacySettings)));
  if (!setup) return false;

  auto installed = installSetup(*setup, folder);
  if (!installed) return Unexpected(migrateError(codeSetupRun, installed.error()));
  platform::Command start{.program = *installed, .workDir = folder};
  // The game folder may have been named for this run only (lumo-cli's --game-dir): the new
  // launcher works on the folder the install was moved into.
  start.env.set("QUELTA_GAME_DIR", target);
  if (Error err = platform::startDetached(start)) return Unexpected(migrateError(codeStart, err));
  return true;
}

void finishLegacyMigration(App& a, const Context& ctx, const Progress& progress) {
  auto folder = legacyFolder(a);
  if (!folder) return;
  auto exe = selfupdate::launcherExe();
  finishLegacyMigration(a, ctx, progress, *folder, exe ? files::baseName(*exe) : std::string());
}

void finishLegacyMigration(App& a, const Context& ctx, const Progress& progress, const std::string& folder,
                           std::string_view runningAs) {
  std::string updater = files::join(folder, legacyUpdaterExe);
  if (!files::lstat(updater) || legacyLayout(folder) || equalFold(runningAs, legacyLauncherExe)) return;
  if (cleanPath(a.Config.GameDir) == cleanPath(folder)) return;
  report(progress, message(sentences::RemovingOldLauncher));
  if (auto cleaned = cleanLocked(a, ctx); !cleaned) {
    reportMigration(a, "failed", "clean");
    return;
  }
  std::string launcher = files::join(folder, legacyLauncherExe);
  removeLegacyShortcuts(launcher);
  for (int attempt = 1; attempt <= launcherDeleteAttempts; ++attempt) {
    Error err = files::remove(launcher);
    if (!err || isNotExist(err)) break;
    if (attempt == launcherDeleteAttempts || sleep(ctx, launcherDeletePause)) break;
  }
  ignoreError(files::remove(files::join(folder, oldLauncherBackup)), "a stale backup of the old launcher does no harm");
  if (Error err = files::remove(updater)) {
    reportMigration(a, "failed", "cleanup");
    return;
  }
  reportMigration(a, "done", "");
}

}  // namespace quelta::app
