#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "app/app.hpp"
#include "core/files.hpp"

namespace quelta::app {

const Error ErrFolderBusy = Error::make("another launcher is working on the game folder", Category::Busy);

Result<FolderLock> FolderLock::take(const std::string& gameDir) {
  std::string dir = files::join(gameDir, "reslauncher");
  if (Error err = files::mkdirAll(dir, 0755)) return Unexpected(err);
  std::string path = files::join(dir, ".lock");
  // Close-on-exec: a game client started later must not keep the folder locked.
  files::Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (!fd) return Unexpected(Error::system(errno, "open", path));
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      return Unexpected(Error::ofType(ErrFolderBusy, fmt::format("{} {}", ErrFolderBusy.text(), gameDir), {}));
    }
    return Unexpected(Error::system(errno, "lock", path));
  }
  return FolderLock(std::move(fd));
}

}  // namespace quelta::app
