#include <filesystem>

#include <gtest/gtest.h>

#include "app/app.hpp"
#include "core/files.hpp"
#include "game_service.hpp"
#include "platform/platform.hpp"
#include "support/matchers.hpp"
#include "support/temp_dir.hpp"

namespace quelta::app {
namespace {

using quelta::testing::TempDir;
namespace fs = std::filesystem;
using CleanRun = testing::AppFixture;

TEST(ProtectedPath, RulesInOrder) {
  // The protected name is that of the running program, here the test binary, so it is looked up
  // and not written out.
  std::string exe = files::baseName(platform::executablePath().value());
  // Letter case matters except for the screenshot folders, which also match in the singular. Names
  // such as launch-debug.sh and the ending -debug.log protect a file in any folder, while the
  // program's own name counts just as the first part of the path. A backslash separates folders
  // like a slash, and a longer name such as screenshotsX is no match.
  struct Case {
    std::string path;
    bool protect;
  } cases[] = {
      {".dl-1234/part-00000", true},
      {".dl-", true},
      {".DL-x/a", false},
      {"Screenshots/shot1.png", true},
      {"SCREENSHOT/x.bmp", true},
      {"screenshotsX/a", false},
      {"tools/launch-debug.sh", true},
      {"Launch-Debug.sh", false},
      {"Logs/game-debug.log", true},
      {"-debug.log", true},
      {"Logs/game-DEBUG.log", false},
      {"reslauncher/settings.ini", true},
      {"reslauncher\\filecache.txt", true},
      {"reslauncher/Settings.ini", false},
      {"reslauncher/other.txt", false},
      {exe, true},
      {exe + "/inside", true},
      {"data/" + exe, false},
      {"data/a.bin", false},
  };
  for (const auto& c : cases) EXPECT_EQ(protectedPath(c.path), c.protect) << c.path;
}

TEST(WithoutOwnFiles, DropsProtectedPathsAndTheOldLauncherAtTheTopOnly) {
  std::vector<manifest::Entry> entries;
  for (const char* p : {"Client.exe", "launcher.EXE", "LUpdater.exe", "data/Launcher.exe", "Screenshots/a.png",
                        "reslauncher/settings.ini", "b.bin"}) {
    entries.push_back(manifest::Entry{.Path = p});
  }
  std::vector<std::string> kept;
  for (const auto& e : withoutOwnFiles(entries)) kept.push_back(e.Path);
  // The old launcher's names match in any letter case, but data/Launcher.exe stays because it is
  // not at the top. The order of the remaining entries is kept as well.
  EXPECT_EQ(kept, (std::vector<std::string>{"Client.exe", "data/Launcher.exe", "b.bin"}));
}

TEST(PruneEmptyDirs, RemovesNestedEmptyFoldersAndKeepsThoseWithFiles) {
  TempDir dir;
  // Old holds nothing but Sub, so it becomes empty once Sub is gone; the folders have to be
  // handled from the deepest up.
  fs::create_directories(dir.file("Data/Old/Sub"));
  fs::create_directories(dir.file("screenshots"));
  dir.write("Data/keep/file.txt", "x");
  pruneEmptyDirs(dir.path());
  EXPECT_FALSE(dir.exists("Data/Old"));
  // Protection does not extend to an empty folder, even one with a screenshot name.
  EXPECT_FALSE(dir.exists("screenshots"));
  EXPECT_TRUE(dir.exists("Data/keep/file.txt"));
  EXPECT_TRUE(fs::exists(dir.path()));
}

// A listed file may be a link to a shared copy (one set of big files for two environments);
// what counts is the path inside the game folder, not where the link points.
TEST_F(CleanRun, JudgesLinksByTheirOwnPathInTheGameFolder) {
  service.m.Version = 1;
  service.add("Client.exe", "the client");
  service.add("data/big.pak", "big");
  service.publish();
  TempDir shared;
  shared.write("big.pak", "big");
  game.write("Client.exe", "the client");
  fs::create_directories(game.file("data"));
  fs::create_symlink(shared.file("big.pak"), game.file("data/big.pak"));
  fs::create_symlink("../Client.exe", game.file("data/old.pak"));
  game.write("reslauncher/settings.ini", "[SETTINGS]\nCVERSION=1\n");

  auto result = Clean(a, background());
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(result->removed, 1);
  EXPECT_EQ(result->freed, static_cast<int64_t>(std::string("../Client.exe").size())) << "the link's own size";
  EXPECT_TRUE(fs::is_symlink(game.file("data/big.pak")));
  EXPECT_FALSE(fs::is_symlink(game.file("data/old.pak")));
  EXPECT_EQ(shared.read("big.pak"), "big");
  EXPECT_EQ(game.read("Client.exe"), "the client");
}

TEST(Uninstall, KeepsProtectedEntriesAndLeavesOnlyVersionZero) {
  TempDir dir;
  std::string exe = files::baseName(platform::executablePath().value());
  dir.write(exe, "me");
  dir.write("screenshots/a.png", "shot");
  dir.write(".dl-abc/part-00000", "part");
  dir.write("client-debug.log", "log");
  dir.write("reslauncher/settings.ini", "[SETTINGS]\nCVERSION=12\nOTHER=1\n");
  dir.write("reslauncher/filecache.txt", "quelta-filecache 1\n");
  dir.write("Client.exe", "client");
  dir.write("data/a.bin", "a");
  App a;
  a.Config.GameDir = dir.path();
  auto removed = Uninstall(a);
  ASSERT_TRUE(removed) << removed.error().text();
  EXPECT_EQ(removed->removed, 3);  // reslauncher, Client.exe, data
  EXPECT_TRUE(removed->failed.empty());
  for (const auto& kept : {exe, std::string("screenshots/a.png"), std::string(".dl-abc/part-00000"),
                           std::string("client-debug.log")}) {
    EXPECT_TRUE(dir.exists(kept)) << kept;
  }
  EXPECT_FALSE(dir.exists("Client.exe"));
  EXPECT_FALSE(dir.exists("data"));
  EXPECT_FALSE(dir.exists("reslauncher/filecache.txt"));
  EXPECT_EQ(dir.read("reslauncher/settings.ini"), "[SETTINGS]\nCVERSION=0\n");
}

TEST(Uninstall, MissingGameFolderFailsAndWritesNothing) {
  TempDir dir;
  App a;
  a.Config.GameDir = dir.file("absent");
  auto removed = Uninstall(a);
  ASSERT_FALSE(removed);
  EXPECT_TRUE(isNotExist(removed.error()));
  EXPECT_FALSE(dir.exists("absent"));
}

TEST(Installed, NeedsANonEmptyClientFile) {
  TempDir dir;
  EXPECT_FALSE(installed(dir.path()));
  dir.write("Client.exe", "");
  // An empty file under the right name does not count as an installed client.
  EXPECT_FALSE(installed(dir.path()));
  dir.write("Client.exe", "MZ");
  EXPECT_TRUE(installed(dir.path()));
  TempDir other;
  fs::create_directories(other.file("Client.exe"));
  // Nor does a folder with the client's name.
  EXPECT_FALSE(installed(other.path()));
}

TEST(RemoveStaleDownloads, DeletesOnlyDownloadFolders) {
  TempDir dir;
  dir.write(".dl-old/part-00000", "x");
  dir.write(".hidden/keep", "x");
  dir.write(".dl-file", "a file, not a folder");
  // Both the .dl- prefix and being a folder are required: .hidden lacks the first and the plain
  // file .dl-file the second, so both stay.
  removeStaleDownloads(dir.path());
  EXPECT_FALSE(dir.exists(".dl-old"));
  EXPECT_TRUE(dir.exists(".hidden/keep"));
  EXPECT_TRUE(dir.exists(".dl-file"));
}

}  // namespace
}  // namespace quelta::app
