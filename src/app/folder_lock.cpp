#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "app/app.hpp"
#include "core/files.hpp"

namespace quelta::app {

const Error ErrFolderBusy = Error::make("another launcher is working on the game folder", Category::Busy);

namespace {

constexpr int busyRetries = 10;
constexpr std::chrono::milliseconds busyRetryPause{5};

}  // namespace

Result<FolderLock> FolderLock::take(const std::string& gameDir) {
  std::string dir = files::join(gameDir, "reslauncher");
  if (Error err = files::mkdirAll(dir, 0755)) return Unexpected(err);
  std::string path = files::join(dir, ".lock");
  // Close-on-exec: a game client started later must not keep the folder locked.
  files::Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (!fd) return Unexpected(Error::system(errno, "open", path));
  // A pre-load run looks whether the folder is held with a shared lock that it drops at once
  // (stage::folderBusy): met for a moment, it is asked again before the folder counts as busy.
  int rc = ::flock(fd.get(), LOCK_EX | LOCK_NB);
  for (int retry = 0; rc != 0 && errno == EWOULDBLOCK && retry < busyRetries; ++retry) {
    std::this_thread::sleep_for(busyRetryPause);
    rc = ::flock(fd.get(), LOCK_EX | LOCK_NB);
  }
  if (rc != 0) {
    if (errno == EWOULDBLOCK) {
      return Unexpected(Error::ofType(ErrFolderBusy, fmt::format("{} {}", ErrFolderBusy.text(), gameDir), {}));
    }
    return Unexpected(Error::system(errno, "lock", path));
  }
  return FolderLock(std::move(fd));
}

}  // namespace quelta::app
