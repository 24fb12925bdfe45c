// The lock and the listener inside one process: the order the window program calls them in.
#include <atomic>

#include <gmock/gmock.h>

#include "instance/instance.hpp"
#include "support/matchers.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace quelta::instance {
namespace {

using quelta::testing::ErrorHas;
using quelta::testing::ScopedEnv;
using quelta::testing::Succeeded;
using quelta::testing::TempDir;

// This process keeps the lock (in a folder of its own) once taken, as a launcher does.
TEST(Listener, ServesOnlyTheLockHolderAndStopsWhenDropped) {
  TempDir xdg;
  ScopedEnv env("XDG_RUNTIME_DIR", xdg.path());
  auto early = listenForActivation([] {});
  ASSERT_FALSE(early.has_value());
  EXPECT_THAT(early.error(), ErrorHas("does not hold the launcher lock"));
  EXPECT_FALSE(xdg.exists("LumoQuelta/LumoQueltaLauncher.sock"));

  EXPECT_THAT(acquire(), Succeeded());
  EXPECT_THAT(acquire(), Succeeded()) << "the holder may ask again";
  EXPECT_TRUE(xdg.exists("LumoQuelta/LumoQueltaLauncher.lock"));

  std::atomic<int> calls = 0;
  auto listener = listenForActivation([&calls] { ++calls; });
  ASSERT_TRUE(listener.has_value()) << listener.error().text();
  EXPECT_TRUE(activateRunning());
  EXPECT_TRUE(activateRunning());
  EXPECT_EQ(calls, 2);

  listener->reset();
  EXPECT_FALSE(activateRunning());
  EXPECT_EQ(calls, 2);
}

TEST(MarkRestart, NamesThisProcess) {
  EXPECT_EQ(MarkRestart(), "QUELTA_LAUNCHER_RESTART=" + std::to_string(::getpid()));
}

}  // namespace
}  // namespace quelta::instance
