// Number and error texts of the status row: byte counts, speeds, file counts and the short
// form of an error. Pure functions, safe on any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quelta::gui {

// Decimal units: "%.0f MB" below a thousand million bytes, else "%.2f GB"; a negative count
// prints as "0 MB".
std::string fmtBytes(int64_t n);
// "%.1f MB/s" from a million bytes per second, else "%.0f KB/s"; negative speeds count as 0.
std::string fmtSpeed(double bytesPerSecond);
// Decimal digits in groups of three separated by ","; a minus sign stays out of the groups.
std::string fmtCount(int64_t n);
// The error text without its wrapping prefixes when the tail after the last ": " is at least
// 12 bytes, cut to 45 bytes and "..." when longer than 48 bytes. The cut never splits a
// UTF-8 character.
std::string shortErr(std::string_view text);

}  // namespace quelta::gui
