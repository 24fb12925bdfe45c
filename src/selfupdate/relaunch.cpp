/*
 * Works out which file a self-update has to replace, and starts the launcher again with the
 * arguments this process was given. The arguments are read back from the kernel, so callers need
 * not pass them along. The restart mark goes into a copy of the environment.
 */
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "core/env.hpp"
#include "core/files.hpp"
#include "platform/platform.hpp"
#include "platform/process.hpp"
#include "selfupdate/selfupdate.hpp"

namespace quelta::selfupdate {

namespace {

// This process's arguments after the program name, as the kernel keeps them.
Result<std::vector<std::string>> ownArguments() {
  auto cmdline = files::readFile("/proc/self/cmdline", 1 << 20);
  if (!cmdline) return Unexpected(cmdline.error());
  std::vector<std::string> args;
  size_t start = 0;
  while (start < cmdline->size()) {
    // Each argument ends in a NUL, so an empty one is kept as an empty string, and the final NUL
    // ends the loop without adding one more.
    size_t end = cmdline->find('\0', start);
    if (end == std::string::npos) end = cmdline->size();
    args.emplace_back(*cmdline, start, end - start);
    start = end + 1;
  }
  if (!args.empty()) args.erase(args.begin());
  return args;
}

}  // namespace

Error Relaunch(const std::string& exe, std::string_view restartMark) {
  auto args = ownArguments();
  if (!args) return args.error();
  platform::Environ env = platform::Environ::current();
  env.put(restartMark);
  return platform::startDetached({.program = exe, .args = std::move(*args), .env = std::move(env),
                                  .output = platform::Output::Inherited});
}

std::string exeToReplace(const std::string& path) {
  std::string appImage = envValue("APPIMAGE");
  std::string appDir = envValue("APPDIR");
  if (appImage.empty() || appDir.empty()) return path;
  std::string folder = std::filesystem::path(appDir).lexically_normal().string();
  while (folder.size() > 1 && folder.ends_with('/')) folder.pop_back();
  // The added slash keeps siblings out: with the folder /tmp/app, the path /tmp/app2/bin is not
  // inside.
  return path.starts_with(folder + "/") ? appImage : path;
}

Result<std::string> launcherExe() {
  auto exe = platform::executablePath();
  if (!exe) return Unexpected(exe.error());
  return exeToReplace(*exe);
}

}  // namespace quelta::selfupdate
