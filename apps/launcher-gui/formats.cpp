/*
 * Turns numbers and error texts into short strings for display, with no state between calls.
 */
#include "formats.hpp"

#include <fmt/format.h>

namespace quelta::gui {

std::string fmtBytes(int64_t n) {
  if (n < 0) n = 0;
  if (n < 1'000'000'000) return fmt::format("{:.0f} MB", static_cast<double>(n) / 1e6);
  return fmt::format("{:.2f} GB", static_cast<double>(n) / 1e9);
}

std::string fmtSpeed(double bytesPerSecond) {
  // Written as a negated test so that NaN becomes 0 as well.
  if (!(bytesPerSecond > 0)) bytesPerSecond = 0;
  if (bytesPerSecond >= 1e6) return fmt::format("{:.1f} MB/s", bytesPerSecond / 1e6);
  return fmt::format("{:.0f} KB/s", bytesPerSecond / 1e3);
}

std::string fmtCount(int64_t n) {
  std::string digits = fmt::format("{}", n);
  std::string sign;
  if (!digits.empty() && digits[0] == '-') {
    sign = "-";
    digits.erase(0, 1);
  }
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits left are a multiple of three: 1234567 gets one before the 2
    // and one before the 5. Working on text also handles the lowest int64_t, which has no positive
    // counterpart.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return sign + out;
}

namespace {

// The largest length up to max that ends on a UTF-8 character boundary.
size_t boundaryAtMost(std::string_view s, size_t max) {
  if (max >= s.size()) return s.size();
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return n;
}

}  // namespace

std::string shortErr(std::string_view text) {
  constexpr size_t minTail = 12, maxLength = 48, cutLength = 45;
  std::string_view s = text;
  size_t i = s.rfind(": ");
  if (i != std::string_view::npos && i > 0 && s.size() - (i + 2) >= minTail) s = s.substr(i + 2);
  // 45 bytes plus the three dots stay within the 48 byte limit.
  if (s.size() > maxLength) return std::string(s.substr(0, boundaryAtMost(s, cutLength))) + "...";
  return std::string(s);
}

}  // namespace quelta::gui
