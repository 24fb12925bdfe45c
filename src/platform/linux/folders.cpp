#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "core/env.hpp"
#include "core/files.hpp"
#include "platform/platform.hpp"

namespace quelta::platform {

namespace {

std::string accountHome() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  while (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == ERANGE) buf.resize(buf.size() * 2);
  if (found == nullptr || found->pw_dir == nullptr) return "";
  return found->pw_dir;
}

// An XDG base directory: the variable when it holds an absolute path, else home + fallback.
std::string xdgDir(const char* variable, std::string_view fallback) {
  std::string dir = envValue(variable);
  if (!dir.empty() && dir.front() == '/') return dir;
  std::string home = homeDir();
  if (home.empty()) return "";
  return files::join(home, fallback);
}

// A folder of this user that group and others cannot write.
bool privateFolder(const struct stat& st) {
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Creates path 0700 when missing; then it must be a private folder itself, not a link to one.
Result<std::string> ownFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return Unexpected(Error::system(errno, "mkdir", path));
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return Unexpected(Error::system(errno, "lstat", path));
  if (!privateFolder(st)) return Unexpected(errorf("runtime folder {}: not a private folder of this user", path));
  return path;
}

// Once the running file was replaced or removed, the kernel names it "<path> (deleted)"; the
// path is what a restart should start. A file really named so is the running one itself.
std::string withoutDeletedMark(std::string path) {
  constexpr std::string_view mark = " (deleted)";
  if (!path.ends_with(mark)) return path;
  struct stat named {}, running {};
  bool sameFile = ::stat(path.c_str(), &named) == 0 && ::stat("/proc/self/exe", &running) == 0 &&
                  named.st_dev == running.st_dev && named.st_ino == running.st_ino;
  if (!sameFile) path.resize(path.size() - mark.size());
  return path;
}

}  // namespace

Result<std::string> executablePath() {
  std::vector<char> buf(4096);
  while (true) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return Unexpected(Error::system(errno, "readlink", "/proc/self/exe"));
    if (static_cast<size_t>(n) < buf.size()) return withoutDeletedMark(std::string(buf.data(), static_cast<size_t>(n)));
    buf.resize(buf.size() * 2);
  }
}

std::string homeDir() {
  std::string home = envValue("HOME");
  if (!home.empty()) return home;
  return accountHome();
}

std::string userConfigDir() { return xdgDir("XDG_CONFIG_HOME", ".config"); }

std::string userCacheDir() { return xdgDir("XDG_CACHE_HOME", ".cache"); }

std::string userDataDir() { return xdgDir("XDG_DATA_HOME", ".local/share"); }

std::string userDesktopDir() { return xdgDir("XDG_DESKTOP_DIR", "Desktop"); }

std::string userStateDir() { return xdgDir("XDG_STATE_HOME", ".local/state"); }

Result<std::string> runtimeDir() {
  std::string xdg = envValue("XDG_RUNTIME_DIR");
  struct stat st {};
  if (!xdg.empty() && xdg.front() == '/' && ::stat(xdg.c_str(), &st) == 0 && privateFolder(st))
    return ownFolder(files::join(xdg, "LumoQuelta"));
  return ownFolder(files::join(tempDir(), "LumoQuelta-" + std::to_string(::geteuid())));
}

std::string tempDir() {
  std::string dir = envValue("TMPDIR");
  return dir.empty() ? "/tmp" : dir;
}

}  // namespace quelta::platform
