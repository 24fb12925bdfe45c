// The machine's facts that describe() puts in diagnostics.json.
#pragma once

#include <string>

namespace quelta::diag {

// The real path of path or of its nearest folder that exists.
std::string nearestFolder(const std::string& path);
// PRETTY_NAME of /etc/os-release; "" when it is not there.
std::string distribution();
// "Linux 6.1.0-18-amd64 x86_64".
std::string kernel();
// What `wine --version` prints, asked within a second with its output in scratch; "" when
// wine is empty or does not answer.
std::string wineVersion(const std::string& wine, const std::string& scratch);

}  // namespace quelta::diag
