/*
 * Finds, reads and replaces a file whose spelling on disk may differ in letter case from the one
 * asked for. The functions share no state: passing the resolved path to both the read and the
 * replacement keeps the edit on the file already there, instead of making a second one under
 * another spelling.
 */
#include "core/game_file.hpp"

#include <set>
#include <vector>

#include "core/files.hpp"
#include "core/os.hpp"
#include "core/text.hpp"

namespace quelta::files {

namespace {

std::optional<std::string> entryIgnoringCase(const std::string& dir, std::string_view name) {
  std::vector<std::string> names;
  if (os::listDir(dir, names) != 0) return std::nullopt;
  // The set makes the pick independent of listing order: "Options.txt" wins over "options.txt", as
  // 'O' sorts before 'o'.
  std::set<std::string> matches;
  for (std::string& entry : names) {
    if (equalFold(entry, name)) matches.insert(std::move(entry));
  }
  if (matches.empty()) return std::nullopt;
  return *matches.begin();
}

}  // namespace

std::string pathIgnoringCase(std::string_view dir, std::string_view rel) {
  std::string path(dir);
  for (std::string_view part : split(rel, '/')) {
    std::string exact = join(path, part);
    if (exists(exact)) {
      path = std::move(exact);
      continue;
    }
    // The search uses the path resolved so far, so a folder's corrected spelling carries over to
    // the parts below it.
    auto found = entryIgnoringCase(path, part);
    path = found ? join(path, *found) : std::move(exact);
  }
  return path;
}

Result<std::optional<std::string>> readWholeFile(const std::string& path, int64_t max) {
  auto info = stat(path);
  if (!info) {
    if (isNotExist(info.error())) return std::optional<std::string>();
    return Unexpected(info.error());
  }
  if (info->size > max)
    return Unexpected(errorf("{} is larger than {} bytes ({} bytes)", path, max, info->size));
  auto data = readFile(path, max);
  // The file can vanish after the size check; that still counts as absent.
  if (!data) {
    if (isNotExist(data.error())) return std::optional<std::string>();
    if (data.error().kind() == ErrorKind::None)
      return Unexpected(wrapf(data.error(), "read {}", path));
    return Unexpected(data.error());
  }
  return std::optional<std::string>(std::move(*data));
}

Error replaceGameFile(const std::string& path, std::string_view data) {
  return writeAtomic(path, data, baseName(path) + ".tmp*", Sync::Now, 0644, Perms::KeepOld);
}

}  // namespace quelta::files
