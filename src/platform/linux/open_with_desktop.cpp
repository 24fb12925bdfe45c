/*
 * Hands an address to the desktop's xdg-open, which findProgram looks up in PATH, and discards
 * that program's output.
 */
#include <unistd.h>

#include <cstdlib>

#include "core/files.hpp"
#include "core/text.hpp"
#include "platform/process.hpp"

namespace quelta::platform {

std::string findProgram(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr || name.empty() || name.find('/') != std::string_view::npos) return "";
  for (std::string_view folder : split(path, ':')) {
    // Empty and relative entries depend on the current directory and are skipped: with PATH
    // ":bin:/usr/bin" only /usr/bin is searched.
    if (folder.empty() || folder.front() != '/') continue;
    std::string candidate = files::join(folder, name);
    auto info = files::stat(candidate);
    if (info && info->isRegular && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

Error openWithDesktop(const std::string& address) {
  std::string opener = findProgram("xdg-open");
  if (opener.empty()) return Error::make("open address: xdg-open not found in PATH");
  return startDetached({.program = opener, .args = {address}, .output = Output::Nowhere});
}

}  // namespace quelta::platform
