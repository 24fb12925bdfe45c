// Small text helpers: the %q form, ASCII case folding, trimming, integer parsing, byte counts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelta {

// The %q form: double-quoted with Go-style escapes (\n, \t, \", \\, \x00, \u00ff...).
std::string quote(std::string_view s);
// Text fit for a terminal: control characters (C0 but tab, DEL, C1) written as \x1b or
// \u0085 and bytes that are not UTF-8 as \xff, so outside text cannot drive the terminal;
// everything else as it is.
std::string escapeControls(std::string_view s);
// At most max bytes of outside text for an error message: s itself when it fits, else its
// first bytes up to a character boundary and "...", so a hostile document cannot make a
// message as long as itself.
inline constexpr size_t ExcerptLimit = 200;
std::string excerpt(std::string_view s, size_t max = ExcerptLimit);

std::string toLower(std::string_view s);
bool equalFold(std::string_view a, std::string_view b);
std::string_view trimSpace(std::string_view s);
std::vector<std::string_view> split(std::string_view s, char sep);

// A decimal integer with an optional leading sign and nothing else; nullopt otherwise,
// and on overflow.
std::optional<int64_t> parseInt(std::string_view s);

// A byte count for people: "512 B", "1.5 KiB", "2.0 GiB" (binary units, one decimal).
std::string humanBytes(int64_t n);

}  // namespace quelta
