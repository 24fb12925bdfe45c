// The demo game: a few hundred files of deterministic pseudo-random content in the folders of
// a real game, a client program, the player's seed files, and one optional pack. Version N+1
// differs from version N in a subset of files (small edits that bsdiff turns into small
// deltas, a few rewrites that it cannot), adds some files and drops some.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace quelta::demogame {

struct Settings {
  int version = 1;
  // The program written as "Client.exe"; the demo client.
  std::string clientProgram;
  // Fewer and smaller files, for tests.
  bool small = false;
};

// One file of a version: its path in the game folder and its content.
struct File {
  std::string path;
  std::string content;
};

// Every file of the game at this version, sorted by path, without the client.
std::vector<File> gameFiles(const Settings& settings);
// The files of the optional pack "reshade".
std::vector<File> packFiles(const Settings& settings);

// Writes the game (client included) into folder, which must be absent or empty.
Error writeGame(const std::string& folder, const Settings& settings);
Error writePack(const std::string& folder, const Settings& settings);
// Writes the game as the old launcher installed it: the game beside "Launcher.exe" and
// "LUpdater.exe", with screenshots, a folder the manifest does not know ("mods") and a
// top-level text file of the player's.
Error writeLegacy(const std::string& folder, const Settings& settings);

}  // namespace quelta::demogame
