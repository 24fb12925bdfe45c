/*
 * Gives the front ends one place to ask about the screen, processes, versions and web addresses.
 * Most functions pass straight through to platform, http or selfupdate; LauncherFileBeside and
 * IsWebAddress add decisions of their own.
 */
#include "app/system.hpp"

#include "core/files.hpp"
#include "core/text.hpp"
#include "http/client.hpp"
#include "http/rate_limit.hpp"
#include "selfupdate/selfupdate.hpp"
#include "selfupdate/version.hpp"

namespace quelta::app {

ScreenSize PrimaryScreenSize() { return platform::primaryScreenSize(); }

std::optional<ExitStatus> ExitStatusOf(const Error& exitErr) { return platform::exitStatusOf(exitErr); }

std::string LauncherVersion() { return selfupdate::Label(); }

std::string VersionLabel(std::string_view version) { return selfupdate::Label(version); }

std::string LauncherFileBeside() {
  auto self = platform::executablePath();
  if (!self) return "lumo-launcher";
  // A path other than the program's own means that it runs from an image, and that image is the
  // file to replace. The same path back leads to the neighbour file below.
  std::string inImage = selfupdate::exeToReplace(*self);
  if (inImage != *self) return inImage;
  return files::join(files::parentDir(*self), "lumo-launcher");
}

bool IsWebAddress(std::string_view address) {
  // Space at either end refuses the address instead of being trimmed, because the caller goes on
  // to use the text it passed in.
  if (address.empty() || address != trimSpace(address)) return false;
  std::string scheme = http::scheme(address);
  if (scheme != "http" && scheme != "https") return false;
  // Absolute: the scheme is followed by "//" and an authority with a host.
  std::string_view rest = address.substr(scheme.size());
  return rest.starts_with("://") && !http::host(address).empty();
}

Error OpenWithDesktop(const std::string& address) { return platform::openWithDesktop(address); }

std::string RedactedAddress(std::string_view address) { return http::redacted(address); }

bool Unreachable(const Error& err) { return is(err, http::ErrUnreachable); }

bool AnsweredWithoutTls(const Error& err) { return is(err, http::ErrNotTls); }

std::optional<int64_t> ParseRate(std::string_view text) { return http::parseRate(text); }

}  // namespace quelta::app
