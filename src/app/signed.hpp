// What the programs show of the signing keys this build trusts.
#pragma once

#include <string>
#include <string_view>

namespace quelta::app {

// "trust root 1 (development keys, not for a real service)" and a line per role with its
// threshold and key ids, for --version.
std::string TrustRootSummary(std::string_view rootDocument);
std::string TrustRootSummary();  // of the build's own root

}  // namespace quelta::app
