// A Windows client launched through the real Wine: built with mingw-w64 here, started by
// App::Launch with the prefix and overrides the launcher sets, under GameMode's wrapper.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/app.hpp"
#include "app/wine.hpp"
#include "core/sha256.hpp"
#include "platform/process.hpp"
#include "support/matchers.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace quelta::app {
namespace {

using namespace std::chrono_literals;
using quelta::testing::ErrorText;
using quelta::testing::ScopedEnv;
using quelta::testing::TempDir;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Waits for a file a slow starter (a first Wine start makes the prefix) writes.
bool waitForFile(const std::string& path, std::chrono::seconds limit) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    if (std::filesystem::exists(path)) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

TEST(WineLaunch, AWindowsClientUnderGameModeGetsItsArgumentsAndGivesItsPidAndStatus) {
  TempDir game, data;
  auto built = platform::start({.program = "/usr/bin/x86_64-w64-mingw32-gcc",
                                .args = {"-O2", "-o", game.file("Client.exe"), QUELTA_WINE_CLIENT_SOURCE}});
  ASSERT_TRUE(built.has_value()) << built.error().text();
  ASSERT_EQ(built->wait().value_or(platform::ExitStatus{}).code, 0);

  ScopedEnv env;
  env.set("XDG_DATA_HOME", data.path()).set("WINEDEBUG", "-all").unset("WINEPREFIX").unset("QUELTA_WINE");
  env.unset("DISPLAY").unset("QUELTA_DEBUG").set("XDG_CONFIG_HOME", data.file("config"));
  // The wineserver's own folder goes below TMPDIR, here the test's.
  std::filesystem::create_directories(data.file("tmp"));
  env.set("TMPDIR", data.file("tmp"));
  // Debian puts gamemoderun among the games.
  env.set("PATH", std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin") + ":/usr/games");
  config::Config cfg;
  cfg.GameDir = game.path();
  cfg.GameServer = "game.example";
  auto a = New(nullptr, cfg);
  manifest::Manifest m;
  m.Files.push_back({.Path = "Client.exe", .SHA256 = sha256Hex(readFile(game.file("Client.exe")))});
  m.Wine = manifest::Wine{.DLLOverrides = "mscoree,mshtml="};  // no installer dialogs in a new prefix
  a->noteManifest(&m);
  ASSERT_FALSE(ChangeWineSettings(*a, [](WineSettings& s) { s.GameMode = true; }));
  ASSERT_FALSE(CheckWineLaunch(*a)) << "gamemoderun and the system's Wine are there";

  auto started = a->Launch("tok", 7, "");
  ASSERT_TRUE(started.has_value()) << started.error().text();
  ASSERT_TRUE(waitForFile(game.file("record.txt"), 180s)) << "the client did not start";
  // The started process is the client itself, not a helper that outlives it.
  std::string cmdline = readFile("/proc/" + std::to_string(started->PID) + "/cmdline");
  EXPECT_THAT(cmdline, ::testing::HasSubstr("Client.exe"));
  // It runs under GameMode: gamemoderun ran Wine with its library preloaded.
  EXPECT_THAT(readFile("/proc/" + std::to_string(started->PID) + "/environ"),
              ::testing::HasSubstr("LD_PRELOAD=libgamemodeauto.so.0"));
  std::ofstream(game.file("go")).flush();

  EXPECT_THAT(started->Wait(), ErrorText("exit status 7"));
  EXPECT_EQ(readFile(game.file("record.txt")), "[-osk_server]\n[game.example]\n[-osk_token]\n[tok]\n[-osk_store]\n[]\n");
  EXPECT_TRUE(std::filesystem::is_directory(data.file("LumoQuelta/wine")));
  // The DPI layer is kept in the launcher's own store, not in the prefix's registry.
  EXPECT_EQ(readFile(data.file("config/LumoQuelta/compat-layers.json")),
            "{\n  \"" + game.file("Client.exe") + "\": \"~ HIGHDPIAWARE\"\n}\n");

  // The prefix's wineserver lingers a few seconds after its last program; it goes now, and
  // the prefix's size is known.
  EXPECT_FALSE(StopWinePrefix(*a));
  auto info = WineInfo(*a);
  ASSERT_TRUE(info.has_value()) << info.error().text();
  EXPECT_EQ(info->Prefix, data.file("LumoQuelta/wine"));
  EXPECT_THAT(info->Runner.Version, ::testing::StartsWith("wine-"));
  EXPECT_GT(info->Size, 1 << 20);
}

}  // namespace
}  // namespace quelta::app
