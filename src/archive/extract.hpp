// Safe extraction of a Zstandard-compressed tar stream into the game folder.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/io.hpp"

namespace quelta::archive {

// The kind of every refused entry name; each refusal has its own text.
extern const Error ErrUnsafePath;  // "unsafe archive path"
// The kind of every failure to read the tar stream itself (a failure of the compressed
// source or of the decoder is returned as it is).
extern const Error ErrCorruptTar;  // "tar: corrupt archive"

// Receives the cleaned relative path of each regular file just before it is written. The
// caller counts and reports these as it sees fit (the bootstrap samples them into its reports).
using OnFile = std::function<void(const std::string& rel)>;
// Says whether the regular file at the cleaned relative path may be written; a refused entry
// is skipped like a link (onFile is not called for it).
using Accept = std::function<bool(const std::string& rel)>;

// Decodes compressed (a Zstandard stream of a tar archive, windows up to 128 MiB) and writes
// its regular files under folder, each through a ".unpack-*.tmp" file in its own folder
// renamed into place; parents are created, every other kind of entry is skipped. Stops at
// the first unsafe name or failure, leaving the files written before it. The context is
// checked between entries. After the tar's end the rest of the stream is read and decoded
// too, so the whole of compressed is consumed and its frames checked. onFile and accept may
// be empty; without accept every safe regular file is written.
// Files are not flushed to disk here. compressed is read and decoded on a thread of
// Extract's own, a few blocks ahead of the writing; it is no longer read once Extract returns.
Error Extract(const Context& ctx, Reader& compressed, const std::string& folder, const OnFile& onFile,
              const Accept& accept = {});

// The entry name cleaned to a relative slash-separated path that stays inside the folder,
// or the reason it is refused.
Result<std::string> safeRel(std::string_view name);

}  // namespace quelta::archive
