// Maintenance: Clean and Uninstall (maintenance.hpp); Verify is the update run with nothing
// trusted (update.cpp).
//
//   refuse        requireInstall (here): a folder that holds no install is never emptied
//   lock          FolderLock::take (folder_lock.cpp)
//   clean         cleanLocked (here): the manifest afresh (manifest_fetch.cpp), every file it
//                 does not list but the protected, seed and top-level ones, then empty folders
//   uninstall     UninstallEntries, Uninstall (here): every top-level entry but the protected,
//                 then version 0 in the settings file
//   report        notRemoved (here): what stayed and why, of the first reason's kind
#include <filesystem>
#include <algorithm>
#include <set>
#include <tuple>

#include "app/app.hpp"
#include "app/report.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "manifest/cache.hpp"
#include "platform/platform.hpp"
#include "settings/settings.hpp"

namespace quelta::app {

namespace fs = std::filesystem;

namespace {

// Worked out once per process. An unknown path gives an empty name, which protectedPath must not
// compare, or an empty first component would match it.
const std::string& ownExecutableName() {
  static const std::string name = [] {
    auto exe = platform::executablePath();
    return exe && !exe->empty() ? files::baseName(*exe) : std::string();
  }();
  return name;
}

// ErrNotAnInstall unless the folder holds an install.
Error requireInstall(const std::string& gameDir) {
  if (holdsInstall(gameDir)) return {};
  return Error::ofType(ErrNotAnInstall,
                       fmt::format("{}: {} holds neither reslauncher/settings.ini nor {}", ErrNotAnInstall.text(),
                                   gameDir, manifest::cacheFileName),
                       {});
}

}  // namespace

const Error ErrNotAnInstall = Error::make("not a game install", Category::NotInstalled);

bool holdsInstall(const std::string& gameDir) {
  for (std::string_view marker : {std::string_view("reslauncher/settings.ini"), manifest::cacheFileName}) {
    if (files::lstat(files::joinManifestPath(gameDir, marker))) return true;
  }
  return false;
}

// Expects a path relative to the game folder. "logs/game-debug.log" gives first "logs" and last
// "game-debug.log", so debug logs are spared at any depth, while the screenshot folders and this
// program count only at the top level.
bool protectedPath(std::string_view relPath) {
  std::string rel = slashed(relPath);
  std::string first = rel.substr(0, rel.find('/'));
  // Without a slash, rfind gives npos and npos + 1 wraps to 0, so a bare name is both first and
  // last.
  std::string last = rel.substr(rel.rfind('/') + 1);
  if (first.starts_with(".dl-")) return true;
  if (equalFold(first, "screenshots") || equalFold(first, "screenshot")) return true;
  if (last == "launch-debug.sh") return true;
  if (last.ends_with("-debug.log")) return true;
  if (rel == "reslauncher/settings.ini" || rel == "reslauncher/filecache.txt") return true;
  if (rel == "reslauncher/.lock") return true;  // held by the process working on the folder
  const std::string& exe = ownExecutableName();
  return !exe.empty() && first == exe;
}

// Folders are collected parent before child and removed in reverse, so with "a/b" the inner folder
// goes first and "a" may then be empty too. The root is not in the list and stays, as do links to
// folders.
void pruneEmptyDirs(const std::string& root) {
  std::vector<fs::path> folders;
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code typeEc;
    if (it->is_directory(typeEc) && !it->is_symlink(typeEc)) folders.push_back(it->path());
  }
  for (auto f = folders.rbegin(); f != folders.rend(); ++f) {
    std::error_code e;
    if (fs::is_empty(*f, e) && !e) fs::remove(*f, e);
  }
}

Result<CleanResult> Clean(App& a, const Context& ctx, bool dryRun) {
  // A folder set one level too high would otherwise lose every file of every subfolder.
  if (Error err = requireInstall(a.Config.GameDir)) return Unexpected(err);
  auto lock = FolderLock::take(a.Config.GameDir);
  if (!lock) return Unexpected(lock.error());
  return cleanLocked(a, ctx, dryRun);
}

