#include <filesystem>
#include <set>

#include "app/app.hpp"
#include "core/files.hpp"

namespace quelta::app {

namespace fs = std::filesystem;

namespace {

// Whether deleting the file at rel would lose something that is not the game's to replace.
bool playersOrLaunchers(const std::string& rel) { return protectedPath(rel) || manifest::seedFiles.contains(rel); }

// A plain file (not a link) sits where a folder of rel's path belongs: deletes it, unless it
// is listed or the player's.
Error clearFileInTheWay(const std::string& gameDir, const std::string& rel,
                        const std::set<std::string, std::less<>>& listed) {
  for (size_t slash = rel.find('/'); slash != std::string::npos; slash = rel.find('/', slash + 1)) {
    std::string folder = rel.substr(0, slash);
    auto info = files::lstat(files::joinManifestPath(gameDir, folder));
    if (!info) return {};  // nothing below a missing folder either
    if (!info->isRegular) continue;
    if (listed.contains(folder) || playersOrLaunchers(folder)) {
      return errorf("cannot install {}: the file {} is in the way", rel, folder);
    }
    return files::remove(files::joinManifestPath(gameDir, folder));
  }
  return {};
}

// A folder (not a link) sits where the file rel belongs: deletes the tree, unless something
// inside is listed or the player's.
Error clearFolderInTheWay(const std::string& gameDir, const std::string& rel,
                          const std::set<std::string, std::less<>>& listed) {
  std::string target = files::joinManifestPath(gameDir, rel);
  auto info = files::lstat(target);
  if (!info || !info->isDir) return {};
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(target, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::error_code typeEc;
    if (it->is_directory(typeEc) && !it->is_symlink(typeEc)) continue;
    std::string inside = it->path().lexically_relative(gameDir).generic_string();
    if (listed.contains(inside) || playersOrLaunchers(inside)) {
      return errorf("cannot install {}: the folder in its place holds {}", rel, inside);
    }
  }
  if (ec) return Error::fromCode(ec, "read", target);
  fs::remove_all(target, ec);
  if (ec) return Error::fromCode(ec, "remove", target);
  return {};
}

}  // namespace

Error makeRoom(const std::string& gameDir, const manifest::Manifest& full, const std::vector<manifest::Entry>& todo) {
  std::set<std::string, std::less<>> listed;
  for (const auto& e : full.Files) listed.insert(e.Path);
  for (const auto& e : todo) {
    if (!manifest::ValidPath(e.Path)) continue;
    if (Error err = clearFileInTheWay(gameDir, e.Path, listed)) return err;
    if (Error err = clearFolderInTheWay(gameDir, e.Path, listed)) return err;
  }
  return {};
}

}  // namespace quelta::app
