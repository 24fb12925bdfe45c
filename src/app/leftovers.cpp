#include <filesystem>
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

// Removes every entry below gameDir, outside the protected paths (whose folders are not
// entered), for which doomed(entry, path relative to gameDir) is true.
template <class Doomed>
void removeBelow(const std::string& gameDir, Doomed doomed) {
  std::error_code ec;
  fs::recursive_directory_iterator it(gameDir, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code entryEc;
    std::string rel = it->path().lexically_relative(gameDir).generic_string();
    if (protectedPath(rel)) {
      if (it->is_directory(entryEc)) it.disable_recursion_pending();
      continue;
    }
    if (doomed(*it, rel)) fs::remove(it->path(), entryEc);
  }
}

}  // namespace

bool moveCopyName(std::string_view name) { return name.starts_with(".migrate-") && name.ends_with(".tmp"); }

bool engineLeftover(std::string_view name) { return engineTemporary(name) || partialName(name); }

void removeLeftovers(const std::string& gameDir, const manifest::Manifest& current) {
  removeStaleDownloads(gameDir, current.Archive ? partsFolderName(*current.Archive) : "");
  const auto finishable = finishablePartials(current);
  removeBelow(gameDir, [&](const fs::directory_entry& entry, const std::string& rel) {
    std::string name = entry.path().filename().string();
    std::error_code ec;
    if (engineTemporary(name)) return entry.is_regular_file(ec) && !entry.is_symlink(ec);
    return partialName(name) && !finishable.contains(rel) && fileOrLink(entry);
  });
}

void removeDownloadRemains(const std::string& gameDir) {
  removeStaleDownloads(gameDir);
  removeBelow(gameDir, [](const fs::directory_entry& entry, const std::string&) {
    return partialName(entry.path().filename().string()) && fileOrLink(entry);
  });
}

}  // namespace quelta::app
