#include <vector>

#include <fmt/format.h>

#include "archive/extract.hpp"
#include "core/text.hpp"

namespace quelta::archive {

const Error ErrUnsafePath = Error::make("unsafe archive path");

namespace {

// Lexical cleaning of a relative slash-separated path: no empty or "." elements, ".." taken
// back against the element before it where there is one. The empty result is ".".
std::string cleanRelative(std::string_view name) {
  std::vector<std::string_view> kept;
  for (std::string_view element : split(name, '/')) {
    if (element.empty() || element == ".") continue;
    if (element == ".." && !kept.empty() && kept.back() != "..") {
      kept.pop_back();
      continue;
    }
    kept.push_back(element);
  }
  if (kept.empty()) return ".";
  std::string out(kept.front());
  for (size_t i = 1; i < kept.size(); ++i) out.append("/").append(kept[i]);
  return out;
}

Error refuse(std::string text) { return Error::ofType(ErrUnsafePath, std::move(text), {}); }

}  // namespace

Result<std::string> safeRel(std::string_view name) {
  if (name.empty()) return Unexpected(refuse("empty archive path"));
  if (name.find_first_of("\\:") != std::string_view::npos) {
    return Unexpected(refuse(fmt::format("unsafe archive path {}", quote(name))));
  }
  if (name.front() == '/') return Unexpected(refuse(fmt::format("absolute archive path {}", quote(name))));
  std::string rel = cleanRelative(name);
  if (rel == "." || rel == ".." || rel.starts_with("../")) {
    return Unexpected(refuse(fmt::format("archive path escapes root: {}", quote(name))));
  }
  return rel;
}

}  // namespace quelta::archive
