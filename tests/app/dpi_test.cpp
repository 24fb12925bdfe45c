/*
 * Checks how the HIGHDPIAWARE compatibility layer is set and removed, from the inside out.
 * dpiLayers() rewrites one layer string, setDPILayer() applies that to an executable's entry in a
 * JSON store, and syncDPICompat() picks the direction by whether the game folder holds the
 * d3d9.dll wrapper. The store fixture points XDG_CONFIG_HOME at a temporary folder before a store
 * call, so the user's real settings stay out of it, and the sync fixture adds a game folder and
 * collects notes.
 */
#include "app/dpi.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "app/app.hpp"
#include "core/json.hpp"
#include "platform/compat_layers.hpp"
#include "support/matchers.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace quelta::app {
namespace {

using quelta::testing::ErrorHas;
using quelta::testing::ErrorIs;
using quelta::testing::ScopedEnv;
using quelta::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(DPILayers, RewritesOnlyWhatTheWrapperCallsFor) {
  struct Case {
    const char* value;
    bool want;
    DpiRewrite out;
  };
  // A result without a change has an empty value, not a copy of the input, so a caller must look
  // at changed before it uses value.
  const DpiRewrite same{};
  // Each row is a stored string, whether the layer is wanted, and the rewrite. Removing the last
  // layer asks for the entry to be erased instead of leaving a bare "~", but a "~" that was there
  // already is no change. Taking HIGHDPIAWARE out of "~ HIGHDPIAWARE RUNASADMIN" leaves "~
  // RUNASADMIN".
  const Case cases[] = {
      {"", true, {.value = "~ HIGHDPIAWARE", .changed = true}},
      {"~ RUNASADMIN", true, {.value = "~ RUNASADMIN HIGHDPIAWARE", .changed = true}},
      // The player's own DPI choice, in any letter case, holds HIGHDPIAWARE back.
      {"~ DPIUNAWARE", true, same},
      {"~ gdiDpiScaling", true, same},
      // Already there in another letter case: left as it is, not normalised.
      {"~ highdpiaware", true, same},
      {"RunAsAdmin   highdpiaware", true, same},
      {"~ HIGHDPIAWARE", false, {.erase = true, .changed = true}},
      {"~ HIGHDPIAWARE RUNASADMIN", false, {.value = "~ RUNASADMIN", .changed = true}},
      {"~ RUNASADMIN", false, same},
      {"", false, same},
      {"~ DPIUNAWARE HighDpiAware", false, {.value = "~ DPIUNAWARE", .changed = true}},
      // A rewrite puts the tilde in front, keeps the tokens' order and case, single blanks.
      {"\tRunAsAdmin\n~  WinXpSp3 ",
       true,
       {.value = "~ RunAsAdmin WinXpSp3 HIGHDPIAWARE", .changed = true}},
      {"WINXPSP3 ~ HIGHDPIAWARE", false, {.value = "~ WINXPSP3", .changed = true}},
      {"~", false, same},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(::testing::Message() << '"' << tc.value << "\" want " << tc.want);
    DpiRewrite got = dpiLayers(tc.value, tc.want);
    EXPECT_EQ(got.changed, tc.out.changed);
    EXPECT_EQ(got.erase, tc.out.erase);
    EXPECT_EQ(got.value, tc.out.value);
  }
}

// The per-user store beside launcher.json, in a folder of the test's own.
struct DPIStore : ::testing::Test {
  TempDir home;
  // Members are initialised in the order of declaration: home must stand before env and folder,
  // and folder before storePath.
  ScopedEnv env{"XDG_CONFIG_HOME", home.file("config")};
  std::string folder = home.file("config/LumoQuelta");
  std::string storePath = folder + "/compat-layers.json";
  // Serves purely as a key in the store; no such file exists. DPISync replaces it with a path in
  // its own game folder.
  std::string exe = "/games/Lumo Quelta/Client.exe";

