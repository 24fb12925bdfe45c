/*
 * Lists the files of a folder as manifest paths, refusing what a manifest cannot carry. Each file
 * passes the checks in turn: its type, its path, with validUtf8 as the first test, and then a
 * clash with a path already seen. The list is sorted at the end.
 */
#include <algorithm>
#include <filesystem>
#include <map>

#include "core/text.hpp"
#include "manifest/manifest.hpp"
#include "publish/publish.hpp"
#include "publish/steps.hpp"

namespace quelta::publish::detail {

namespace fs = std::filesystem;

// Decodes one sequence per round, i standing on its lead byte. Empty text is valid.
bool validUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    // The lead byte gives the sequence length; 0 marks a stray continuation byte or a lead byte
    // that UTF-8 does not have.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
    if (n == 0 || i + n > text.size()) return false;
    // The mask keeps the payload bits of the lead byte, 0x1f for n = 2. For C3 A9 that gives 3,
    // and adding the six bits 0x29 gives 0xE9.
    uint32_t cp = n == 1 ? c : c & (0x7f >> n);
    for (size_t k = 1; k < n; ++k) {
      auto cc = static_cast<unsigned char>(text[i + k]);
      if ((cc >> 6) != 0x2) return false;
      cp = (cp << 6) | (cc & 0x3f);
    }
    // No overlong forms, no surrogates, nothing past U+10FFFF.
    if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10ffff ||
        (cp >= 0xd800 && cp <= 0xdfff))
      return false;
    i += n;
  }
  return true;
}

Result<std::vector<SourceFile>> scanFolder(const std::string& folder) {
  std::vector<SourceFile> out;
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec);
  if (ec) return Unexpected(Error::fromCode(ec, "read folder", folder));
  std::map<std::string, std::string> byLowerCase;
  for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return Unexpected(Error::fromCode(ec, "read folder", folder));
    std::string rel = it->path().lexically_relative(folder).generic_string();
    // Does not follow links, so a link is reported as one even when it points to a folder or a
    // regular file.
    auto status = it->symlink_status(ec);
    if (ec) return Unexpected(Error::fromCode(ec, "stat", it->path().string()));
    // Folders get no entry of their own, so an empty one leaves no trace in the result.
    if (fs::is_directory(status)) continue;
    if (!fs::is_regular_file(status)) {
      std::string what = fs::is_symlink(status) ? "a symbolic link" : "not a regular file";
      return Unexpected(Error::wrapping(fmt::format("{} in {}: {}", quote(rel), folder, what), ErrUnsupportedFile));
    }
    if (!validUtf8(rel) || !manifest::ValidPath(rel))
      return Unexpected(Error::wrapping(
          fmt::format("{} in {}: a manifest cannot carry this path (no backslash, colon or NUL; UTF-8)", quote(rel), folder),
          ErrInvalidPath));
    auto [clash, fresh] = byLowerCase.emplace(toLower(rel), rel);
    if (!fresh)
      return Unexpected(Error::wrapping(fmt::format("{} and {} in {}: paths differ only in letter case",
                                                    quote(clash->second), quote(rel), folder),
                                        ErrPathClash));
    // One execute bit, whether for owner, group or others, is enough.
    bool executable = (static_cast<unsigned>(status.permissions()) & 0111) != 0;
    out.push_back({rel, it->path().string(), executable});
  }
  // Directory iteration has no defined order; sorting is what makes the same folder give the same
  // manifest and archive.
  std::sort(out.begin(), out.end(), [](const SourceFile& a, const SourceFile& b) { return a.path < b.path; });
  return out;
}

}  // namespace quelta::publish::detail