Result<CleanResult> cleanLocked(App& a, const Context& ctx, bool dryRun) {
  auto m = a.fetchManifest(ctx);
  if (!m) return Unexpected(m.error());
  std::set<std::string> keep;
  for (const auto& pack : m->Optional) {
    for (const auto& e : pack.Files) keep.insert(e.Path);
  }
  for (const auto& e : m->Files) keep.insert(slashed(e.Path));

  const std::string& gameDir = a.Config.GameDir;
  std::vector<std::tuple<std::string, std::string, int64_t>> doomed;
  std::error_code ec;
  fs::recursive_directory_iterator it(gameDir, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code entryEc;
    if (it->is_directory(entryEc) || entryEc) continue;
    // Lexical, so that a link is judged by its own path, not by where it points.
    std::string rel = slashed(it->path().lexically_relative(gameDir).generic_string());
    if (rel.empty()) continue;
    // Files at the top are the player's own, but for the engine's leftovers.
    bool top = rel.find('/') == std::string::npos;
    if (keep.contains(rel) || protectedPath(rel) || manifest::seedFiles.contains(rel) ||
        (top && !engineLeftover(rel)))
      continue;
    // A link frees its own size, not its target's.
    auto info = files::lstat(it->path().string());
    doomed.emplace_back(it->path().string(), rel, info ? info->size : 0);
  }

  std::sort(doomed.begin(), doomed.end(), [](const auto& x, const auto& y) { return std::get<1>(x) < std::get<1>(y); });
  CleanResult result;
  for (const auto& [path, rel, size] : doomed) {
    if (dryRun) {
      result.files.emplace_back(rel, size);
      continue;
    }
    std::error_code removeEc;
    bool removed = fs::remove(path, removeEc);
    if (removeEc) result.failed.push_back({rel, Error::fromCode(removeEc, rel, "")});
    if (!removed) continue;
    ++result.removed;
    result.freed += size;
    result.files.emplace_back(rel, size);
  }
  if (dryRun) return result;
  pruneEmptyDirs(gameDir);
  return result;
}

Result<std::vector<std::string>> UninstallEntries(const App& a) {
  const std::string& gameDir = a.Config.GameDir;
  std::error_code ec;
  fs::directory_iterator it(gameDir, ec);
  if (ec) return Unexpected(Error::fromCode(ec, "open", gameDir));
  std::vector<std::string> names;
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!protectedPath(name)) names.push_back(std::move(name));
  }
  if (ec) return Unexpected(Error::fromCode(ec, "readdir", gameDir));
  if (Error err = requireInstall(gameDir)) return Unexpected(err);
  std::sort(names.begin(), names.end());
  return names;
}

Result<UninstallResult> Uninstall(App& a) {
  const std::string& gameDir = a.Config.GameDir;
  auto entries = UninstallEntries(a);
  if (!entries) return Unexpected(entries.error());
  auto lock = FolderLock::take(gameDir);
  if (!lock) return Unexpected(lock.error());

  UninstallResult result;
  for (const auto& name : *entries) {
    std::error_code removeEc;
    fs::remove_all(fs::path(gameDir) / name, removeEc);
    if (removeEc) {
      result.failed.push_back({name, Error::fromCode(removeEc, name, "")});
    } else {
      ++result.removed;
    }
  }
  settings::File file = settings::Load(gameDir).file;
  file.SetInt("CVERSION", 0);
  ignoreError(file.Save(gameDir), "uninstall: reset the recorded version (the files are gone either way)");
  return result;
}

Error notRemoved(std::string_view what, const std::vector<Undeleted>& failed) {
  if (failed.empty()) return {};
  constexpr size_t named = 3;
  std::vector<std::string> reasons;
  for (size_t i = 0; i < failed.size() && i < named; ++i) reasons.push_back(failed[i].why.text());
  std::string text = fmt::format("could not remove {}: {}", what, fmt::join(reasons, "; "));
  if (failed.size() > named) text += fmt::format("; and {} more", failed.size() - named);
  return Error::wrapping(std::move(text), failed.front().why);
}

}  // namespace quelta::app
