#include <filesystem>
#include <set>
#include <string_view>

#include "app/app.hpp"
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

std::set<std::string, std::less<>> namedDigests(const manifest::Manifest& m) {
  std::set<std::string, std::less<>> digests;
  for (const auto& e : m.Files) digests.insert(toLower(e.SHA256));
  for (const auto& pack : m.Optional) {
    for (const auto& e : pack.Files) digests.insert(toLower(e.SHA256));
  }
  return digests;
}

// A partial download whose content the manifest no longer names can never be finished.
bool abandonedPartial(std::string_view name, const std::set<std::string, std::less<>>& named) {
  std::string digest = patch::partialDigest(name);
  return !digest.empty() && !named.contains(toLower(digest));
}

}  // namespace

bool moveCopyName(std::string_view name) { return name.starts_with(".migrate-") && name.ends_with(".tmp"); }

void removeLeftovers(const std::string& gameDir, const manifest::Manifest& current) {
  namespace fs = std::filesystem;
  removeStaleDownloads(gameDir, current.Archive ? partsFolderName(*current.Archive) : "");
  const auto named = namedDigests(current);
  std::error_code ec;
  fs::recursive_directory_iterator it(gameDir, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code entryEc;
    std::string rel = it->path().lexically_relative(gameDir).generic_string();
    if (protectedPath(rel)) {
      if (it->is_directory(entryEc)) it.disable_recursion_pending();
      continue;
    }
    std::string name = it->path().filename().string();
    if ((engineTemporary(name) || abandonedPartial(name, named)) && it->is_regular_file(entryEc) &&
        !it->is_symlink(entryEc)) {
      fs::remove(it->path(), entryEc);
    }
  }
}

}  // namespace quelta::app
