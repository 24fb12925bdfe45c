// The game settings file as found in a game folder: settings::Load on a file holding the
// input. What loads without error must be written back by Save and load again unchanged.
#include <cstdint>
#include <set>
#include <string>

#include "core/files.hpp"
#include "fuzz_support.hpp"
#include "settings/settings.hpp"

using namespace quelta;

namespace {

void checkInvariant(const settings::File& f) {
  std::set<std::string> seen(f.order.begin(), f.order.end());
  if (seen.size() != f.order.size()) fuzz::violated("a key appears twice in order");
  if (seen.size() != f.values.size()) fuzz::violated("order and values hold different keys");
  for (const auto& key : f.order) {
    if (!f.values.contains(key)) fuzz::violated("a key of order has no value", key);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string dir = fuzz::freshFolder("game");
  fuzz::writeFile(files::join(dir, settings::fileName), fuzz::bytes(data, size));

  settings::Loaded first = settings::Load(dir);
  checkInvariant(first.file);
  if (first.err) return 0;

  const std::string copy = fuzz::freshFolder("copy");
  if (Error err = first.file.Save(copy)) fuzz::violated("Save failed", err.text());
  settings::Loaded second = settings::Load(copy);
  if (second.err) fuzz::violated("a saved file does not load", second.err.text());
  if (second.file.section != first.file.section || second.file.order != first.file.order ||
      second.file.values != first.file.values) {
    fuzz::violated("a saved file loads back different");
  }
  return 0;
}
