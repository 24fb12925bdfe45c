// The BSDIFF40 patch applier: rebuilds a new file from the old file's bytes and a patch made
// by the bsdiff 4 tool.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace quelta::delta {

// The kind of every failure caused by the patch's content: a missing magic, a damaged or
// truncated block, a control triple that reaches outside the old or the new file. Texts
// start with "delta: corrupt patch: " and name the fault.
extern const Error ErrCorruptPatch;  // "delta: corrupt patch"

// The largest new file a patch may declare (4 GiB); the whole result is held in memory.
inline constexpr int64_t MaxNewSize = int64_t{1} << 32;

// Rebuilds the new file from old and a BSDIFF40 patch. The result is exactly the patch's
// stated length; a patch that does not describe it exactly (bytes left over in any block or
// after the last one included) fails with ErrCorruptPatch. The three compressed blocks are
// decoded on threads of their own while the file is put together.
Result<std::string> Apply(std::string_view old, std::string_view patch);

}  // namespace quelta::delta
