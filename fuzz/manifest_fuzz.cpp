// The manifest document as the server sends it: Parse, then the views and the serialiser on
// whatever it accepts. What Parse accepts must survive Bytes and a second Parse unchanged, and
// the fast decoder never answers otherwise than the reference decoder.
#include <cstdint>
#include <string>

#include "core/json.hpp"
#include "fuzz_support.hpp"
#include "manifest/decode.hpp"
#include "manifest/manifest.hpp"

using namespace quelta;

// The fast decoder may only answer where the reference decoder gives the same manifest.
void checkFastDecoder(std::string_view document) {
  auto fast = manifest::decodeFast(document);
  if (!fast) return;
  auto reference = json::decodeDocument<manifest::Manifest>(document);
  if (!reference) fuzz::violated("the fast decoder accepted what the reference decoder refuses", document);
  if (json::dump(json::encode(*fast)) != json::dump(json::encode(*reference)))
    fuzz::violated("the fast decoder and the reference decoder disagree", document);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  checkFastDecoder(fuzz::bytes(data, size));
  auto parsed = manifest::Parse(fuzz::bytes(data, size));
  if (!parsed) return 0;
  const manifest::Manifest& m = *parsed;

  for (const auto& e : m.Files) {
    if (!manifest::ValidPath(e.Path)) fuzz::violated("Parse kept a base entry with an invalid path", e.Path);
  }
  size_t packFiles = 0;
  for (const auto& p : m.Optional) {
    if (m.Pack(p.ID) == nullptr) fuzz::violated("Pack cannot find an accepted pack", p.ID);
    packFiles += p.Files.size();
  }
  auto all = m.WithPacks([](std::string_view) { return true; });
  if (all.Files.size() != m.Files.size() + packFiles) fuzz::violated("WithPacks lost or added entries");
  auto none = m.WithPacks({});
  if (none.Files.size() != m.Files.size()) fuzz::violated("WithPacks without a filter changed the base list");

  auto text = m.Bytes();
  if (!text) fuzz::violated("Bytes failed on a parsed manifest", text.error().text());
  auto again = manifest::Parse(*text);
  if (!again) fuzz::violated("Parse refused what Bytes wrote", again.error().text());
  auto textAgain = again->Bytes();
  if (!textAgain || *textAgain != *text) fuzz::violated("Parse of Bytes is not stable", *text);
  return 0;
}
