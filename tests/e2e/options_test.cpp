// lumo-cli options: the game's display and graphics options on the demo game, end to end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "core/json.hpp"
#include "e2e.hpp"
#include "support/virtual_screen.hpp"

namespace quelta::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// Runs lumo-cli's options and packs commands and compares exit status, output and the files left
// behind with expected text. DemoPlayer tests work on a fresh copy of the demo game and start no
// server, so these commands must manage without a manifest. UpdateFitTest publishes a game and
// opens a virtual screen, because there the fit follows an update. What a command saves is checked
// in its listing, in the game's files or in both.
const std::string NoServer = "http://127.0.0.1:9/launcher/manifest.json";

// Binary mode keeps the \r\n line ends that the checks on QXD9.ini spell out. A file that cannot
// be opened reads as an empty string.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every file below dir with its content.
std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  // With the error code the walk itself does not throw: a missing folder gives an empty map, and a
  // failure on the way ends it with what was read so far.
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file())
      files[fs::relative(it->path(), dir).string()] = readFile(it->path().string());
  }
  return files;
}

// A player whose game folder holds the demo game.
struct DemoPlayer : ::testing::Test {
  Player player{NoServer};
  std::string game() const { return player.gameDir(); }
  std::string file(const std::string& rel) const { return game() + "/" + rel; }
  void SetUp() override {
    ASSERT_FALSE(demoGame().v1.empty());
    fs::copy(demoGame().v1, game(), fs::copy_options::recursive);
  }
};

TEST_F(DemoPlayer, ShowsTheOptionsAsTheDialogWould) {
  auto shown = player.cli({"options"});
  EXPECT_EQ(shown.exitCode, 0) << shown.err;
  EXPECT_EQ(shown.err, "");
  EXPECT_EQ(
      shown.out,
      "game-dir: " + game() +
          "\nresolution: 1920 \xC3\x97 1080\nfullscreen: on\ngraphics: available\n"
          "quality: Medium\nui-scale: auto\nvsync: on\nfps-counter: off\nreshade: off\n"
          "multi-client: on\nserver: production\n");

  auto json = player.cli({"options", "--json"});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  auto v = json::parse(json.out);
  ASSERT_TRUE(v) << json.out;
  EXPECT_EQ((*v)["gameDir"], game());
  EXPECT_EQ((*v)["display"].dump(), R"({"ok":true,"width":1920,"height":1080,"fullscreen":true})");
  EXPECT_EQ((*v)["graphics"]["available"], true);
  // The listing says Medium where the JSON says Balanced; Balanced is also the word that QXD9.ini
  // stores.
  EXPECT_EQ((*v)["graphics"]["settings"]["quality"], "Balanced");
  EXPECT_EQ((*v)["graphics"]["fpsCounters"][1]["label"], "Compact");
  EXPECT_EQ((*v)["multiClient"], true);
  EXPECT_EQ((*v)["server"], "production");
}

