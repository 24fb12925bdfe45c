// Files of the game that the launcher edits for the player (its options files). The game
// reads them through a layer that ignores letter case in names, so such a file may be spelled
// differently on disk than the game names it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace quelta::files {

// dir joined with rel ("a/b.txt", forward slashes), where each part of rel that is absent
// under its exact name is replaced by the first entry of its folder (in sorted order) whose
// name matches ignoring ASCII letter case. Parts with no such entry stay as given, so the
// result is the exact join when nothing matches.
std::string pathIgnoringCase(std::string_view dir, std::string_view rel);

// The whole content of path; nullopt when it does not exist. A file larger than max bytes is
// an error naming it, so nothing is read into memory or written back from a partial read.
Result<std::optional<std::string>> readWholeFile(const std::string& path, int64_t max);

// Replaces path with data through a temporary file beside it (path's name + ".tmp" + a random
// part, created exclusively), flushed to disk before the rename and given path's permission
// bits (0644 for a new file). The old file or the new one, never an empty one; the temporary
// file is removed on every way out.
Error replaceGameFile(const std::string& path, std::string_view data);

}  // namespace quelta::files
