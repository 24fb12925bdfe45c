#include <filesystem>
#include <string_view>

#include "app/app.hpp"
#include "core/text.hpp"

namespace quelta::app {

namespace {

// Only runs of the update engine create these, so one found at the start of a run is the
// remains of a run that never got to remove it.
bool engineTemporary(std::string_view name) {
  return (name.starts_with(".patch-") || name.starts_with(".unpack-") || name.starts_with(".migrate-")) &&
         name.ends_with(".tmp");
}

}  // namespace

void removeLeftovers(const std::string& gameDir) {
  namespace fs = std::filesystem;
  removeStaleDownloads(gameDir);
  std::error_code ec;
  fs::recursive_directory_iterator it(gameDir, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code entryEc;
    std::string rel = it->path().lexically_relative(gameDir).generic_string();
    if (protectedPath(rel)) {
      if (it->is_directory(entryEc)) it.disable_recursion_pending();
      continue;
    }
    if (engineTemporary(it->path().filename().string()) && it->is_regular_file(entryEc) &&
        !it->is_symlink(entryEc)) {
      fs::remove(it->path(), entryEc);
    }
  }
}

}  // namespace quelta::app
