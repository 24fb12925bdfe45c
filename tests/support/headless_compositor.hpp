// A Wayland compositor without a screen (Debian weston, its headless back end) for a test:
// one output of the given size, a runtime folder of its own; stopped and removed at the end.
#pragma once

#include <memory>
#include <string>

#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

namespace quelta::testing {

class HeadlessCompositor {
 public:
  // width x height in desktop units: the output has scale times as many pixels. socket() stays
  // empty when weston did not come up. With screenshots, weston's screenshooter may be used by any
  // client.
  HeadlessCompositor(int width, int height, int scale = 1, bool screenshots = false);
  ~HeadlessCompositor();
  HeadlessCompositor(const HeadlessCompositor&) = delete;
  HeadlessCompositor& operator=(const HeadlessCompositor&) = delete;

  // The value for WAYLAND_DISPLAY; clients also need XDG_RUNTIME_DIR=runtimeDir().
  const std::string& socket() const { return socket_; }
  const std::string& runtimeDir() const { return runtime_.path(); }
  // WAYLAND_DISPLAY and XDG_RUNTIME_DIR, for a client's environment.
  Environment clientEnvironment() const;
  // Ends the compositor; its socket no longer answers afterwards.
  void stop();
  // Stops it (SIGSTOP) without ending it: connections are taken, nothing is answered; stop()
  // continues it first.
  void pause();

 private:
  TempDir runtime_;
  std::unique_ptr<Subprocess> server_;
  std::string socket_;
};

}  // namespace quelta::testing
