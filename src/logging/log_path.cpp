/*
 * Chooses where a log file goes: logFolders lists the candidates in order of preference, and
 * logPathIn tries each by actually opening the file there.
 */
#include <cstdlib>

#include "config/config.hpp"
#include "core/files.hpp"
#include "logging/log_file.hpp"
#include "logging/logging.hpp"
#include "platform/platform.hpp"

namespace quelta::logging {

std::vector<LogFolder> logFolders() {
  std::vector<LogFolder> folders{config::ExeDir()};
  if (std::string state = platform::userStateDir(); !state.empty())
    folders.emplace_back(files::join(state, "LumoQuelta"), true);
  return folders;
}

std::string logPathIn(const std::vector<LogFolder>& folders, std::string_view name) {
  for (const auto& folder : folders) {
    if (folder.path.empty() || !detail::prepareFolder(folder.path.c_str(), folder.isPrivate)) continue;
    std::string path = files::join(folder.path, name);
    // Only a probe: the descriptor closes with this pass, and the caller opens the returned path
    // itself.
    files::Fd fd(detail::openLogFile(path.c_str(), false));
    if (fd) return path;
  }
  return std::string(name);
}

std::string logPath(std::string_view name) { return logPathIn(logFolders(), name); }

}  // namespace quelta::logging
