/*
 * Web links on their way to the desktop's opener: both ways of opening check the address first and
 * differ in whether the caller learns of a failure.
 */
#include "links.hpp"

#include "app/system.hpp"
#include "core/error.hpp"

namespace quelta::gui {

bool webAddress(std::string_view address) { return app::IsWebAddress(address); }

void openURL(const std::string& address) {
  if (!webAddress(address)) return;
  ignoreError(app::OpenWithDesktop(address),
              "a link the desktop cannot open has no visible effect");
}

Error openLink(const std::string& address) {
  if (!webAddress(address)) return Error::make("open address: not a web address");
  return app::OpenWithDesktop(address);
}

}  // namespace quelta::gui
