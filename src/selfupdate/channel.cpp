#include <cstdlib>

#include "core/env.hpp"
#include "selfupdate/selfupdate.hpp"

namespace quelta::selfupdate {

namespace {

// The Windows major version the kernel reports; this system has none and takes the newest
// Windows builds' channel.
constexpr int windowsMajorVersion = 10;

bool envSet(const char* name) { return !envValue(name).empty(); }

}  // namespace

std::string detectChannel(int windowsMajor) { return windowsMajor < 10 ? "win7-amd64" : "win10-amd64"; }

std::string channelNow(std::string_view channel) {
  if (channel == "win-auto") return detectChannel(windowsMajorVersion);
  if (channel == "linux-amd64") return envSet("APPIMAGE") ? "linux-appimage" : "linux-amd64";
  return std::string(channel);
}

std::string ManifestURL(std::string_view base, std::string_view channel) {
  while (base.ends_with('/')) base.remove_suffix(1);
  return std::string(base) + "/launcher-" + std::string(channel) + ".json";
}

std::string ManifestURL(std::string_view base) { return ManifestURL(base, channelNow()); }

}  // namespace quelta::selfupdate
