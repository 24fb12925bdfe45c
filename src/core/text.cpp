/*
 * Escapes, shortens, compares, splits and parses text, working on bytes and treating only ASCII
 * letters as having case. Both escaping functions walk the input the same way: they handle ASCII
 * bytes themselves and pass anything else to a shared helper, which decodes one UTF-8 sequence and
 * reports how many bytes to skip. Trimming and splitting return views into the caller's text,
 * which must outlive them.
 */
#include "core/text.hpp"

#include <charconv>

#include <fmt/format.h>

namespace quelta {

namespace {

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not valid.
size_t utf8Length(std::string_view s, size_t i, uint32_t& rune) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  // The lead byte gives the length; a continuation byte (0x80 to 0xBF) cannot start a sequence and
  // yields 0. The size check below runs before any further byte is read.
  size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
  if (n == 0 || c >= 0xF8 || i + n > s.size()) return 0;
  // The mask keeps the payload bits of the lead byte, 0x1F for two bytes. For C3 A9 that leaves 3,
  // and the loop makes it (3 << 6) | 0x29 = 0xE9.
  rune = c & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    rune = (rune << 6) | (b(i + k) & 0x3F);
  }
  // The smallest value that needs n bytes, which rejects overlong forms: C0 80 decodes to 0, below
  // 0x80. Surrogates and values past 0x10FFFF are refused as well.
  static constexpr uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
  if (rune < minimum[n] || rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) return 0;
  return n;
}

// Appends the character that starts at s[i] (not ASCII): C1 controls (and the soft hyphen
// when asked) as \u escapes, a byte that is not UTF-8 as \x; returns the bytes used.
size_t appendNonAscii(std::string& out, std::string_view s, size_t i, bool escapeSoftHyphen) {
  uint32_t rune = 0;
  size_t n = utf8Length(s, i, rune);
  if (n == 0) {
    // Only one byte is consumed, so decoding resumes at the next byte and a valid character after
    // a broken one survives.
    out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[i]));
    return 1;
  }
  // Runes here are at least 0x80, so being below 0xA0 means a C1 control.
  if (rune < 0xA0 || (escapeSoftHyphen && rune == 0xAD)) out += fmt::format("\\u{:04x}", rune);
  else out.append(s.substr(i, n));
  return n;
}

}  // namespace

std::string quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default:
          if (c < 0x20 || c == 0x7F) {
            out += fmt::format("\\x{:02x}", c);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    i += appendNonAscii(out, s, i, /*escapeSoftHyphen=*/true);
  }
  out.push_back('"');
  return out;
}

std::string escapeControls(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if ((c < 0x20 && c != '\t') || c == 0x7F) out += fmt::format("\\x{:02x}", c);
      else out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    i += appendNonAscii(out, s, i, /*escapeSoftHyphen=*/false);
  }
  return out;
}

// The dots come on top of max, so the result can be up to max + 3 bytes long. With max 2, "a"
// followed by C3 A9 is cut before C3 and gives "a...".
std::string excerpt(std::string_view s, size_t max) {
  if (s.size() <= max) return std::string(s);
  size_t end = max;
  // Back off continuation bytes, so a character is never cut in two.
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return std::string(s.substr(0, end)) + "...";
}

std::string toLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lowerAscii(c);
  return out;
}

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  }
  return true;
}

std::string_view trimSpace(std::string_view s) {
  constexpr std::string_view blanks = " \t\r\n\v\f";
  size_t start = s.find_first_not_of(blanks);
  // Text that is empty or all blanks ends here, so the second search below always finds a
  // character.
  if (start == std::string_view::npos) return {};
  size_t end = s.find_last_not_of(blanks);
  return s.substr(start, end - start + 1);
}

// Empty parts are kept, so n separators give n + 1 parts: "a,,b" gives "a", "" and "b", and an
// empty string gives one empty part.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t pos = s.find(sep, start);
    if (pos == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, pos - start));
    start = pos + 1;
  }
}

std::optional<int64_t> parseInt(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  uint64_t magnitude = 0;
  // Parsing into an unsigned type makes from_chars refuse a minus sign, so "--5" and "+-5" fail.
  // The end pointer check rejects trailing characters such as those in "12x".
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  if (negative) {
    // The negative range reaches one further than the positive: a magnitude of 2^63 is accepted
    // and becomes INT64_MIN. Negating while still unsigned avoids signed overflow.
    if (magnitude > static_cast<uint64_t>(INT64_MAX) + 1) return std::nullopt;
    return static_cast<int64_t>(0 - magnitude);
  }
  if (magnitude > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<int64_t>(magnitude);
}

std::string humanBytes(int64_t n) {
  static const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  double v = static_cast<double>(n);
  int u = 0;
  // Stops at TiB, the last unit, however large the value. 1536 is divided once and prints as "1.5
  // KiB"; negative counts are never divided and print in bytes.
  while (v >= 1024 && u < 4) {
    v /= 1024;
    ++u;
  }
  return u == 0 ? fmt::format("{} B", n) : fmt::format("{:.1f} {}", v, units[u]);
}

}  // namespace quelta
