/*
 * Edits an INI document while leaving untouched lines exactly as they were, and converts option
 * texts to typed settings. splitLines cuts the input into lines and their ends, find locates a
 * section and key with the help of section and keyOf, and get, has and set build on find. parse
 * starts from the defaults and overrides what get returns. The vectors lines and ends run in
 * parallel and must keep equal lengths.
 */
#include "qxd9/ini.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

#include "core/text.hpp"

namespace quelta::qxd9 {

namespace {

constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

bool isBlank(std::string_view line) { return trimSpace(line).empty(); }

}  // namespace

// ---- the document ----

iniFile splitLines(std::string_view data) {
  iniFile f;
  // The first line break decides the style of added lines; a document without any break keeps the
  // default "\r\n".
  if (size_t first = data.find('\n');
      first != std::string_view::npos && (first == 0 || data[first - 1] != '\r')) {
    f.nl = "\n";
  }
  size_t start = 0;
  for (size_t end; (end = data.find('\n', start)) != std::string_view::npos; start = end + 1) {
    std::string_view piece = data.substr(start, end - start);
    if (!piece.empty() && piece.back() == '\r') {
      f.lines.emplace_back(piece.substr(0, piece.size() - 1));
      f.ends.emplace_back("\r\n");
    } else {
      f.lines.emplace_back(piece);
      f.ends.emplace_back("\n");
    }
  }
  // Text after the last '\n' is a line with an empty end: "a\nb" gives the ends "\n" and "". Input
  // that closes with a line break gets no extra empty line.
  if (start < data.size()) {
    f.lines.emplace_back(data.substr(start));
    f.ends.emplace_back();
  }
  return f;
}

std::string iniFile::bytes() const {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) out.append(lines[i]).append(ends[i]);
  return out;
}

std::string_view iniFile::classified(size_t i) const {
  std::string_view line = lines[i];
  // With the mark in place a header on the first line would not begin with '[' and would be
  // missed.
  if (i == 0 && line.starts_with(byteOrderMark)) line.remove_prefix(byteOrderMark.size());
  return line;
}

// Names match without regard to letter case, and the first matching key wins. For the lines "[A]",
// "x=1", "", "[B]", looking up y in A gives header 0, insertAt 1 and key -1.
iniFile::Found iniFile::find(std::string_view sectionName, std::string_view key) const {
  Found found;
  bool inside = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = classified(i);
    if (auto name = section(line)) {
      // Without a key so far the search goes on, since a later header may repeat the section;
      // insertAt then moves on to that part.
      if (inside && found.key >= 0) break;
      inside = equalFold(*name, sectionName);
      if (inside && found.header < 0) found.header = found.insertAt = static_cast<int>(i);
      continue;
    }
    if (!inside || isBlank(line)) continue;
    // Comments count as well, blank lines do not, so a new key lands after the section's last text
    // and before the gap that follows it.
    found.insertAt = static_cast<int>(i);
    if (auto kv = keyOf(line); kv && found.key < 0 && equalFold(kv->key, key))
      found.key = static_cast<int>(i);
  }
  return found;
}

std::optional<std::string> iniFile::get(std::string_view sectionName, std::string_view key) const {
  Found found = find(sectionName, key);
  if (found.key < 0) return std::nullopt;
  // The dereference holds because find reports only lines that keyOf accepted.
  return std::string(trimSpace(keyOf(classified(static_cast<size_t>(found.key)))->raw));
}

bool iniFile::has(std::string_view sectionName, std::string_view key) const {
  return find(sectionName, key).key >= 0;
}

// Replaces the value of an existing key, appends a new section with the key when there is no
// header, or else adds the key inside the section.
void iniFile::set(std::string_view sectionName, std::string_view key, std::string_view value) {
  Found found = find(sectionName, key);
  std::string added = fmt::format("{}={}", key, value);
  if (found.key >= 0) {
    std::string& line = lines[static_cast<size_t>(found.key)];
    // Indentation, key spelling and blanks before '=' survive, everything after it is replaced:
    // "Scale = 1.5" set to 2.00 becomes "Scale =2.00".
    line = line.substr(0, line.find('=') + 1).append(value);
  } else if (found.header < 0) {
    if (!lines.empty()) {
      // A last line without an end needs one first, or the added line would run on from it.
      if (ends.back().empty()) ends.back() = nl;
      if (!isBlank(classified(lines.size() - 1))) insert(lines.size(), "", nl);
    }
    insert(lines.size(), fmt::format("[{}]", sectionName), nl);
    insert(lines.size(), std::move(added), nl);
  } else {
    auto at = static_cast<size_t>(found.insertAt);
    if (ends[at].empty()) ends[at] = nl;
    insert(at + 1, std::move(added), nl);
  }
}

