/*
 * Starts a weston server as a child process in a private runtime folder and gives tests the
 * variables a client needs to reach it. The constructor waits until the server is usable and only
 * then fills socket_, so an empty socket_ marks a failed start. stop() ends the child and clears
 * the name again; the destructor runs it too.
 */
#include "support/headless_compositor.hpp"

#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <thread>

namespace quelta::testing {

using namespace std::chrono_literals;

namespace {

constexpr const char* socketName = "wayland-test";

}  // namespace

HeadlessCompositor::HeadlessCompositor(int width, int height, int scale, bool screenshots) {
  // Wayland refuses a runtime folder that others may enter.
  ::chmod(runtime_.path().c_str(), 0700);
  std::vector<std::string> argv = {"/usr/bin/weston",
                                   "--backend=headless-backend.so",
                                   "--shell=desktop-shell.so",
                                   std::string("--socket=") + socketName,
                                   "--width=" + std::to_string(width),
                                   "--height=" + std::to_string(height),
                                   "--scale=" + std::to_string(scale),
                                   "--idle-time=0",
                                   "--no-config"};
  // The headless back end draws nothing unless told to use its software renderer.
  if (screenshots) argv.insert(argv.end(), {"--use-pixman", "--debug"});
  auto started =
      Subprocess::start(argv, {{"XDG_RUNTIME_DIR", runtime_.path()}, {"PATH", "/usr/bin:/bin"}});
  if (!started) return;
  server_ = std::move(*started);
  // The socket file appears once the compositor listens; its shell starts a moment later.
  std::string path = runtime_.file(socketName);
  // The wait polls for up to 20 s. On a timeout socket_ stays empty while server_ stays set, so
  // stop() still ends the process.
  for (auto deadline = std::chrono::steady_clock::now() + 20s;
       std::chrono::steady_clock::now() < deadline;) {
    if (std::filesystem::exists(path) &&
        server_->errorsSoFar().find("weston-desktop-shell") != std::string::npos) {
      socket_ = socketName;
      return;
    }
    std::this_thread::sleep_for(10ms);
  }
}

HeadlessCompositor::~HeadlessCompositor() { stop(); }

Environment HeadlessCompositor::clientEnvironment() const {
  return {{"WAYLAND_DISPLAY", socket_}, {"XDG_RUNTIME_DIR", runtime_.path()}};
}

void HeadlessCompositor::pause() {
  if (server_) server_->signal(SIGSTOP);
}

void HeadlessCompositor::stop() {
  if (!server_) return;
  // A process held by pause() would not act on SIGTERM until it is continued, so SIGCONT goes
  // first. On a running process it changes nothing.
  server_->signal(SIGCONT);
  server_->signal(SIGTERM);
  server_->wait(10s);
  server_.reset();
  socket_.clear();
}

}  // namespace quelta::testing
