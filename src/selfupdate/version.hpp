// The build's identity: its version and release channel.
#pragma once

#include <string>
#include <string_view>

namespace quelta::selfupdate {

extern const std::string_view Version;
extern const std::string_view Channel;

// The display form of a version: trimmed; "dev" when empty or "dev"; a "v" in front when it
// begins with a digit; otherwise as it is.
std::string Label(std::string_view version);
inline std::string Label() { return Label(Version); }

}  // namespace quelta::selfupdate