// Both vectors take the new entry at the same index, which keeps each line paired with its end.
void iniFile::insert(size_t at, std::string line, std::string end) {
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), std::move(line));
  ends.insert(ends.begin() + static_cast<std::ptrdiff_t>(at), std::move(end));
}

// ---- classifiers ----

std::optional<std::string_view> section(std::string_view line) {
  line = trimSpace(line);
  if (line.size() < 2 || line.front() != '[' || line.back() != ']') return std::nullopt;
  return trimSpace(line.substr(1, line.size() - 2));
}

// A line starting with '[' is never a key, even when it is no valid header and contains '='.
std::optional<KeyLine> keyOf(std::string_view line) {
  line = trimSpace(line);
  if (line.empty() || line.front() == ';' || line.front() == '#' || line.front() == '[')
    return std::nullopt;
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  return KeyLine{trimSpace(line.substr(0, eq)), line.substr(eq + 1)};
}

// ---- values ----

std::string normQuality(std::string_view text) {
  text = trimSpace(text);
  for (const auto& option : QualityOptions) {
    if (equalFold(text, option.Value)) return std::string(option.Value);
  }
  return std::string(QualityOptions[0].Value);
}

// Only the exact text "1.0" means automatic; "1.00" is an explicit scale of 100 percent.
bool isAuto(std::string_view text) {
  text = trimSpace(text);
  return text.empty() || text == "1.0" || equalFold(text, "auto");
}

// Returns a percentage from 100 to 400, or 0 for unusable text. "1.5", "150" and "150%" all give
// 150.
int parseScale(std::string_view text) {
  text = trimSpace(text);
  bool percent = text.ends_with('%');
  if (percent) text.remove_suffix(1);
  // std::from_chars does not accept a leading plus sign.
  if (text.starts_with('+')) text.remove_prefix(1);
  double value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Not a number, out of range, or not finite ("nan", "inf"): no usable scale.
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size() ||
      !std::isfinite(value) || value <= 0) {
    return 0;
  }
  // Without a percent sign, values up to 4 are factors: 4 becomes 400, while 4.5 stays as it is
  // and falls below the minimum.
  if (!percent && value <= 4) value *= 100;
  double rounded = std::floor(value + 0.5);
  // The range is checked after rounding, so 99.5 passes as 100; it also keeps the cast to int
  // within bounds.
  if (rounded < 100 || rounded > 400) return 0;
  return static_cast<int>(rounded);
}

// Gives 0 for off, 1 or 2; a number other than 0 and 2 counts as 1, and unknown words as 0.
int parseFps(std::string_view text) {
  text = trimSpace(text);
  if (equalFold(text, "compact")) return 2;
  if (equalFold(text, "detailed") || equalFold(text, "on") || equalFold(text, "true")) return 1;
  auto number = parseInt(text);
  if (!number || *number == 0) return 0;
  return *number == 2 ? 2 : 1;
}

// The padding matters: 105 must become "1.05", which parseScale reads back as 105.
std::string formatScale(int percent) {
  return fmt::format("{}.{:02}", percent / 100, percent % 100);
}

std::string_view boolStr(bool b) { return b ? "1" : "0"; }

Settings parse(const iniFile& f) {
  Settings s = DefaultSettings;
  if (auto v = f.get("Graphics", "Quality")) s.Quality = normQuality(*v);
  if (auto v = f.get("Graphics", "VSync"))
    s.VSync = *v == "1" || equalFold(*v, "on") || equalFold(*v, "true");
  if (auto v = f.get("Graphics", "FpsCounter")) s.FpsCounter = parseFps(*v);
  // An automatic or absent scale leaves both defaults alone; an unusable one still turns UIAuto
  // off, with UIScale at 0.
  if (auto v = f.get("UIScale", "Scale"); v && !isAuto(*v)) {
    s.UIScale = parseScale(*v);
    s.UIAuto = false;
  }
  if (auto v = f.get("ReShade", "Enabled")) s.ReShade = *v == "1";
  return s;
}

}  // namespace quelta::qxd9
