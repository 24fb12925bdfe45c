// The comparison behind Manifest::Diff and Manifest::Compare, with the table of known-bad
// seed digests as a parameter so that it can be checked with digests of content at hand.
#pragma once

#include <string>
#include <vector>

#include "manifest/manifest.hpp"

namespace quelta::manifest {

Result<Comparison> compareFiles(const Context& ctx, const std::vector<Entry>& entries, const std::string& gameDir,
                                Cache* cache, const ProgressFunc& progress, const SeedDigests& knownBad);
Result<std::vector<Entry>> diffFiles(const std::vector<Entry>& entries, const std::string& gameDir, Cache* cache,
                                     const ProgressFunc& progress, const SeedDigests& knownBad);

}  // namespace quelta::manifest
