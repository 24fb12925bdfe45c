// Parse-time clean-up of the optional packs (used by Parse).
#pragma once

#include <string>
#include <string_view>

#include "manifest/manifest.hpp"

namespace quelta::manifest {

// Removes from m.Optional every pack with a bad or repeated ID, no files, a file that is not
// installable, or a file that clashes (ignoring case) with a base file, an earlier accepted
// pack's file or an earlier file of the same pack. Accepted packs without a name are named
// after their ID.
void dropUnusablePacks(Manifest& m);

// s in lower case, letters outside ASCII included; invalid UTF-8 bytes become U+FFFD.
std::string lowerPath(std::string_view s);

}  // namespace quelta::manifest
