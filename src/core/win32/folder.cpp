// Windows has no lookups relative to an open folder and its listing gives no POSIX types:
// both go through the full path, as the rest of core does there.
#include "core/files.hpp"
#include "core/os.hpp"

namespace quelta::files {

namespace {

NameType typeOf(const Info& info) {
  if (info.isSymlink) return NameType::Link;
  if (info.isDir) return NameType::Folder;
  if (info.isRegular) return NameType::Regular;
  return NameType::Other;
}

}  // namespace

Result<Folder> Folder::open(const std::string& path) {
  Info info;
  if (os::stat(path, info) != 0) return Unexpected(Error::system(errno, "open", path));
  if (!info.isDir) return Unexpected(Error::system(ENOTDIR, "open", path));
  return Folder(path, Fd());
}

Result<Info> Folder::stat(std::string_view rel) const {
  std::string path = join(path_, rel);
  Info info;
  if (os::stat(path, info) != 0) return Unexpected(Error::system(errno, "stat", path));
  return info;
}

Error listNames(const std::string& dir, const std::function<void(std::string_view name, NameType type)>& visit) {
  std::vector<std::string> names;
  if (os::listDir(dir, names) != 0) return Error::system(errno, "open", dir);
  for (const auto& name : names) {
    Info info;
    visit(name, os::lstat(join(dir, name), info) == 0 ? typeOf(info) : NameType::Other);
  }
  return {};
}

}  // namespace quelta::files
