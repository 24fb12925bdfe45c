/*
 * Takes the launcher lock and records in heldDir the folder it was taken in. heldDir is set only
 * after flock succeeds, and heldLockDir() reads it under the same mutex, so a non-empty answer
 * means the lock is held. Acquire() adds the restart hand-over by repeating acquire().
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "core/files.hpp"
#include "instance/held_lock.hpp"
#include "instance/instance.hpp"
#include "platform/platform.hpp"

namespace quelta::instance {

using namespace std::chrono_literals;

const std::string_view instanceName = "LumoQueltaLauncher";
const Error ErrAnotherLauncher = Error::make("another launcher is running");

namespace {

constexpr const char* restartVariable = "QUELTA_LAUNCHER_RESTART";
constexpr auto handOverWait = 15s;
constexpr auto handOverPoll = 200ms;

std::mutex heldMu;
std::string heldDir;  // the runtime folder of the lock this process holds; empty until then

}  // namespace

std::string heldLockDir() {
  std::lock_guard lock(heldMu);
  return heldDir;
}

Error acquire() {
  std::lock_guard lock(heldMu);
  // A second open would create a separate open file description, whose flock conflicts with the
  // first even inside one process, and this launcher would then be told that another one runs.
  if (!heldDir.empty()) return {};
  auto dir = platform::runtimeDir();
  if (!dir) return dir.error();
  std::string path = files::join(*dir, std::string(instanceName) + ".lock");
  files::Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return Error::system(errno, "open", path);
  // LOCK_NB makes a taken lock fail at once with EWOULDBLOCK, so the waiting is left to Acquire().
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return ErrAnotherLauncher;
    return Error::system(errno, "lock", path);
  }
  // Kept open, and so locked, until the process ends.
  fd.release();
  heldDir = *dir;
  return {};
}

Error Acquire() {
  const char* mark = std::getenv(restartVariable);
  if (mark == nullptr || *mark == '\0') return acquire();
  // Safe here: no other thread exists yet to read the environment.
  ::unsetenv(restartVariable);
  auto deadline = std::chrono::steady_clock::now() + handOverWait;
  while (true) {
    Error result = acquire();
    // The clock is read after the attempt, so an attempt begun at 14.9 s is still followed by one
    // at about 15.1 s.
    if (!is(result, ErrAnotherLauncher) || std::chrono::steady_clock::now() > deadline) return result;
    std::this_thread::sleep_for(handOverPoll);
  }
}

std::string MarkRestart() { return std::string(restartVariable) + "=" + std::to_string(::getpid()); }

}  // namespace quelta::instance
