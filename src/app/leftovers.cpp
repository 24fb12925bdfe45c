#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <string_view>

#include "app/app.hpp"
#include "app/report.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "patch/install.hpp"

namespace quelta::app {

namespace {

namespace fs = std::filesystem;

// Only runs of the update engine create these, so one found at the start of a run is the
// remains of a run that never got to remove it.
bool engineTemporary(std::string_view name) {
  return ((name.starts_with(".patch-") || name.starts_with(".unpack-")) && name.ends_with(".tmp")) ||
         moveCopyName(name);
}

bool partialName(std::string_view name) { return !patch::partialDigest(name).empty(); }

// A file or a link (which is removed, never followed), not a folder.
bool fileOrLink(const fs::directory_entry& entry) {
  std::error_code ec;
  auto type = entry.symlink_status(ec).type();
  return !ec && (type == fs::file_type::regular || type == fs::file_type::symlink);
}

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

// The path of an entry the walk below dir found, relative to dir with forward slashes. The
// walk builds each path as dir followed by the names, so dropping that prefix is enough (and
// far cheaper, per file of a large game, than a lexical comparison of the two paths).
std::string relativeToWalked(const fs::path& path, const std::string& dir) {
  std::string full = path.generic_string();
  size_t prefix = dir.size();
  if (prefix < full.size() && full[prefix] == '/') ++prefix;
  return full.substr(std::min(prefix, full.size()));
}

std::string_view lastName(std::string_view rel) {
  size_t slash = rel.rfind('/');
  return slash == std::string_view::npos ? rel : rel.substr(slash + 1);
}

// Removes every file of a name only the engine gives (engineLeftover) below gameDir, outside
// the protected paths (whose folders are not entered), for which doomed(entry, path relative
// to gameDir, its name) is true. Other names are passed over without building their relative
// path: a large game's folder holds a hundred thousand of them, and none is ever removed.
template <class Doomed>
void removeBelow(const std::string& gameDir, Doomed doomed) {
  std::error_code ec;
  fs::recursive_directory_iterator it(gameDir, fs::directory_options::skip_permission_denied, ec);
  const std::string walked = fs::path(gameDir).generic_string();
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code entryEc;
    // The type the listing gave, without a look-up per file; a link to a folder is no folder.
    const bool folder = !it->is_symlink(entryEc) && it->is_directory(entryEc);
    std::string_view name = lastName(it->path().native());
    if (!folder && !engineLeftover(name)) continue;
    std::string rel = relativeToWalked(it->path(), walked);
    if (protectedPath(rel)) {
      if (folder) it.disable_recursion_pending();
      continue;
    }
    if (!folder && doomed(*it, rel, name)) fs::remove(it->path(), entryEc);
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
  removeBelow(gameDir, [&](const fs::directory_entry& entry, const std::string& rel, std::string_view name) {
    std::error_code ec;
    if (engineTemporary(name)) return entry.is_regular_file(ec) && !entry.is_symlink(ec);
    if (!partialName(name)) return false;
    if (!finishable) finishable = finishablePartials(current);
    const bool doomed = !finishable->contains(rel) && fileOrLink(entry);
    keptPartials = keptPartials || !doomed;
    return doomed;
  });
  return keptPartials;
}

void removeDownloadRemains(const std::string& gameDir) {
  removeStaleDownloads(gameDir);
  removeBelow(gameDir, [](const fs::directory_entry& entry, const std::string&, std::string_view name) {
    return partialName(name) && fileOrLink(entry);
  });
}

}  // namespace quelta::app
