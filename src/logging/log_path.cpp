/*
 * Chooses a log file's place by trying to open it in each candidate folder, in order of
 * preference.
 */
#include <fcntl.h>

#include <cstdlib>

#include "config/config.hpp"
#include "logging/logging.hpp"
#include "platform/platform.hpp"

namespace quelta::logging {

std::vector<std::string> logFolders() {
  std::vector<std::string> folders{config::ExeDir()};
  if (const char* local = std::getenv("LOCALAPPDATA"); local != nullptr && *local != '\0') {
    folders.push_back(files::join(local, "LumoQuelta"));
  }
  folders.push_back(platform::tempDir());
  return folders;
}

std::string logPathIn(const std::vector<std::string>& folders, std::string_view name) {
  for (const auto& folder : folders) {
    if (folder.empty()) continue;
    ignoreError(files::mkdirAll(folder, 0755), "the open below tells whether the folder is usable");
    std::string path = files::join(folder, name);
    // A real open is the test; without O_TRUNC it leaves an existing log's content alone. The
    // descriptor is dropped again, and the caller opens the returned path itself.
    files::Fd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (fd) return path;
  }
  // A bare name resolves against the current directory.
  return std::string(name);
}

std::string logPath(std::string_view name) { return logPathIn(logFolders(), name); }

}  // namespace quelta::logging
