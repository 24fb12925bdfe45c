#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "core/files.hpp"
#include "platform/platform.hpp"

namespace quelta::platform {

namespace {

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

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
  std::string dir = env(variable);
  if (!dir.empty() && dir.front() == '/') return dir;
  std::string home = homeDir();
  if (home.empty()) return "";
  return files::join(home, fallback);
}

}  // namespace

Result<std::string> executablePath() {
  std::vector<char> buf(4096);
  while (true) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return Unexpected(Error::system(errno, "readlink", "/proc/self/exe"));
    if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<size_t>(n));
    buf.resize(buf.size() * 2);
  }
}

std::string homeDir() {
  std::string home = env("HOME");
  if (!home.empty()) return home;
  return accountHome();
}

std::string userConfigDir() { return xdgDir("XDG_CONFIG_HOME", ".config"); }

std::string userCacheDir() { return xdgDir("XDG_CACHE_HOME", ".cache"); }

std::string tempDir() {
  std::string dir = env("TMPDIR");
  return dir.empty() ? "/tmp" : dir;
}

}  // namespace quelta::platform
