// The layout of a BSDIFF40 patch: a 32-byte header, then the bzip2-compressed control,
// difference and extra blocks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace quelta::delta {

inline constexpr std::string_view Magic = "BSDIFF40";
inline constexpr size_t HeaderSize = 32;
// One control triple: three 8-byte numbers.
inline constexpr size_t TripleSize = 24;

// An 8-byte little-endian magnitude with the sign in the top bit (bsdiff's "offtin").
int64_t decodeNumber(const char* bytes);

// An ErrCorruptPatch error: "delta: corrupt patch: " + reason.
Error corrupt(std::string reason);

struct Blocks {
  int64_t newSize = 0;
  std::string_view control;
  std::string_view diff;
  std::string_view extra;  // runs to the end of the patch
};

// Checks the header and cuts the patch into its three compressed blocks.
Result<Blocks> splitPatch(std::string_view patch);

}  // namespace quelta::delta
