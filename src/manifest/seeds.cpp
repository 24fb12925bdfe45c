/*
 * Holds the tables of seed files and bad seed digests, and the test that decides whether an
 * existing seed file is to be replaced.
 */
#include "core/sha256.hpp"
#include "manifest/cache.hpp"
#include "manifest/manifest.hpp"

namespace quelta::manifest {

const std::set<std::string, std::less<>> seedFiles = {
    "ressystem/Option.mco",
    "QXD9.ini",
    "ressystem/OptionSound.mco",
    "ressystem/KeyMapping.mco",
};

const SeedDigests knownBadSeeds = {
    {"ressystem/OptionSound.mco", {"ca716459d3b7ba32490e536f66878cf04dd944b2119659ed4746f9148daa0cd0"}},
};

bool badSeed(const std::string& fullPath, const Entry& entry, const SeedDigests& knownBad) {
  auto row = knownBad.find(entry.Path);
  if (row == knownBad.end()) return false;
  auto digest = HashFile(fullPath);
  if (!digest) return false;
  for (const std::string& bad : row->second) {
    // If the manifest itself ships the bad digest, replacing the file would bring back the same
    // content at the next comparison, so it is left alone.
    if (digestEqual(bad, *digest) && !digestEqual(bad, entry.SHA256)) return true;
  }
  return false;
}

}  // namespace quelta::manifest
