/*
 * Passes on the version and channel set at build time and formats a version for display, so "4.2"
 * becomes "v4.2" and "v4.2" stays.
 */
#include "selfupdate/version.hpp"

#include <quelta/build_settings.hpp>

#include "core/text.hpp"

namespace quelta::selfupdate {

const std::string_view Version = build::Version;
const std::string_view Channel = build::Channel;

std::string Label(std::string_view version) {
  std::string_view v = trimSpace(version);
  if (v.empty() || v == "dev") return "dev";
  if (v[0] >= '0' && v[0] <= '9') return "v" + std::string(v);
  return std::string(v);
}

}  // namespace quelta::selfupdate
