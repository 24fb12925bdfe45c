/*
 * Validates the header of a patch and slices the rest into blocks without copying, so the patch
 * bytes must outlive the returned Blocks. decodeNumber reads the header's lengths as well as the
 * numbers in control triples, and corrupt gives the failures their common kind and prefix.
 */
#include "delta/format.hpp"

#include "delta/delta.hpp"

namespace quelta::delta {

const Error ErrCorruptPatch = Error::make("delta: corrupt patch");

int64_t decodeNumber(const char* bytes) {
  uint64_t raw = 0;
  // Going from the last byte down leaves bytes[0] lowest. The bytes 05 00 00 00 00 00 00 80 give
  // magnitude 5 with the top bit set, so -5.
  for (int i = 7; i >= 0; --i) raw = raw << 8 | static_cast<unsigned char>(bytes[i]);
  // Without the top bit the magnitude fits int64_t, and negating it cannot overflow.
  auto magnitude = static_cast<int64_t>(raw & ~(uint64_t{1} << 63));
  return raw >> 63 ? -magnitude : magnitude;
}

Error corrupt(std::string reason) {
  return Error::ofType(ErrCorruptPatch, fmt::format("{}: {}", ErrCorruptPatch.text(), reason), {});
}

Result<Blocks> splitPatch(std::string_view patch) {
  if (patch.size() < HeaderSize) return Unexpected(corrupt("shorter than the 32-byte header"));
  if (patch.substr(0, Magic.size()) != Magic) return Unexpected(corrupt("missing BSDIFF40 magic"));
  int64_t controlLength = decodeNumber(patch.data() + 8);
  int64_t diffLength = decodeNumber(patch.data() + 16);
  int64_t newSize = decodeNumber(patch.data() + 24);
  if (controlLength < 0) return Unexpected(corrupt(fmt::format("negative control block length {}", controlLength)));
  if (diffLength < 0) return Unexpected(corrupt(fmt::format("negative diff block length {}", diffLength)));
  if (newSize < 0) return Unexpected(corrupt(fmt::format("negative new size {}", newSize)));
  if (newSize > MaxNewSize) {
    return Unexpected(corrupt(fmt::format("new size {} exceeds the limit of {} bytes", newSize, MaxNewSize)));
  }
  std::string_view body = patch.substr(HeaderSize);
  if (static_cast<uint64_t>(controlLength) > body.size()) {
    return Unexpected(corrupt(fmt::format("control block length {} exceeds the patch", controlLength)));
  }
  auto controlEnd = static_cast<size_t>(controlLength);
  // Comparing with what remains after the control block avoids a sum that could overflow. With a
  // 100-byte body and 40 bytes of control, diff may take up to 60; extra gets the rest, possibly
  // nothing.
  if (static_cast<uint64_t>(diffLength) > body.size() - controlEnd) {
    return Unexpected(corrupt(fmt::format("diff block length {} exceeds the patch", diffLength)));
  }
  auto diffEnd = controlEnd + static_cast<size_t>(diffLength);
  return Blocks{newSize, body.substr(0, controlEnd), body.substr(controlEnd, diffEnd - controlEnd),
                body.substr(diffEnd)};
}

}  // namespace quelta::delta
