/*
 * Saves a change to every launcher option at once and checks what happens when some parts cannot
 * be written. SaveOptions works through the parts in a fixed order and collects a failure for each
 * one that fails, without stopping at it. The tests compare those failures and their texts, then
 * read the options back to see that the other parts were stored. Preferences and game files live
 * in separate temporary folders, so a broken game folder does not affect the server choice.
 */
#include <gmock/gmock.h>

#include <filesystem>
#include <string>

#include "app/options.hpp"
#include "prefs/prefs.hpp"
#include "support/immutable_file.hpp"
#include "support/temp_dir.hpp"

namespace quelta::app {
namespace {

using quelta::testing::ImmutableFile;
using quelta::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::StartsWith;

struct OptionsFixture : ::testing::Test {
  TempDir game;
  TempDir config;
  App a;

  void SetUp() override {
    a.usePreferences(prefs::Store(config.path()));
    a.Config.GameDir = game.path();
    // Graphics settings are saved only with d3d9.dll present, and resolution and fullscreen only
    // with Option.mco, so both must exist for a full save.
    game.write("d3d9.dll", "dll");
    game.write("QXD9.ini", "[Graphics]\r\nQuality=High\r\n");
    game.write("ressystem/Option.mco", std::string(64, '\0'));
  }

  // One change to every part, each away from what is stored.
  OptionsChange everyPart() const {
    OptionsChange change;
    // Inverting the stored value makes sure there is a change to save, whatever the default is.
    change.MultiClient = !MultiClientAllowed(a);
    GraphicsSettings graphics = Graphics(a).Settings;
    graphics.Quality = "Ultra";
    change.Graphics = graphics;
    change.Resolution = DisplayResolution{1280, 720};
    change.Fullscreen = true;
    change.RewriteSettingsFile = true;
    change.Server = config::Staging;
    return change;
  }
};

std::vector<OptionsPart> partsOf(const OptionsSaved& saved) {
  std::vector<OptionsPart> parts;
  for (const auto& f : saved.Failures) parts.push_back(f.Part);
  return parts;
}

TEST_F(OptionsFixture, AGraphicsFileThatCannotBeWrittenIsToldAndTheLaterPartsAreStillSaved) {
  // The immutable flag stops root as well, which plain permission bits would not.
  ImmutableFile locked(game.file("QXD9.ini"));
  if (!locked.ok()) GTEST_SKIP() << "the immutable flag needs root";
  const bool multiBefore = MultiClientAllowed(a);

  OptionsSaved saved = SaveOptions(a, everyPart());

  ASSERT_THAT(partsOf(saved), ElementsAre(OptionsPart::Graphics));
  EXPECT_THAT(FailureText(saved.Failures[0]), StartsWith("Could not save the graphics settings: "));
  EXPECT_EQ(MultiClientAllowed(a), !multiBefore);
  Options now = ReadOptions(a);
  EXPECT_EQ(now.Graphics.Settings.Quality, "High");
  EXPECT_EQ(now.Display(), (DisplayMode{1280, 720, true}));
  EXPECT_TRUE(game.exists("reslauncher/settings.ini"));
  EXPECT_TRUE(saved.ServerStored);
  EXPECT_EQ(now.Server, config::Staging);
}

TEST_F(OptionsFixture, EachPartThatCannotBeSavedIsToldInTheOrderItIsSaved) {
  std::filesystem::remove(game.file("d3d9.dll"));
  std::filesystem::remove(game.file("ressystem/Option.mco"));
  // A plain file called reslauncher makes it impossible to write settings.ini below it.
  game.write("reslauncher", "a file where the folder belongs");

  OptionsSaved saved = SaveOptions(a, everyPart());

  EXPECT_THAT(partsOf(saved),
              ElementsAre(OptionsPart::Graphics, OptionsPart::Display, OptionsPart::SettingsFile));
  std::vector<std::string> told;
  for (const auto& f : saved.Failures) told.push_back(FailureText(f));
  EXPECT_THAT(told, ElementsAre("Could not save the graphics settings: no d3d9.dll in the game folder",
                                "Resolution and fullscreen live in a game file, so they can only "
                                "be saved once the game has finished downloading.",
                                StartsWith("Could not save the launcher settings: ")));
  EXPECT_TRUE(saved.ServerStored);
}

}  // namespace
}  // namespace quelta::app
