// The client's DPI compatibility layer: "HIGHDPIAWARE" is set on the client executable while
// the graphics wrapper is absent and removed while it is present; every other layer of the
// player's stays as it is. The values live in the per-user store beside launcher.json
// (platform/compat_layers.hpp).
#pragma once

#include <string>
#include <string_view>

#include "core/error.hpp"

namespace quelta::app {

inline constexpr std::string_view HighDPIAware = "HIGHDPIAWARE";

// The rewrite of one stored value.
struct DpiRewrite {
  std::string value;   // the new value when changed and not erase
  bool erase = false;  // the value is to be deleted
  bool changed = false;
};

// Rewrites value (layer tokens split at white space, compared ignoring letter case) so that
// it holds "HIGHDPIAWARE" when want is true and not when it is false. A value that already
// holds it, or holds the player's own "DPIUNAWARE" or "GDIDPISCALING", is not changed for
// want; nor is one without it for !want. A rewritten value is "~ " and the kept tokens joined
// by single blanks, in their order and letter case; one with no token left is erased.
DpiRewrite dpiLayers(std::string_view value, bool want);

// Brings the stored value of exe (the path exactly as the launch built it) in line with want;
// true when it changed. A missing value counts as empty. Fails when the store cannot be read
// or written, or the value is not a string; nothing is changed then. The store is the one in
// folder, the folder of the launcher's preferences; "": beside the default launcher.json.
Result<bool> setDPILayer(const std::string& exe, bool want, const std::string& folder = "");

}  // namespace quelta::app
