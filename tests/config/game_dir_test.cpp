/*
 * These tests pin which folder the game goes into. defaultGameDir works purely on its arguments,
 * so every system's rules can be tried here with made-up paths and a fake probe. The functions for
 * an environment add the real surroundings: HOME supplies the default and QUELTA_GAME_DIR
 * overrides it. ResolveGameDirFor also tries to create the folder, while GameDirFor just names it.
 */
#include <filesystem>
#include <set>

#include <gmock/gmock.h>

#include "config/config.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace quelta::config {
namespace {

using quelta::testing::ScopedEnv;
using quelta::testing::TempDir;

// An install probe over a fixed set of folders that records what it was asked.
struct FakeInstalls {
  std::set<std::string> installed;
  std::vector<std::string> asked;
  // The returned probe holds a pointer to this object, so the object must stay in place for as
  // long as the probe is used. Paths are compared as plain strings, so a different spelling counts
  // as not installed.
  InstallProbe probe() {
    return [this](const std::string& folder) {
      asked.push_back(folder);
      return installed.count(folder) > 0;
    };
  }
};

TEST(DefaultGameDir, WindowsWithoutInstallIsTheGameFolderBesideTheLauncher) {
  FakeInstalls none;
  EXPECT_EQ(defaultGameDir("windows", "L", "H", "", none.probe()), "L/Game");
  EXPECT_EQ(defaultGameDir("windows", "L", "H", " (Test)", none.probe()), "L/Game (Test)");
  EXPECT_EQ(defaultGameDir("windows", "L", "H", " (Dev)", none.probe()), "L/Game (Dev)");
}

TEST(DefaultGameDir, WindowsProbesGameFolderThenLauncherFolderThenDocuments) {
  FakeInstalls none;
  (void)defaultGameDir("windows", "L", "H", " (Test)", none.probe());
  // With no install found, all three places are asked, in order of preference. The suffix joins
  // the launcher folder's own name, which gives a sibling "L (Test)" rather than a folder inside
  // L.
  EXPECT_THAT(none.asked, ::testing::ElementsAre("L/Game (Test)", "L (Test)", "H/Documents/Lumo Quelta (Test)"));
}

TEST(DefaultGameDir, WindowsPicksTheFirstFolderHoldingAnInstall) {
  struct Case {
    const char* name;
    std::set<std::string> installed;
    std::string suffix;
    std::string want;
  };
  // Where two folders hold an install, the one probed first wins. In the last case the install
  // belongs to "L/Game (Test)", which isn't asked about without the suffix, so the answer is the
  // plain fallback.
  const Case cases[] = {
      {"launcher folder only", {"L"}, "", "L"},
      {"game folder and launcher folder", {"L", "L/Game"}, "", "L/Game"},
      {"sibling test folder", {"L (Test)"}, " (Test)", "L (Test)"},
      {"documents only", {"H/Documents/Lumo Quelta (Dev)"}, " (Dev)", "H/Documents/Lumo Quelta (Dev)"},
      {"another environment's install", {"L/Game (Test)"}, "", "L/Game"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeInstalls fake{c.installed, {}};
    EXPECT_EQ(defaultGameDir("windows", "L", "H", c.suffix, fake.probe()), c.want);
  }
}

TEST(DefaultGameDir, WindowsWithoutHomeSkipsDocuments) {
  // Both paths an empty home could lead to are marked as installed, so probing either one would
  // change the result.
  FakeInstalls fake{{"/Documents/Lumo Quelta", "Documents/Lumo Quelta"}, {}};
  EXPECT_EQ(defaultGameDir("windows", "L", "", "", fake.probe()), "L/Game");
  EXPECT_THAT(fake.asked, ::testing::ElementsAre("L/Game", "L"));
}

TEST(DefaultGameDir, OtherSystemsNeverProbe) {
  struct Case {
    const char* system;
    std::string home;
    std::string suffix;
    std::string want;
  };
  // Without a home the parent folders are dropped too, leaving a relative name that still carries
  // the suffix.
  const Case cases[] = {
      {"linux", "/home/p", "", "/home/p/Games/Lumo Quelta"},
      {"linux", "/home/p", " (Test)", "/home/p/Games/Lumo Quelta (Test)"},
      {"freebsd", "/home/p", " (Dev)", "/home/p/Games/Lumo Quelta (Dev)"},
      {"darwin", "/Users/p", "", "/Users/p/Library/Application Support/Lumo Quelta"},
      {"darwin", "/Users/p", " (Test)", "/Users/p/Library/Application Support/Lumo Quelta (Test)"},
      {"linux", "", " (Test)", "Lumo Quelta (Test)"},
      {"darwin", "", "", "Lumo Quelta"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.system) + " home=" + c.home);
    // Installs sit where the Windows rules would find them, so the test fails if those rules leak
    // into another system.
    FakeInstalls everywhere{{"/L/Game", "/L"}, {}};
    EXPECT_EQ(defaultGameDir(c.system, "/L", c.home, c.suffix, everywhere.probe()), c.want);
    EXPECT_TRUE(everywhere.asked.empty());
  }
}

TEST(HasGameInstall, LooksForTheSettingsFileOfAnyKind) {
  TempDir dir;
  // An empty path is no install; it must not turn into a lookup from the root or the working
  // folder.
  EXPECT_FALSE(hasGameInstall(""));
  EXPECT_FALSE(hasGameInstall(dir.path()));
  // Mere existence counts: an empty file is enough, and so is a folder of that name in b.
  dir.write("a/reslauncher/settings.ini", "");
  std::filesystem::create_directories(dir.file("b/reslauncher/settings.ini"));
  EXPECT_TRUE(hasGameInstall(dir.file("a")));
  EXPECT_TRUE(hasGameInstall(dir.file("b")));
}

TEST(DefaultGameDirFor, UsesHomeOnThisSystem) {
  ScopedEnv env("HOME", "/home/player");
  // The expected paths have the Games form, so this test holds on systems such as Linux, not on
  // Windows or macOS.
  EXPECT_EQ(DefaultGameDirFor(Staging), "/home/player/Games/Lumo Quelta (Test)");
  // An unknown environment gets the folder without a suffix.
  EXPECT_EQ(DefaultGameDirFor(Environment("bogus")), "/home/player/Games/Lumo Quelta");
}

TEST(ResolveGameDirFor, CreatesTheDefaultFolder) {
  TempDir home;
  ScopedEnv env;
  // The override has to be unset, because a value from the developer's own shell would win over
  // HOME.
  env.set("HOME", home.path()).unset("QUELTA_GAME_DIR");
  std::string dir = ResolveGameDirFor(Dev);
  EXPECT_EQ(dir, home.file("Games/Lumo Quelta (Dev)"));
  EXPECT_TRUE(std::filesystem::is_directory(dir));
}

TEST(ResolveGameDirFor, GameDirVariableWinsAndIsCreatedAsGiven) {
  TempDir home, target;
  // Several missing levels, so creation has to make the parents as well.
  std::string wanted = target.file("deep/er/game");
  ScopedEnv env;
  env.set("HOME", home.path()).set("QUELTA_GAME_DIR", wanted);
  EXPECT_EQ(ResolveGameDirFor(Production), wanted);
  EXPECT_TRUE(std::filesystem::is_directory(wanted));
  // The default folder must not appear as a side effect when the override is used.
  EXPECT_FALSE(std::filesystem::exists(home.file("Games")));
}

TEST(ResolveGameDirFor, UncreatableFolderIsStillReturned) {
  TempDir dir;
  // A regular file can't contain a folder, so creation fails. The path comes back all the same,
  // which means a caller can't take the result as proof that the folder exists.
  std::string blocker = dir.write("file", "x");
  ScopedEnv env("QUELTA_GAME_DIR", blocker + "/game");
  EXPECT_EQ(ResolveGameDirFor(Production), blocker + "/game");
}

TEST(GameDirFor, NamesTheSameFolderAndCreatesNothing) {
  TempDir home, target;
  ScopedEnv env;
  env.set("HOME", home.path()).unset("QUELTA_GAME_DIR");
  EXPECT_EQ(GameDirFor(Dev), home.file("Games/Lumo Quelta (Dev)"));
  env.set("QUELTA_GAME_DIR", target.file("game"));
  EXPECT_EQ(GameDirFor(Production), target.file("game"));
  // Neither the default nor the override may be created by asking for the name.
  EXPECT_FALSE(std::filesystem::exists(home.file("Games")));
  EXPECT_FALSE(std::filesystem::exists(target.file("game")));
}

TEST(ExeDir, IsTheFolderOfThisTestProgram) {
  std::string dir = ExeDir();
  // This relies on the test binary being called test_config; renaming the build target breaks it.
  EXPECT_TRUE(std::filesystem::exists(dir + "/test_config"));
}

}  // namespace
}  // namespace quelta::config