TEST_F(DemoPlayer, SetSavesEveryKindOfOptionAndFitShrinksTheMode) {
  const std::string mcoBefore = readFile(file("ressystem/Option.mco"));
  // The resolution literal is split after \x97 because a hex escape takes every hex digit that
  // follows and would swallow 1440. Off is spelt off, false and 0 here, and all three must be
  // understood.
  auto set = player.cli({"options", "set",
                         "resolution=2560\xC3\x97"
                         "1440",
                         "fullscreen=off", "quality=medium", "ui-scale=175", "vsync=false",
                         "fps-counter=detailed", "reshade=on", "multi-client=0"});
  EXPECT_EQ(set.exitCode, 0) << set.err;
  EXPECT_EQ(set.err, "");
  EXPECT_THAT(set.out, HasSubstr("\nresolution: 2560 \xC3\x97 1440\nfullscreen: off\n"));
  EXPECT_THAT(
      set.out,
      HasSubstr("\nquality: Medium\nui-scale: 175%\nvsync: off\nfps-counter: detailed\n"
                "reshade: on\nmulti-client: off\n"));
  // The percentage is stored as a factor, 175 as 1.75, and Medium under the name Balanced.
  // Resolution, fullscreen and multi-client do not appear in this file.
  EXPECT_EQ(readFile(file("QXD9.ini")),
            "; QXD9 graphics wrapper "
            "options\r\n[Graphics]\r\nQuality=Balanced\r\nVSync=0\r\nFpsCounter=1\r\n\r\n"
            "[UIScale]\r\nScale=1.75\r\n\r\n[ReShade]\r\nEnabled=1\r\n");
  EXPECT_TRUE(fs::exists(file("QXD9.ini.bak")));
  std::string mco = readFile(file("ressystem/Option.mco"));
  // Only the first 48 bytes of the file may change: the size stays, and everything from byte 48 on
  // is the same as before the save.
  ASSERT_EQ(mco.size(), mcoBefore.size());
  EXPECT_EQ(mco.substr(48), mcoBefore.substr(48));

  // The dialog's Reset: quality, sync, counter and ReShade go back; the interface size stays.
  auto reset = player.cli({"options", "set", "defaults"});
  EXPECT_EQ(reset.exitCode, 0) << reset.err;
  // These are not the values the demo game came with: it started at Medium with vsync on, and the
  // reset gives Low with vsync off.
  EXPECT_THAT(
      reset.out,
      HasSubstr(
          "\nquality: Low\nui-scale: 175%\nvsync: off\nfps-counter: off\nreshade: off\n"));

  // The 2560x1440 saved above survived the reset, so it is the mode to shrink. The result is 1360
  // wide, not 1366, and as high as the screen; a second run then finds nothing to do.
  auto fit = player.cli({"options", "fit", "--screen", "1366x768"});
  EXPECT_EQ(fit.exitCode, 0) << fit.err;
  EXPECT_EQ(fit.out, "resolution: 2560x1440 does not fit a 1366x768 screen, now 1360x768\n");
  fit = player.cli({"options", "fit", "--screen", "1366x768"});
  EXPECT_EQ(fit.out, "resolution: 1360x768 fits a 1366x768 screen\n");
  EXPECT_EQ(player.cli({"options", "fit"}).out, "screen size unknown\n");  // no DISPLAY here
}

TEST_F(DemoPlayer, ABadPairExitsTwoAndWritesNothing) {
  const auto before = snapshot(game());
  const std::vector<std::string> bad = {
      "resolution=0x720",
      "resolution=1280x32768",
      "resolution=1280",
      "fullscreen=maybe",
      "quality=Epic",
      "ui-scale=99",
      "ui-scale=401",
      "fps-counter=3",
      "server=dev",
      "server=staging",
      "server=moon",
      "colour=blue",
      "vsync",
  };
  for (const auto& pair : bad) {
    // The bad pair comes last, after two valid ones, so a command that saved pair by pair would
    // already have changed something when it reached the fault.
    auto ran = player.cli({"options", "set", "quality=ultra", "multi-client=off", pair});
    EXPECT_EQ(ran.exitCode, 2) << pair;
    EXPECT_THAT(ran.err, HasSubstr(pair)) << pair;
    EXPECT_EQ(ran.out, "") << pair;
  }
  EXPECT_EQ(snapshot(game()), before);
  // The config folder must not even be created, so no choice is kept there either.
  EXPECT_FALSE(fs::exists(player.configDir()));
}

TEST_F(DemoPlayer, AMissingDisplayModeFileIsReportedAndTheRestIsSaved) {
  fs::remove(file("ressystem/Option.mco"));
  auto ran = player.cli({"options", "set", "resolution=1280x720", "quality=ultra"});
  EXPECT_EQ(ran.exitCode, 1);
  EXPECT_EQ(ran.err,
            "Resolution and fullscreen live in a game file, so they can only be saved once the "
            "game has finished "
            "downloading.\n");
  EXPECT_EQ(ran.out, "") << "a failed save prints only its error";
  EXPECT_FALSE(fs::exists(file("ressystem/Option.mco")));
  // The save is not all or nothing: the resolution fails and sets exit status 1, yet the quality
  // is written. The line ends on both sides make the match a whole line.
  EXPECT_THAT(readFile(file("QXD9.ini")), HasSubstr("\r\nQuality=Ultra\r\n"));
  auto shown = player.cli({"options"});
  EXPECT_THAT(shown.out, HasSubstr("\nresolution: not set\n"));
  EXPECT_THAT(shown.out, HasSubstr("\nquality: Ultra\n"));
}

