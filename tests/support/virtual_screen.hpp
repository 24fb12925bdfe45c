// A virtual X server (Debian xvfb) of one screen for a test: the server picks a free display
// number itself and reports it once it accepts connections; stopped at the end.
#pragma once

#include <memory>
#include <string>

#include "support/subprocess.hpp"

namespace quelta::testing {

class VirtualScreen {
 public:
  // size as "1366x768"; display() stays empty when the server did not come up.
  explicit VirtualScreen(const std::string& size);
  ~VirtualScreen();
  VirtualScreen(const VirtualScreen&) = delete;
  VirtualScreen& operator=(const VirtualScreen&) = delete;

  // ":N", the value for DISPLAY.
  const std::string& display() const { return display_; }
  // Ends the server; its display no longer exists afterwards.
  void stop();

 private:
  std::unique_ptr<Subprocess> server_;
  std::string display_;
};

}  // namespace quelta::testing
