/*
 * Points DISPLAY at a virtual X server and checks that primaryScreenSize() reports its size, and 0
 * by 0 when no display can be reached.
 */
#include <gmock/gmock.h>

#include "platform/platform.hpp"
#include "support/scoped_env.hpp"
#include "support/virtual_screen.hpp"

namespace quelta::platform {
namespace {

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

TEST(PrimaryScreenSize, IsUnknownWithoutADisplay) {
  for (const char* display : {static_cast<const char*>(nullptr), ""}) {
    // Created anew in each round, so one case's DISPLAY does not carry over into the next.
    ScopedEnv env;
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
