/*
 * Checks how the launcher shows and changes the graphics settings kept in QXD9.ini. Graphics()
 * reads the file and adds the defaults and choices, SaveGraphics() writes settings back, and
 * PackSwitched() carries the state of the reshade pack into the file. Writing depends on d3d9.dll
 * being in the game folder, so tests place or omit that file first. Problems go to OnNote, which
 * the fixture collects.
 */
#include <gmock/gmock.h>

#include <filesystem>

#include "app/app.hpp"
#include "core/json.hpp"
#include "support/temp_dir.hpp"

namespace quelta::app {
namespace {

namespace fs = std::filesystem;
using quelta::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Windows line ends are part of the content, so comparing with this string also shows that they
// were left alone.
const std::string shipped =
    "[Graphics]\r\nQuality=High\r\nVSync=1\r\nFpsCounter=2\r\n\r\n[UIScale]\r\nScale=1.50\r\n\r\n["
    "ReShade]\r\nEnabled=1\r\n";

struct GraphicsFixture : ::testing::Test {
  TempDir game;
  App a;
  std::vector<std::string> notes;
  void SetUp() override {
    a.Config.GameDir = game.path();
    a.OnNote = [this](const std::string& n) { notes.push_back(n); };
  }
};

TEST_F(GraphicsFixture, ShowsTheFileAndTheChoicesUnderTheirJsonNames) {
  game.write("QXD9.ini", shipped);
  game.write("d3d9.dll", "dll");
  // The scale of 1.50 in the file appears as 150 percent with uiAuto off, while the default of 0
  // goes with uiAuto on.
  json::Value info = json::encode(Graphics(a));
  // The expected text is parsed and dumped again, so its line breaks and blanks do not matter, but
  // names and values do.
  EXPECT_EQ(info.dump(), json::Value::parse(R"({
    "available": true,
    "settings": {"quality": "High", "vsync": true, "uiScale": 150, "uiAuto": false, "reshade": true, "fpsCounter": 2},
    "defaults": {"quality": "Off", "vsync": false, "uiScale": 0, "uiAuto": true, "reshade": false, "fpsCounter": 0},
    "qualities": [{"value": "Off", "label": "Low"}, {"value": "Balanced", "label": "Medium"},
                  {"value": "High", "label": "High"}, {"value": "Ultra", "label": "Ultra"}],
    "uiScales": [100, 125, 150, 175, 200, 225, 250, 275, 300, 325, 350, 375, 400],
    "fpsCounters": [{"value": 0, "label": "Off"}, {"value": 2, "label": "Compact"}, {"value": 1, "label": "Detailed"}]})")
                             .dump());
  EXPECT_THAT(notes, IsEmpty());
}

TEST_F(GraphicsFixture, WithoutTheWrapperTheValuesShowButNothingIsWritten) {
  game.write("QXD9.ini", shipped);
  GraphicsInfo info = Graphics(a);
  EXPECT_FALSE(info.Available);
  EXPECT_EQ(info.Settings.Quality, "High");

  qxd9::Settings s = info.Settings;
  s.Quality = "Ultra";
  qxd9::Saved saved = SaveGraphics(a, s);
  // Neither written nor an error: a missing wrapper is a normal state and not a failure to report.
  EXPECT_FALSE(saved.written);
  EXPECT_FALSE(saved.err);
  PackSwitched(a, "reshade", false);
  EXPECT_EQ(game.read("QXD9.ini"), shipped);
  EXPECT_FALSE(game.exists("QXD9.ini.bak"));

  game.write("d3d9.dll", "dll");
  // The same settings go through once the wrapper is there, so its absence was the one thing
  // holding them back.
  EXPECT_TRUE(SaveGraphics(a, s).written);
  EXPECT_EQ(qxd9::Load(game.path()).settings.Quality, "Ultra");
}

TEST_F(GraphicsFixture, TheReShadePackSwitchesTheFile) {
  game.write("d3d9.dll", "dll");
  game.write("QXD9.ini", "[Graphics]\nQuality=High\n");
  // An absent key already means off, so the file must not gain a section just to say so.
  PackSwitched(a, "reshade", false);  // off where the key is absent: nothing to write
  EXPECT_EQ(game.read("QXD9.ini"), "[Graphics]\nQuality=High\n");
  // Ids are compared with their letter case, so "ReShade" is a different pack.
  PackSwitched(a, "ReShade", true);  // another id
  PackSwitched(a, "hd-textures", true);
  EXPECT_EQ(game.read("QXD9.ini"), "[Graphics]\nQuality=High\n");

  PackSwitched(a, "reshade", true);
  EXPECT_EQ(game.read("QXD9.ini"), "[Graphics]\nQuality=High\n\n[ReShade]\nEnabled=1\n");
  PackSwitched(a, "reshade", false);
  // Switching off keeps the section and writes 0, so the file does not return to its first form.
  EXPECT_EQ(game.read("QXD9.ini"), "[Graphics]\nQuality=High\n\n[ReShade]\nEnabled=0\n");
  EXPECT_THAT(notes, IsEmpty());
}

TEST_F(GraphicsFixture, ProblemsBecomeNotes) {
  game.write("d3d9.dll", "dll");
  // A directory under the file's name makes both reading and writing fail.
  fs::create_directory(game.file("QXD9.ini"));  // unreadable
  GraphicsInfo info = Graphics(a);
  EXPECT_EQ(info.Settings, qxd9::DefaultSettings);
  PackSwitched(a, "reshade", true);
  // One note from each of the two calls; the count is asserted first because the lines below index
  // into the list.
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_THAT(notes[0], StartsWith("graphics: read QXD9.ini: "));
  EXPECT_THAT(notes[1], StartsWith("graphics: QXD9.ini [ReShade] Enabled: "));
}

}  // namespace
}  // namespace quelta::app
