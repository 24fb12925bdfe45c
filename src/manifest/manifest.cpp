#include "manifest/manifest.hpp"

#include <algorithm>

#include "manifest/decode.hpp"
#include "manifest/packs.hpp"

namespace quelta::manifest {

Result<Manifest> Parse(std::string_view document) {
  std::optional<Manifest> fast = decodeFast(document);
  Result<Manifest> m = fast ? Result<Manifest>(std::move(*fast)) : json::decodeDocument<Manifest>(document);
  if (!m) return Unexpected(m.error());
  std::erase_if(m->Files, [](const Entry& e) { return !ValidPath(e.Path); });
  if (!m->Optional.empty()) dropUnusablePacks(*m);
  return m;
}

Manifest Manifest::WithPacks(const PackFilter& enabled) const {
  Manifest out = *this;
  if (!enabled || Optional.empty()) return out;
  for (const manifest::Pack& pack : Optional) {
    if (enabled(pack.ID)) out.Files.insert(out.Files.end(), pack.Files.begin(), pack.Files.end());
  }
  return out;
}

const manifest::Pack* Manifest::Pack(std::string_view id) const {
  for (const manifest::Pack& pack : Optional) {
    if (pack.ID == id) return &pack;
  }
  return nullptr;
}

Result<std::string> Manifest::Bytes() const {
  Manifest sorted = *this;
  std::stable_sort(sorted.Files.begin(), sorted.Files.end(),
                   [](const Entry& a, const Entry& b) { return a.Path < b.Path; });
  try {
    return json::dump(json::encode(sorted));
  } catch (const std::exception& e) {
    return Unexpected(Error::make(std::string("json: ") + e.what()));
  }
}

}  // namespace quelta::manifest
