// Looking up files relative to an open folder, and listing a folder with the types its
// entries have, through the POSIX calls that avoid a full path and a lookup per file.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "core/files.hpp"
#include "core/linux/stat_info.hpp"

namespace quelta::files {

namespace {

NameType typeOfMode(mode_t mode) {
  if (S_ISDIR(mode)) return NameType::Folder;
  if (S_ISREG(mode)) return NameType::Regular;
  if (S_ISLNK(mode)) return NameType::Link;
  return NameType::Other;
}

std::optional<NameType> typeOfListed(unsigned char type) {
  switch (type) {
    case DT_DIR: return NameType::Folder;
    case DT_REG: return NameType::Regular;
    case DT_LNK: return NameType::Link;
    case DT_UNKNOWN: return std::nullopt;
    default: return NameType::Other;
  }
}

}  // namespace

Result<Folder> Folder::open(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return Unexpected(Error::system(errno, "open", path));
  return Folder(path, std::move(fd));
}

Result<Info> Folder::stat(std::string_view rel) const {
  struct stat st {};
  // The relative path needs its terminating zero: a short one fits on the stack.
  char small[256];
  std::string large;
  const char* name = small;
  if (rel.size() < sizeof small) {
    rel.copy(small, rel.size());
    small[rel.size()] = '\0';
  } else {
    large.assign(rel);
    name = large.c_str();
  }
  if (::fstatat(fd_.get(), name, &st, 0) != 0) return Unexpected(Error::system(errno, "stat", join(path_, rel)));
  return os::fromStat(st);
}

Error listNames(const std::string& dir, const std::function<void(std::string_view name, NameType type)>& visit) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Error::system(errno, "open", dir);
  DIR* listing = ::fdopendir(fd);
  if (!listing) {
    int err = errno;
    ::close(fd);
    return Error::system(err, "opendir", dir);
  }
  errno = 0;
  while (const struct dirent* entry = ::readdir(listing)) {
    std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    std::optional<NameType> type = typeOfListed(entry->d_type);
    if (!type) {
      struct stat st {};
      type = ::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 ? typeOfMode(st.st_mode) : NameType::Other;
    }
    visit(name, *type);
    errno = 0;
  }
  int err = errno;
  ::closedir(listing);
  if (err != 0) return Error::system(err, "readdir", dir);
  return {};
}

}  // namespace quelta::files
