#include "links.hpp"

#include "core/text.hpp"
#include "http/client.hpp"
#include "platform/process.hpp"

namespace quelta::gui {

bool webAddress(std::string_view address) {
  if (address.empty() || address != trimSpace(address)) return false;
  std::string scheme = http::scheme(address);
  if (scheme != "http" && scheme != "https") return false;
  // Absolute: the scheme is followed by "//" and an authority with a host.
  std::string_view rest = address.substr(scheme.size());
  return rest.starts_with("://") && !http::host(address).empty();
}

void openURL(const std::string& address) {
  if (!webAddress(address)) return;
  ignoreError(platform::openWithDesktop(address),
              "a link the desktop cannot open has no visible effect");
}

}  // namespace quelta::gui
