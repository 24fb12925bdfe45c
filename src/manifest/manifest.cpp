/*
 * Turns a manifest document into a Manifest and back into bytes. A decoded document passes through
 * two filters, first the base paths and then the packs, before it is handed out. The remaining
 * functions select packs or read the permission text and deltas of a single entry.
 */
#include "manifest/manifest.hpp"

#include <algorithm>

#include "core/sha256.hpp"
#include "manifest/decode.hpp"
#include "manifest/packs.hpp"

namespace quelta::manifest {

Result<Manifest> parse(std::string_view document, Padding padding) {
  std::optional<Manifest> fast = decodeFast(document, padding, Paths::ValidOnly);
  // An empty result from decodeFast is not an error yet: the JSON reader gets the same document
  // and its verdict counts.
  Result<Manifest> m = fast ? Result<Manifest>(std::move(*fast)) : json::decodeDocument<Manifest>(document);
  // A document that is not a manifest's JSON is a bad manifest, whatever the decoder says.
  if (!m) return Unexpected(Error::ofType(ErrBadManifest, m.error().text(), m.error()));
  // The fast decoder drops these as it goes, while each entry is still in the processor's cache.
  if (!fast) std::erase_if(m->Files, [](const Entry& e) { return !ValidPath(e.Path); });
  // Must follow the path filter, or a pack could be refused for clashing with a base entry that is
  // itself dropped.
  if (!m->Optional.empty()) dropUnusablePacks(*m);
  return m;
}

Result<Manifest> Parse(std::string_view document) { return parse(document, Padding::None); }

Manifest Manifest::WithPacks(const PackFilter& enabled) const {
  Manifest out = *this;
  if (!enabled || Optional.empty()) return out;
  for (const manifest::Pack& pack : Optional) {
    // Duplicates are not looked for here; in a parsed manifest the clashing packs are already
    // gone.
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
  // Stable, so entries with equal paths keep their relative order.
  std::stable_sort(sorted.Files.begin(), sorted.Files.end(),
                   [](const Entry& a, const Entry& b) { return a.Path < b.Path; });
  try {
    return json::dump(json::encode(sorted));
  } catch (const std::exception& e) {
    return Unexpected(Error::make(std::string("json: ") + e.what()));
  }
}

std::optional<unsigned> fileMode(const Entry& entry) {
  const std::string& text = entry.Mode;
  if (text.empty() || text.size() > 4) return std::nullopt;
  unsigned bits = 0;
  for (char c : text) {
    if (c < '0' || c > '7') return std::nullopt;
    bits = bits * 8 + static_cast<unsigned>(c - '0');
  }
  // Any execute bit counts: "0700" gives 0755, "0640" gives 0644, and "4755" loses its setuid bit.
  return (bits & 0111) != 0 ? 0755u : 0644u;
}

const Delta* deltaFrom(const Entry& entry, std::string_view digest) {
  for (const auto& d : entry.Deltas) {
    if (digestEqual(d.From, digest)) return &d;
  }
  return nullptr;
}

}  // namespace quelta::manifest
