// The Wine builds a Windows client can run under: the system's Wine, every unpacked build in
// the launcher's runners folder, and a wine program the player names. Each is asked for its
// version; one that does not answer in time is broken and cannot be chosen.
//
//   Places places = Places::ofUser();
//   for (const Runner& r : ListRunners(places, env)) show(r.Name, r.Version, r.Broken);
//   auto chosen = Locate(places, "wine-ge-8", env);   // by a stored choice, not asked yet
//   if (chosen) chosen->Version = Probe(*chosen, places, env).value_or("");
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "platform/process.hpp"

namespace quelta::wine {

// How long a runner has to answer `wine --version`.
inline constexpr std::chrono::seconds VersionLimit{5};

// The stored choice that names the system's Wine.
inline constexpr const char* SystemChoice = "system";

// The launcher's Wine folders: the data folder ($XDG_DATA_HOME/LumoQuelta), its "runners"
// folder of unpacked builds (runners/NAME/bin/wine) and the default prefix ("wine").
struct Places {
  std::string DataDir;

  // Below the user's data folder; DataDir empty when the system names none.
  static Places ofUser();
  std::string runnersDir() const;
  std::string defaultPrefix() const;
};

enum class RunnerKind {
  System,     // QUELTA_WINE, else wine, else wine64 on PATH
  Installed,  // a folder of the runners folder
  Path,       // a wine program the player named by its path
};

struct Runner {
  std::string Name;  // "system", the folder's name, or the absolute path
  RunnerKind Kind = RunnerKind::System;
  std::string Wine;     // the wine program; "" for a system without Wine
  std::string Version;  // the first line of its --version answer, once asked
  Error Broken;         // why it cannot be chosen; empty when it answered

  bool usable() const { return !Wine.empty() && !Broken; }
};

// The system's Wine as the environment names it: QUELTA_WINE (a path, or a name on PATH), else
// wine, else wine64 on PATH; "" when there is none.
std::string SystemWine(const platform::Environ& env);

// The runner a stored choice names, without asking it anything: "" or "system" the system's
// Wine (Wine empty when there is none), a name without '/' the folder of that name in the
// runners folder, anything else the wine program at that path (made absolute). Fails with
// ErrNoRunner when no such folder holds bin/wine, or the path is no executable file.
Result<Runner> Locate(const Places& places, const std::string& choice, const platform::Environ& env);

// The version line of `wine --version` (its first line that starts with "wine", else its
// first line that is not empty; control characters escaped, at most 100 bytes), asked
// with the launch's environment within limit. Fails with ErrBrokenRunner when the runner has
// no program, does not end in time (it and what it started are killed), ends with another
// status than 0, or says nothing. Its output goes through a temporary file in the data folder,
// removed on every way out.
Result<std::string> Probe(const Runner& runner, const Places& places, const platform::Environ& env,
                          std::chrono::milliseconds limit = VersionLimit);

// The system's Wine and every runner of the runners folder (by name), each asked for its
// version at once, so a list of broken runners takes one limit, not one each.
std::vector<Runner> ListRunners(const Places& places, const platform::Environ& env,
                                std::chrono::milliseconds limit = VersionLimit);

// A choice that names no runner (kind NotInstalled).
extern const Error ErrNoRunner;
// A runner that did not answer its version.
extern const Error ErrBrokenRunner;

}  // namespace quelta::wine
