#include <string_view>

#include "manifest/manifest.hpp"

namespace quelta::manifest {

// A relative path that lexical clean-up leaves unchanged and that holds no "." or ".."
// element is exactly one whose elements are all non-empty and neither "." nor "..".
bool ValidPath(std::string_view path) {
  if (path.empty()) return false;
  if (path.find_first_of(std::string_view("\\:\0", 3)) != std::string_view::npos) return false;
  if (path.front() == '/') return false;
  size_t start = 0;
  while (true) {
    size_t slash = path.find('/', start);
    std::string_view element = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (element.empty() || element == "." || element == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

}  // namespace quelta::manifest
