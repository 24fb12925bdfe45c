/*
 * Decides which optional packs of a decoded manifest stay, comparing file paths by their lowerPath
 * form. The base paths are collected first; then the packs are tested in document order, each
 * against the base files and the files claimed by packs accepted before it, so the earlier of two
 * clashing packs wins. A pack is kept or dropped whole.
 */
#include "manifest/packs.hpp"

#include <locale.h>
#include <wctype.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <unordered_set>

#include "core/text.hpp"

namespace quelta::manifest {

namespace {

constexpr size_t maxPackIDLength = 64;

bool validPackID(std::string_view id) {
  if (id.empty() || id.size() > maxPackIDLength) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    // Upper-case letters are refused, so the exact comparison of IDs in dropUnusablePacks cannot
    // miss two that differ only in case.
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

#ifndef _WIN32
locale_t unicodeLocale() {
  // Created once, on first use, and kept for the life of the process. It is null when the system
  // lacks this locale, and lowerRune then changes only A to Z.
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}
#endif

// Decodes one UTF-8 sequence at s[i]; returns its length, or 0 when it is not valid.
size_t decodeRune(std::string_view s, size_t i, char32_t& rune) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
  if (n == 0 || c >= 0xF8 || i + n > s.size()) return 0;
  // Keeps the payload bits of the lead byte; each following byte adds six more. For E2 82 AC, n is
  // 3 and the mask 0x0F, so rune goes from 0x2 to 0x82 to 0x20AC.
  rune = c & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    rune = (rune << 6) | (byte(i + k) & 0x3F);
  }
  // The smallest value that needs n bytes, which rules out overlong forms: C0 AF decodes to 0x2F,
  // below 0x80, and is refused instead of passing for a slash.
  static constexpr char32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
  if (rune < minimum[n] || rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) return 0;
  return n;
}

void appendRune(std::string& out, char32_t r) {
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    // For example U+00E9 becomes C3 A9: 0xC0 | 3, then 0x80 | 0x29.
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

char32_t lowerRune(char32_t r) {
#ifdef _WIN32
  // The C runtime lowers only ASCII; Windows' own case table knows the rest of the plane.
  if (r > 0xFFFF) return r;
  // wchar_t has 16 bits on Windows, so the test above must come before this cast.
  wchar_t c = static_cast<wchar_t>(r);
  ::CharLowerBuffW(&c, 1);
  return c;
#else
  locale_t loc = unicodeLocale();
  if (!loc) return (r >= 'A' && r <= 'Z') ? r + ('a' - 'A') : r;
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(r), loc));
#endif
}

// Whether every file of the pack is installable and clashes with no other file; collects the
// files' lower-case paths into lowered.
bool filesUsable(const Pack& pack, const std::unordered_set<std::string>& basePaths,
                 const std::unordered_set<std::string>& claimed, std::vector<std::string>& lowered) {
  std::unordered_set<std::string> own;
  for (const Entry& e : pack.Files) {
    std::string path = lowerPath(e.Path);
    if (!ValidPath(path) || e.SHA256.empty() || e.URL.empty()) return false;
    if (basePaths.contains(path) || claimed.contains(path)) return false;
    if (!own.insert(path).second) return false;
    // Moved only after own has taken its copy. When a later file fails, lowered keeps the paths
    // gathered so far, so the caller must use it only on success.
    lowered.push_back(std::move(path));
  }
  return true;
}

}  // namespace

std::string lowerPath(std::string_view s) {
  if (std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return toLower(s);
  }
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char32_t rune = 0;
    size_t n = decodeRune(s, i, rune);
    if (n == 0) {
      appendRune(out, 0xFFFD);
      ++i;
      continue;
    }
    appendRune(out, lowerRune(rune));
    i += n;
  }
  return out;
}

void dropUnusablePacks(Manifest& m) {
  std::unordered_set<std::string> basePaths;
  for (const Entry& e : m.Files) basePaths.insert(lowerPath(e.Path));

  std::unordered_set<std::string> acceptedIDs;
  std::unordered_set<std::string> claimed;
  std::vector<Pack> accepted;
  for (Pack& pack : m.Optional) {
    // A refused pack reserves neither its ID nor its paths, so a later pack with the same ID can
    // still be accepted.
    if (!validPackID(pack.ID) || acceptedIDs.contains(pack.ID) || pack.Files.empty()) continue;
    std::vector<std::string> lowered;
    if (!filesUsable(pack, basePaths, claimed, lowered)) continue;
    acceptedIDs.insert(pack.ID);
    claimed.insert(lowered.begin(), lowered.end());
    // The ID must be read before the pack is moved into accepted.
    if (pack.Name.empty()) pack.Name = pack.ID;
    accepted.push_back(std::move(pack));
  }
  m.Optional = std::move(accepted);
}

}  // namespace quelta::manifest
