// The Wine prefixes of the launcher: one per runner beside the default one (a prefix made by
// one Wine version is not shared with another), and the tools a player uses on them.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "core/error.hpp"
#include "platform/process.hpp"
#include "wine/runners.hpp"

namespace quelta::wine {

// The runner's own prefix: the default prefix ("wine") for the system's Wine, "wine-NAME" for
// a runner of the runners folder, "wine-custom-" and 16 hexadecimal digits of the path's
// SHA-256 for a wine program named by its path; all in the data folder.
std::string PrefixOf(const Places& places, const Runner& runner);

// The environment a program of the runner runs with: env, with WINEPREFIX set to prefix
// unless the player set one of their own.
platform::Environ PrefixEnvironment(platform::Environ env, const std::string& prefix);

// Moves the prefix aside to "<prefix>.backup-YYYYMMDD-HHMMSS" (local time of now; "-2", "-3"
// ... after it when that name is taken), in one rename, so nothing of it is ever deleted and
// the next start of Wine makes a fresh prefix. The backup's path; ErrNoPrefix (nothing moved)
// when the prefix is missing, ErrPrefixInUse while a program runs in it, the rename's error
// when it fails.
Result<std::string> Reset(const std::string& prefix, std::chrono::system_clock::time_point now);
extern const Error ErrNoPrefix;
// A program of the prefix runs.
extern const Error ErrPrefixInUse;

// Whether a process this user may look at runs with WINEPREFIX set to prefix: a game, winecfg
// or the prefix's wineserver, whichever launcher started it.
bool InUse(const std::string& prefix);

// The bytes of the regular files below the prefix, links not followed (a prefix's drive
// letters link to / and the home folder); 0 for a missing prefix.
int64_t Size(const std::string& prefix);

// The wineserver of the runner: the one beside its wine program, else (the system's Wine)
// wineserver on PATH; "" when there is none.
std::string WineServer(const Runner& runner, const platform::Environ& env);

// The commands of the prefix tools, in env (see PrefixEnvironment): winecfg, and the end of
// the prefix's wineserver with everything it runs ("wineserver -k").
platform::Command WinecfgCommand(const Runner& runner, const std::string& prefix, platform::Environ env);
Result<platform::Command> KillCommand(const Runner& runner, const std::string& prefix, platform::Environ env);

}  // namespace quelta::wine
