// Paths between this system's UTF-8 strings and std::filesystem, whose narrow strings are the
// ANSI code page on Windows: a name beyond ASCII crosses only through these.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quelta::files {

// std::filesystem does not reach past Windows' plain path limit there: deep game folders are
// listed with files::list.
inline std::filesystem::path fsPath(std::string_view utf8) {
  return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

// With forward slashes, as every path here is written.
inline std::string utf8Path(const std::filesystem::path& path) {
  std::u8string text = path.generic_u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace quelta::files