TEST_F(DemoPlayer, GraphicsKeysWithoutTheWrapperFail) {
  fs::remove(file("d3d9.dll"));
  const std::string ini = readFile(file("QXD9.ini"));
  auto ran = player.cli({"options", "set", "vsync=off"});
  EXPECT_EQ(ran.exitCode, 1);
  EXPECT_THAT(ran.err, HasSubstr("Could not save the graphics settings: "));
  EXPECT_EQ(ran.out, "") << "a failed save prints only its error";
  EXPECT_THAT(player.cli({"options"}).out, HasSubstr("\ngraphics: not available (no d3d9.dll in the game folder)\n"));
  EXPECT_EQ(readFile(file("QXD9.ini")), ini);
}

TEST_F(DemoPlayer, SwitchingTheReShadePackSwitchesTheGraphicsFile) {
  auto on = player.cli({"packs", "enable", "reshade"});
  EXPECT_EQ(on.exitCode, 0) << on.err;
  EXPECT_THAT(readFile(file("QXD9.ini")), HasSubstr("[ReShade]\r\nEnabled=1\r\n"));
  auto off = player.cli({"packs", "disable", "reshade"});
  EXPECT_EQ(off.exitCode, 0) << off.err;
  EXPECT_THAT(readFile(file("QXD9.ini")), HasSubstr("[ReShade]\r\nEnabled=0\r\n"));
  // Case matters here: ReShade is accepted with exit status 0 but leaves the graphics file off,
  // unlike reshade above.
  auto other = player.cli({"packs", "enable", "ReShade"});
  EXPECT_EQ(other.exitCode, 0) << other.err;
  EXPECT_THAT(readFile(file("QXD9.ini")), HasSubstr("[ReShade]\r\nEnabled=0\r\n"));
}

using UpdateFitTest = ServedGame;

TEST_F(UpdateFitTest, AnUpdateFitsTheDisplayModeToTheScreen) {
  testing::VirtualScreen screen("1366x768");
  ASSERT_FALSE(screen.display().empty()) << "Xvfb (Debian xvfb) did not start";
  player->setEnv("DISPLAY", screen.display());
  publish(1);
  auto first = player->cli({"update"});
  ASSERT_EQ(first.exitCode, 0) << first.err;
  EXPECT_THAT(first.out,
              HasSubstr("\nresolution: 1920x1080 does not fit a 1366x768 screen, now 1360x768\n"));

  auto fit = player->cli({"options", "fit"});
  EXPECT_EQ(fit.out, "resolution: 1360x768 fits a 1366x768 screen\n");

  // With --json the fit happens all the same, and only the reports are printed.
  ASSERT_EQ(player->cli({"options", "set", "resolution=2560x1440"}).exitCode, 0);
  // Nothing new was published since the first update, so the fit must also happen in a run that
  // finds no new version.
  auto json = player->cli({"update", "--json"});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  EXPECT_THAT(json.out, Not(HasSubstr("resolution")));
  EXPECT_THAT(player->cli({"options"}).out, HasSubstr("\nresolution: 1360 \xC3\x97 768\n"));
}

TEST(CliOptions, HelpExitsZero) {
  Player player(NoServer);
  for (const std::vector<std::string>& args : {std::vector<std::string>{"options", "--help"},
                                               {"options", "set", "--help"},
                                               {"options", "fit", "--help"}}) {
    auto ran = player.cli(args);
    EXPECT_EQ(ran.exitCode, 0) << ran.err;
    EXPECT_THAT(ran.out, HasSubstr("Usage:"));
  }
  // Exit status 2 marks a wrong call: no pair to set, or a screen size that is not a size.
  EXPECT_EQ(player.cli({"options", "set"}).exitCode, 2);
  EXPECT_EQ(player.cli({"options", "fit", "--screen", "big"}).exitCode, 2);
}

}  // namespace
}  // namespace quelta::e2e
