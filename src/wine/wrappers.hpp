// The programs a client starts under: GameMode ("gamemoderun"), MangoHud ("mangohud"),
// gamescope (with its width and height, then "--") and the player's own wrapper, in that
// order, in front of the client's command. Every argument is passed as it stands: nothing of
// it goes through a shell.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "wine/settings.hpp"

namespace quelta::wine {

// The wrappers' command line before the client's, with each program found in the folders of
// pathList (a PATH value) and named by its path. Fails with ErrWrapperMissing, "NAME is not
// installed", for the first program switched on that is not there, and with a usage error
// for a gamescope size out of range or a player's wrapper whose program is empty.
Result<std::vector<std::string>> WrapperCommand(const Settings& settings, std::string_view pathList);

// ErrBadWrapper for a gamescope width or height below 0 or above MaxScopeSize.
Error CheckScope(const Gamescope& scope);

// A wrapper switched on that is not installed (kind NotInstalled).
extern const Error ErrWrapperMissing;
// A wrapper setting that cannot be used.
extern const Error ErrBadWrapper;

}  // namespace quelta::wine
