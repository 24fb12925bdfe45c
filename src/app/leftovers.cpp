#include <algorithm>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "app/app.hpp"
#include "app/report.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "patch/install.hpp"

namespace quelta::app {

namespace {

// Only runs of the update engine create these, so one found at the start of a run is the
// remains of a run that never got to remove it.
bool engineTemporary(std::string_view name) {
  return ((name.starts_with(".patch-") || name.starts_with(".unpack-")) && name.ends_with(".tmp")) ||
         moveCopyName(name);
}

bool partialName(std::string_view name) { return !patch::partialDigest(name).empty(); }

// A file or a link (which is removed, never followed), not a folder.
bool fileOrLink(files::NameType type) { return type == files::NameType::Regular || type == files::NameType::Link; }

// The partial download of the entry's content, as a path relative to the game folder with
// forward slashes.
std::string partialOf(const manifest::Entry& e) {
  std::string rel = slashed(e.Path);
  std::string name = files::baseName(patch::partialPath(rel, e.SHA256));
  size_t slash = rel.rfind('/');
  return slash == std::string::npos ? name : rel.substr(0, slash + 1) + name;
}

// The partial downloads that the manifest (packs included) can still finish: one per entry,
// beside the entry's own path.
std::set<std::string, std::less<>> finishablePartials(const manifest::Manifest& m) {
  std::set<std::string, std::less<>> partials;
  for (const auto& e : m.Files) partials.insert(partialOf(e));
  for (const auto& pack : m.Optional) {
    for (const auto& e : pack.Files) partials.insert(partialOf(e));
  }
  return partials;
}

// Removes every file of a name only the engine gives (engineLeftover) below gameDir, outside
// the protected paths (whose folders are not entered), for which doomed(its type, its path
// relative to gameDir with forward slashes, its name) is true. The folders are listed name by
// name: a large game holds a hundred thousand files, none of which is ever removed, so other
// names cost neither a path nor a lookup. Links to folders are not followed; a folder that
// cannot be listed is passed over.
template <class Doomed>
void removeBelow(const std::string& gameDir, Doomed doomed) {
  std::vector<std::string> folders{""};  // relative to gameDir; "" is gameDir itself
  while (!folders.empty()) {
    const std::string folder = std::move(folders.back());
    folders.pop_back();
    const std::string dir = folder.empty() ? gameDir : files::join(gameDir, folder);
    ignoreError(files::listNames(dir, [&](std::string_view name, files::NameType type) {
      const bool isFolder = type == files::NameType::Folder;
      if (!isFolder && !engineLeftover(name)) return;
      std::string rel = folder.empty() ? std::string(name) : folder + "/" + std::string(name);
      if (protectedPath(rel)) return;
      if (isFolder) {
        folders.push_back(std::move(rel));
      } else if (doomed(type, rel, name)) {
        ignoreError(files::remove(files::join(dir, name)), "a leftover that stays is looked at again by the next run");
      }
    }), "a folder that cannot be listed keeps what it holds");
  }
}

}  // namespace

bool moveCopyName(std::string_view name) { return name.starts_with(".migrate-") && name.ends_with(".tmp"); }

bool engineLeftover(std::string_view name) { return engineTemporary(name) || partialName(name); }

bool removeLeftovers(const std::string& gameDir, const manifest::Manifest& current) {
  removeStaleDownloads(gameDir, current.Archive ? partsFolderName(*current.Archive) : "");
  // Listed only once a partial download turns up: most runs find none.
  std::optional<std::set<std::string, std::less<>>> finishable;
  bool keptPartials = false;
  removeBelow(gameDir, [&](files::NameType type, const std::string& rel, std::string_view name) {
    if (engineTemporary(name)) return type == files::NameType::Regular;
    if (!partialName(name)) return false;
    if (!finishable) finishable = finishablePartials(current);
    const bool doomed = !finishable->contains(rel) && fileOrLink(type);
    keptPartials = keptPartials || !doomed;
    return doomed;
  });
  return keptPartials;
}

void removeDownloadRemains(const std::string& gameDir) {
  removeStaleDownloads(gameDir);
  removeBelow(gameDir, [](files::NameType type, const std::string&, std::string_view name) {
    return partialName(name) && fileOrLink(type);
  });
}

}  // namespace quelta::app