  json::Value stored() const {
    auto doc = json::parse(home.read("config/LumoQuelta/compat-layers.json"));
    // An unreadable store gives a default value, so a comparison in the test fails instead of the
    // helper throwing.
    return doc ? *doc : json::Value();
  }
  void writeStore(const std::string& text) const {
    // Takes raw text and not a JSON value, so that damaged content can be planted too.
    home.write("config/LumoQuelta/compat-layers.json", text);
  }
};

TEST_F(DPIStore, IsCreatedOnlyWhenAValueIsWritten) {
  // Removing a layer from a store that does not exist is a success without a change, and not even
  // the config folder may appear.
  auto changed = setDPILayer(exe, false);
  ASSERT_TRUE(changed.has_value()) << changed.error().text();
  EXPECT_FALSE(*changed);
  EXPECT_FALSE(std::filesystem::exists(home.file("config")));

  changed = setDPILayer(exe, true);
  ASSERT_TRUE(changed.has_value()) << changed.error().text();
  EXPECT_TRUE(*changed);
  EXPECT_EQ(stored(), json::Value({{exe, "~ HIGHDPIAWARE"}}));
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: the owner may write, others may
  // read and enter.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  // The store is the sole file in the folder, so no temporary file of the writing is left behind.
  EXPECT_THAT(home.names("config/LumoQuelta"), ElementsAre("compat-layers.json"));

  // Set again: nothing to change, nothing written.
  changed = setDPILayer(exe, true);
  ASSERT_TRUE(changed.has_value());
  EXPECT_FALSE(*changed);
}

// Setting and then removing the layer must lead back to the starting content. The other entries
// cover what a rewrite could spoil: a path that differs only in case, escaped and accented text, a
// HIGHDPIAWARE that belongs to another game, and a value that is no string. Such a value is an
// error just for the executable being changed.
TEST_F(DPIStore, KeepsEveryOtherNameAsItWas) {
  // Names are paths compared exactly: the one in capitals is another executable's.
  const json::Value others = json::parse(R"({
    "/games/LUMO QUELTA/Client.exe": "~ RUNASADMIN",
    "/other/Game.exe": "~ \u00e9t\u00e9 \"quoted\" \\ HIGHDPIAWARE",
    "/odd/Tool.exe": {"kept": [1, 2.5, null]}
  })")
                                 .value();
  writeStore(json::dump(others));

  auto changed = setDPILayer(exe, true);
  ASSERT_TRUE(changed.has_value()) << changed.error().text();
  EXPECT_TRUE(*changed);
  json::Value want = others;
  want[exe] = "~ HIGHDPIAWARE";
  EXPECT_EQ(stored().dump(), want.dump());

  changed = setDPILayer(exe, false);  // only HIGHDPIAWARE was there: the name goes
  ASSERT_TRUE(changed.has_value()) << changed.error().text();
  EXPECT_TRUE(*changed);
  EXPECT_EQ(stored().dump(), others.dump());
  EXPECT_THAT(home.names("config/LumoQuelta"), ElementsAre("compat-layers.json"));
}

