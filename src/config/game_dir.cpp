/*
 * Works out which folder holds the game. GameDirFor takes a chosen folder first, then the
 * QUELTA_GAME_DIR variable, then a default for the platform; ResolveGameDirFor also creates the
 * result. DefaultGameDirFor gathers the facts about this machine and passes them to
 * defaultGameDir, which probes for an existing install on Windows alone.
 */
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "config/config.hpp"
#include "core/env.hpp"
#include "core/files.hpp"
#include "platform/platform.hpp"

namespace quelta::config {

namespace {

// Doubles the buffer (4096, then 8192) while getcwd reports ERANGE, a path too long for it;
// another failure gives an empty string.
std::string workingDir() {
  std::vector<char> buf(4096);
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) return "";
    buf.resize(buf.size() * 2);
  }
  return buf.data();
}

std::string windowsGameDir(const std::string& exeDir, const std::string& home, const std::string& suffix,
                           const InstallProbe& probe) {
  // With exeDir "C:/Quelta" and suffix "-beta" the candidates are "C:/Quelta/Game-beta", then
  // "C:/Quelta-beta", then the Documents folder when home is known. The first is also the answer
  // when no probe succeeds.
  std::string first = files::join(exeDir, "Game" + suffix);
  if (probe(first)) return first;
  // For production this is the launcher's own folder; otherwise a sibling named after it.
  if (std::string beside = exeDir + suffix; probe(beside)) return beside;
  if (!home.empty()) {
    std::string documents = files::join(files::join(home, "Documents"), "Lumo Quelta" + suffix);
    if (probe(documents)) return documents;
  }
  return first;
}

}  // namespace

std::string ExeDir() {
  if (auto exe = platform::executablePath()) return files::parentDir(*exe);
  if (std::string cwd = workingDir(); !cwd.empty()) return cwd;
  return ".";
}

bool hasGameInstall(const std::string& folder) {
  // An empty folder would turn into the relative path reslauncher/settings.ini and test the
  // working directory.
  if (folder.empty()) return false;
  return files::stat(files::join(files::join(folder, "reslauncher"), "settings.ini")).has_value();
}

std::string defaultGameDir(std::string_view system, const std::string& exeDir, const std::string& home,
                           const std::string& suffix, const InstallProbe& probe) {
  if (system == "windows") return windowsGameDir(exeDir, home, suffix, probe);
  std::string name = "Lumo Quelta" + suffix;
  // Without a home folder the name stays relative, so it resolves against the working directory.
  if (home.empty()) return name;
  if (system == "darwin") return files::join(files::join(files::join(home, "Library"), "Application Support"), name);
  return files::join(files::join(home, "Games"), name);
}

std::string DefaultGameDirFor(const Environment& environment) {
  return defaultGameDir(platform::systemName(), ExeDir(), platform::homeDir(), environment.folderSuffix(),
                        hasGameInstall);
}

std::string GameDirFor(const Environment& environment, const std::string& chosen) {
  if (!chosen.empty()) return chosen;
  std::string override = envValue("QUELTA_GAME_DIR");
  return !override.empty() ? override : DefaultGameDirFor(environment);
}

std::string ResolveGameDirFor(const Environment& environment, const std::string& chosen) {
  std::string dir = GameDirFor(environment, chosen);
  ignoreError(files::mkdirAll(dir, 0755), "a folder that cannot be made fails at its first use, with the path");
  return dir;
}

}  // namespace quelta::config
