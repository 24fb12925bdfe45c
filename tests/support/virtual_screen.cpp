#include "support/virtual_screen.hpp"

#include <csignal>
#include <thread>

namespace quelta::testing {

using namespace std::chrono_literals;

VirtualScreen::VirtualScreen(const std::string& size) {
  // The abstract "local" socket stays on: it is what keeps two servers that start at the same
  // moment from both taking one display number (the socket file of the first is replaced by the
  // second's, and a client of the first reaches the second).
  auto started = Subprocess::start(
      {"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", size + "x24", "-nolisten", "tcp"}, {});
  if (!started) return;
  server_ = std::move(*started);
  // The number arrives on standard output, one line, when the server is ready.
  for (auto deadline = std::chrono::steady_clock::now() + 20s;
       std::chrono::steady_clock::now() < deadline;) {
    std::string out = server_->outputSoFar();
    if (size_t end = out.find('\n'); end != std::string::npos) {
      display_ = ":" + out.substr(0, end);
      return;
    }
    std::this_thread::sleep_for(10ms);
  }
}

VirtualScreen::~VirtualScreen() { stop(); }

void VirtualScreen::stop() {
  if (!server_) return;
  server_->signal(SIGTERM);
  server_->wait(10s);
  server_.reset();
}

}  // namespace quelta::testing
