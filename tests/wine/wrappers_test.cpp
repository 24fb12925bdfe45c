/*
 * Checks how settings become the command words placed before the client, and which error comes
 * back when a wrapper is missing or a setting is out of range. The fixture fills a temporary
 * folder with executable scripts, and each test passes WrapperCommand an explicit search path
 * instead of relying on the machine's PATH.
 */
#include "wine/wrappers.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "standin.hpp"
#include "support/matchers.hpp"
#include "support/temp_dir.hpp"

namespace quelta::wine {
namespace {

using quelta::testing::ErrorIs;
using quelta::testing::ErrorText;
using quelta::testing::TempDir;
using testing::program;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class Wrappers : public ::testing::Test {
 protected:
  Wrappers() {
    for (const char* name : {"gamemoderun", "mangohud", "gamescope", "taskset"}) program(bin, name);
    // A folder that does not exist comes first, so each program found through this path also shows
    // that the search goes on past such an entry.
    path = "/nonexistent:" + bin.path();
  }
  TempDir bin;
  std::string path;
};

TEST_F(Wrappers, NoneSwitchedOnIsNoCommand) {
  auto command = WrapperCommand({}, path);
  ASSERT_TRUE(command.has_value());
  EXPECT_THAT(*command, IsEmpty());
}

TEST_F(Wrappers, GameModeMangoHudGamescopeAndTheOwnWrapperComeInThatOrder) {
  Settings s{.GameMode = true, .MangoHud = true, .Scope = {.On = true, .Width = 1280, .Height = 720},
             .Wrapper = {"taskset", "-c", "2-5"}};
  auto command = WrapperCommand(s, path);
  ASSERT_TRUE(command.has_value()) << command.error().text();
  EXPECT_THAT(*command, ElementsAre(bin.file("gamemoderun"), bin.file("mangohud"), bin.file("gamescope"), "-W", "1280",
                                    "-H", "720", "--", bin.file("taskset"), "-c", "2-5"));

  s.Scope = {.On = true};
  // Without a width and height there are no -W and -H, but the closing "--" stays.
  EXPECT_THAT(*WrapperCommand({.Scope = s.Scope}, path), ElementsAre(bin.file("gamescope"), "--"));
  // An absolute program needs no search, so even an empty path list will do.
  EXPECT_THAT(*WrapperCommand({.Wrapper = {bin.file("taskset")}}, ""), ElementsAre(bin.file("taskset")));
}

TEST_F(Wrappers, AWrapperThatIsNotThereIsNamed) {
  struct Case {
    Settings settings;
    std::string pathList;
    std::string want;
  };
  // With several wrappers missing, the first in command order is named. The last two cases have
  // the program on disk, but reach it only through a relative entry or a relative name.
  const Case cases[] = {
      {{.GameMode = true}, "/nonexistent", "gamemoderun is not installed"},
      {{.GameMode = true, .MangoHud = true}, "/nonexistent", "gamemoderun is not installed"},
      {{.Scope = {.On = true}}, "/nonexistent", "gamescope is not installed"},
      {{.Wrapper = {"strace", "-f"}}, "/nonexistent", "strace is not installed"},
      // The game folder is the client's working folder: a relative PATH entry is never searched.
      {{.MangoHud = true}, ".:" + bin.path().substr(1), "mangohud is not installed"},
      {{.Wrapper = {"./taskset"}}, path, "./taskset is not installed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    auto command = WrapperCommand(c.settings, c.pathList);
    ASSERT_FALSE(command.has_value());
    EXPECT_THAT(command.error(), ErrorIs(ErrWrapperMissing));
    EXPECT_THAT(command.error(), ErrorText(c.want));
  }
}

TEST_F(Wrappers, AnUnusableSettingIsRefused) {
  EXPECT_THAT(WrapperCommand({.Scope = {.On = true, .Width = -1}}, path).error(),
              ErrorText("gamescope width -1 is not between 0 and 16384"));
  EXPECT_THAT(WrapperCommand({.Scope = {.On = true, .Height = 20000}}, path).error(), ErrorIs(ErrBadWrapper));
  // The first word is the program; a later word does not make up for it being empty.
  EXPECT_THAT(WrapperCommand({.Wrapper = {"", "x"}}, path).error(), ErrorText("the custom wrapper names no program"));
}

}  // namespace
}  // namespace quelta::wine