// A store that cannot be understood is reported and kept byte for byte, since writing a new one
// would lose the player's other entries. An empty file counts as damaged too, unlike a missing
// one, which is simply no settings yet.
TEST_F(DPIStore, AWrongTypedValueOrADamagedFileIsLeftUntouched) {
  struct Case {
    const char* text;
    const char* error;
  };
  for (const auto& tc :
       {Case{R"({"/games/Lumo Quelta/Client.exe": 5})", "holds a number, not a string"},
        Case{R"({"/games/Lumo Quelta/Client.exe": null})", "holds a null, not a string"},
        Case{R"({"/other/Game.exe": "~ RUNASADMIN",)", "damaged"},
        Case{R"(["/games/Lumo Quelta/Client.exe"])", "not a JSON object"}, Case{"", "damaged"}}) {
    SCOPED_TRACE(tc.text);
    writeStore(tc.text);
    // Removal must fail as setting does: a damaged store may not pass for one without the entry.
    for (bool want : {true, false}) {
      auto changed = setDPILayer(exe, want);
      ASSERT_FALSE(changed.has_value());
      EXPECT_THAT(changed.error(), ErrorHas(tc.error));
      // The message names the store's path besides the reason, so the player can find the file.
      EXPECT_THAT(changed.error(), ErrorHas(storePath));
      EXPECT_EQ(home.read("config/LumoQuelta/compat-layers.json"), tc.text);
      EXPECT_THAT(home.names("config/LumoQuelta"), ElementsAre("compat-layers.json"));
    }
  }
  writeStore(R"({"/games/Lumo Quelta/Client.exe": 5})");
  // Callers can tell this case by the error itself, without reading its text.
  EXPECT_THAT(setDPILayer(exe, true).error(), ErrorIs(platform::ErrCompatLayerNotString));
}

// A game folder with or without the wrapper, and the notes of one launch's sync.
struct DPISync : DPIStore {
  TempDir game;
  App a;
  std::vector<std::string> notes;
  void SetUp() override {
    a.Config.GameDir = game.path();
    a.OnNote = [this](const std::string& n) { notes.push_back(n); };
    // Keys in the store are full paths, so the executable must be the one in this game folder for
    // the notes and the entry to agree.
    exe = game.file("Client.exe");
  }
};

// Walks one store through the states in order, each step building on the one before: layer set,
// folder in the wrapper's place, wrapper present, wrapper still present. A note appears only in
// the steps that change the store.
TEST_F(DPISync, SetsTheLayerWithoutTheWrapperAndRemovesItWithIt) {
  const std::string set = "dpi: HIGHDPIAWARE set for " + game.file("Client.exe") +
                          " (sharp, native resolutions with Windows scaling)";
  const std::string removed =
      "dpi: HIGHDPIAWARE removed for " + game.file("Client.exe") + " (the shim handles DPI itself)";

  a.syncDPICompat(exe);
  EXPECT_THAT(notes, ElementsAre(set));
  EXPECT_EQ(stored()[exe], "~ HIGHDPIAWARE");

  // A folder of that name is not the wrapper.
  std::filesystem::create_directory(game.file("d3d9.dll"));
  notes.clear();
  a.syncDPICompat(exe);
  EXPECT_THAT(notes, IsEmpty());
  std::filesystem::remove(game.file("d3d9.dll"));

  // The name is in capitals here, so the wrapper has to be found whatever its letter case, also on
  // a file system that tells cases apart.
  game.write("D3D9.dll", "wrapper");
  a.syncDPICompat(exe);
  EXPECT_THAT(notes, ElementsAre(removed));
  EXPECT_FALSE(stored().contains(exe));

  notes.clear();
  a.syncDPICompat(exe);
  EXPECT_THAT(notes, IsEmpty());
}

TEST_F(DPISync, AStoreThatCannotBeReachedIsOnlyNotedAndTheLaunchGoesOn) {
  // With a plain file where the folder should be, the store's path cannot be opened, and the
  // system's reason, "not a directory", has to reach the note.
  home.write("config/LumoQuelta", "a file where the settings folder belongs");
  game.write("Client.exe", "#!/bin/sh\nexit 0\n");
  auto started = a.Launch("tok", 7, "");
  ASSERT_TRUE(started.has_value()) << started.error().text();
  // Wait() returns an error that tests false when the process ended well, so the script really ran
  // in spite of the failed sync.
  EXPECT_FALSE(started->Wait());
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_THAT(notes[0], ::testing::StartsWith("dpi: compatibility layer for " + exe + ": "));
  EXPECT_THAT(notes[0], ::testing::HasSubstr("not a directory"));
}

}  // namespace
}  // namespace quelta::app
