// Which game service the launcher talks to, its endpoints, and where the game lives.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace quelta::config {

// One of "production", "staging" and "dev" (case-sensitive); anything else is not valid.
struct Environment {
  std::string name;

  Environment() = default;
  Environment(std::string n) : name(std::move(n)) {}
  Environment(std::string_view n) : name(n) {}
  Environment(const char* n) : name(n) {}

  bool Valid() const;
  // The value itself when valid, otherwise "production".
  Environment Normalize() const;
  // Appended to the game folder's name: "", " (Test)" or " (Dev)"; "" for invalid values.
  std::string folderSuffix() const;

  const std::string& str() const { return name; }
  friend bool operator==(const Environment&, const Environment&) = default;
};

inline const Environment Production{"production"};
inline const Environment Staging{"staging"};
inline const Environment Dev{"dev"};

// The selected service's endpoints and launch settings, and the game folder.
struct Config {
  std::string GameDir;
  std::string ManifestURL;
  std::string NewsURL;
  std::string AuthURL;
  std::string SelfUpdateBase;
  std::string GameServer;
  int GamePort = 0;  // 0 or less: the client gets no port argument
  std::string ClientConfigURL;
  std::string StoreURL;
  std::string StatusURL;
  std::string BeatURL;  // empty: no heartbeat
  std::string EventURL;
  std::string ClientExe;  // empty means "Client.exe"
  bool PlainLaunch = false;
  std::string WebBase;
  bool TestServerOpen = false;

  friend bool operator==(const Config&, const Config&) = default;
};

// The built-in record of the (normalised) environment with the QUELTA_* overrides applied;
// GameDir stays empty.
Config For(const Environment& environment);

// Stores the variable's value in field when it is a decimal integer greater than 0.
void overrideInt(int& field, const char* variable);

// The folder of the running launcher executable; the working folder, or ".", when unknown.
std::string ExeDir();

using InstallProbe = std::function<bool(const std::string& folder)>;

// The default game folder of the environment on this system.
std::string DefaultGameDirFor(const Environment& environment);
// chosen (the player's choice for this run) when not empty, else QUELTA_GAME_DIR when set,
// else the default; created (0755) if missing, errors ignored.
std::string ResolveGameDirFor(const Environment& environment, const std::string& chosen = "");
// The same folder, left as it is: for work that must change nothing, such as a dry run.
std::string GameDirFor(const Environment& environment, const std::string& chosen = "");

// The folder rule itself. system is "windows", "darwin" or another name; home may be empty.
// Only the Windows rule probes for an existing install.
std::string defaultGameDir(std::string_view system, const std::string& exeDir, const std::string& home,
                           const std::string& suffix, const InstallProbe& probe);
// Whether folder holds the game's settings file reslauncher/settings.ini.
bool hasGameInstall(const std::string& folder);

}  // namespace quelta::config

template <>
struct fmt::formatter<quelta::config::Environment> : fmt::formatter<std::string_view> {
  auto format(const quelta::config::Environment& env, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(env.name, ctx);
  }
};
