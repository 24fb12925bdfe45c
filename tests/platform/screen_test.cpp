#include <gmock/gmock.h>

#include <chrono>

#include "platform/platform.hpp"
#include "support/headless_compositor.hpp"
#include "support/scoped_env.hpp"
#include "support/virtual_screen.hpp"

namespace quelta::platform {
namespace {

using quelta::testing::HeadlessCompositor;
using quelta::testing::ScopedEnv;
using quelta::testing::VirtualScreen;

TEST(PrimaryScreenSize, IsTheXServersScreenInPixels) {
  VirtualScreen screen("1366x768");
  ASSERT_FALSE(screen.display().empty()) << "Xvfb (Debian xvfb) did not start";
  ScopedEnv env("DISPLAY", screen.display());
  ScreenSize size = primaryScreenSize();
  EXPECT_EQ(size.width, 1366);
  EXPECT_EQ(size.height, 768);

  // DISPLAY still names the stopped server, so this covers a set but dead display.
  screen.stop();  // the display is gone now
  size = primaryScreenSize();
  EXPECT_EQ(size.width, 0);
  EXPECT_EQ(size.height, 0);
}

TEST(PrimaryScreenSize, IsTheWaylandOutputsModeWithoutAnXDisplay) {
  // A scaled output reports its mode in physical pixels, which is what the game gets: twice
  // the desktop's 1600x900.
  HeadlessCompositor compositor(1600, 900, 2);
  ASSERT_FALSE(compositor.socket().empty()) << "weston (Debian weston) did not start";
  ScopedEnv env;
  env.unset("DISPLAY");
  env.set("WAYLAND_DISPLAY", compositor.socket());
  env.set("XDG_RUNTIME_DIR", compositor.runtimeDir());
  ScreenSize size = primaryScreenSize();
  EXPECT_EQ(size.width, 3200);
  EXPECT_EQ(size.height, 1800);

  // A compositor that no longer answers makes the size unknown, after a short while.
  compositor.pause();
  auto asked = std::chrono::steady_clock::now();
  size = primaryScreenSize();
  EXPECT_EQ(size.width, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(10));

  compositor.stop();
  size = primaryScreenSize();
  EXPECT_EQ(size.width, 0);
  EXPECT_EQ(size.height, 0);
}

TEST(PrimaryScreenSize, IsTheXServersWhenBothDisplaysAreThere) {
  VirtualScreen screen("1366x768");
  HeadlessCompositor compositor(1600, 900);
  ASSERT_FALSE(screen.display().empty() || compositor.socket().empty());
  ScopedEnv env;
  env.set("DISPLAY", screen.display());
  env.set("WAYLAND_DISPLAY", compositor.socket());
  env.set("XDG_RUNTIME_DIR", compositor.runtimeDir());
  ScreenSize size = primaryScreenSize();
  EXPECT_EQ(size.width, 1366);
  EXPECT_EQ(size.height, 768);
}

TEST(PrimaryScreenSize, IsUnknownWithoutADisplay) {
  for (const char* display : {static_cast<const char*>(nullptr), ""}) {
    ScopedEnv env;
    env.unset("WAYLAND_DISPLAY");
    if (display)
      env.set("DISPLAY", display);
    else
      env.unset("DISPLAY");
    ScreenSize size = primaryScreenSize();
    EXPECT_EQ(size.width, 0);
    EXPECT_EQ(size.height, 0);
  }
}

}  // namespace
}  // namespace quelta::platform
