#include <algorithm>
#include <filesystem>
#include <set>

#include "app/app.hpp"
#include "core/files.hpp"
#include "core/sha256.hpp"
#include "patch/stream.hpp"

namespace quelta::app {

std::vector<PackInfo> App::OptionalPacks() const {
  std::vector<PackInfo> out;
  auto current = facts();
  if (!current) return out;
  for (const auto& pack : current->Packs) {
    PackInfo info{pack.ID, pack.Name, pack.Description, pack.Size, static_cast<int64_t>(pack.Files.size()),
                  packEnabled(pack.ID)};
    if (info.Size < 1) {
      info.Size = 0;
      for (const auto& e : pack.Files) {
        if (e.Size > 0) info.Size = patch::saturatingAdd(info.Size, e.Size);
      }
    }
    out.push_back(std::move(info));
  }
  return out;
}

namespace {

int depth(const std::string& rel) { return static_cast<int>(std::count(rel.begin(), rel.end(), '/')); }

// Deletes each folder that is empty, the deepest first.
void removeEmptyFolders(const std::string& gameDir, const std::set<std::string>& folders) {
  std::vector<std::string> order(folders.begin(), folders.end());
  std::stable_sort(order.begin(), order.end(),
                   [](const std::string& a, const std::string& b) { return depth(a) > depth(b); });
  for (const auto& rel : order) {
    std::error_code ec;
    std::string path = files::joinManifestPath(gameDir, rel);
    if (std::filesystem::is_empty(path, ec) && !ec) std::filesystem::remove(path, ec);
  }
}

// Whether rel, or any folder on its way down from the game folder, is a symbolic link: what
// lies behind one may be outside the game folder, and is never deleted through it.
bool throughLink(const std::string& gameDir, const std::string& rel) {
  for (size_t end = rel.find('/');; end = rel.find('/', end + 1)) {
    auto info = files::lstat(files::joinManifestPath(gameDir, rel.substr(0, end)));
    if (info && info->isSymlink) return true;
    if (end == std::string::npos) return false;
  }
}

// Whether the file is the pack's own: its content has the entry's digest (the cache may
// vouch for it without reading). A player's own file at the same path stays.
bool packsOwn(const std::string& path, const files::Info& info, const manifest::Entry& e,
              const manifest::Cache& cache) {
  if (cache.valid(info, e)) return true;
  auto digest = manifest::HashFile(path);
  return digest && digestEqual(*digest, e.SHA256);
}

}  // namespace

int64_t App::removeDisabledPacks(const manifest::Manifest& m, manifest::Cache& cache) {
  const std::string& gameDir = Config.GameDir;
  int64_t count = 0;
  std::set<std::string> folders;
  for (const auto& pack : m.Optional) {
    if (packEnabled(pack.ID)) continue;
    for (const auto& e : pack.Files) {
      if (!manifest::ValidPath(e.Path) || protectedPath(e.Path) || keptPackFile(files::baseName(e.Path)) ||
          manifest::seedFiles.contains(e.Path))
        continue;
      std::string path = files::joinManifestPath(gameDir, e.Path);
      auto info = files::lstat(path);
      if (!info || info->isDir || throughLink(gameDir, e.Path) || !packsOwn(path, *info, e, cache)) continue;
      if (Error err = files::remove(path)) {
        note("optional pack {}: could not remove {}: {}", pack.ID, e.Path, err);
        continue;
      }
      cache.Forget(e.Path);
      for (std::string dir = e.Path; dir.find('/') != std::string::npos;) {
        dir = dir.substr(0, dir.rfind('/'));
        folders.insert(dir);
      }
      ++count;
    }
  }
  removeEmptyFolders(gameDir, folders);
  return count;
}

}  // namespace quelta::app
