// A fast way to decode the manifest document, for Parse. Manifests have a hundred thousand
// entries, and building the JSON reader's document tree first costs more than the rest of
// an update check. The fast decoder reads the document with simdjson's on-demand parser
// straight into the entries, with no tree in between, and follows the same lenient rules as
// core/json.hpp; whenever it meets anything it is not sure of (malformed text, a wrong type,
// repeated keys, keys that match only when letter case is ignored, numbers out of range), it
// gives up and Parse uses the reference decoder, which also words the error.
#pragma once

#include <optional>
#include <string_view>

#include "manifest/manifest.hpp"

namespace quelta::manifest {

// Whether ParsePadding readable bytes follow the document in memory.
enum class Padding { None, Follows };
// Whether the base entries whose path fails ValidPath are dropped as they are decoded.
enum class Paths { AsListed, ValidOnly };

// The decoded document, or nothing when the reference decoder must decide.
std::optional<Manifest> decodeFast(std::string_view document, Padding padding = Padding::None,
                                   Paths paths = Paths::AsListed);
// Parse, reading the document in place when padding follows it.
Result<Manifest> parse(std::string_view document, Padding padding);

}  // namespace quelta::manifest
