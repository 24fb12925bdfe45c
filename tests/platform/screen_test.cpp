#include <csignal>
#include <thread>

#include <gmock/gmock.h>

#include "platform/platform.hpp"
#include "support/scoped_env.hpp"
#include "support/subprocess.hpp"

namespace quelta::platform {
namespace {

using namespace std::chrono_literals;
using quelta::testing::ScopedEnv;
using quelta::testing::Subprocess;

// A virtual X server of one screen; the server itself picks a free display number and
// prints it once it accepts connections.
class VirtualScreen {
 public:
  explicit VirtualScreen(const std::string& size) {
    auto started = Subprocess::start({"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", size + "x24", "-nolisten",
                                      "tcp", "-nolisten", "local"},
                                     {});
    if (!started) return;
    server_ = std::move(*started);
    for (auto deadline = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < deadline;) {
      std::string out = server_->outputSoFar();
      if (out.find('\n') != std::string::npos) {
        display_ = ":" + out.substr(0, out.find('\n'));
        return;
      }
      std::this_thread::sleep_for(10ms);
    }
  }
  ~VirtualScreen() { stop(); }
  void stop() {
    if (!server_) return;
    server_->signal(SIGTERM);
    server_->wait(10s);
    server_.reset();
  }
  const std::string& display() const { return display_; }

 private:
  std::unique_ptr<Subprocess> server_;
  std::string display_;
};

TEST(PrimaryScreenSize, IsTheXServersScreenInPixels) {
  VirtualScreen screen("1366x768");
  ASSERT_FALSE(screen.display().empty()) << "Xvfb (Debian xvfb) did not start";
  ScopedEnv env("DISPLAY", screen.display());
  ScreenSize size = primaryScreenSize();
  EXPECT_EQ(size.width, 1366);
  EXPECT_EQ(size.height, 768);

  screen.stop();  // the display is gone now
  size = primaryScreenSize();
  EXPECT_EQ(size.width, 0);
  EXPECT_EQ(size.height, 0);
}

TEST(PrimaryScreenSize, IsUnknownWithoutADisplay) {
  for (const char* display : {static_cast<const char*>(nullptr), ""}) {
    ScopedEnv env;
    if (display) env.set("DISPLAY", display);
    else env.unset("DISPLAY");
    ScreenSize size = primaryScreenSize();
    EXPECT_EQ(size.width, 0);
    EXPECT_EQ(size.height, 0);
  }
}

}  // namespace
}  // namespace quelta::platform
