/*
 * Checks which files removeDisabledPacks deletes when an optional pack is switched off, and how
 * OptionalPacks lists the packs of a manifest. The first takes the manifest directly, consults
 * PackEnabled about the packs, and reports a failed deletion through OnNote. The fixture backs
 * these two callbacks with a set and a list, which the tests fill and read. OptionalPacks has no
 * argument and works from the manifest last given to noteManifest, so that call has to come first.
 */
#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "app/app.hpp"
#include "app/app_test_peer.hpp"
#include "core/sha256.hpp"
#include "support/temp_dir.hpp"

namespace quelta::app {
namespace {

using quelta::testing::TempDir;
namespace fs = std::filesystem;

// A pack's file whose shipped content is its own path.
manifest::Entry entry(const std::string& path, int64_t size = 1) {
  // A test makes a file count as the pack's own by writing the path as its content; anything else
  // fails the hash and counts as the player's. The size of 1 is not the real length, so deletion
  // must not depend on it.
  return manifest::Entry{.Path = path, .SHA256 = sha256Hex(path), .Size = size, .URL = "http://127.0.0.1:1/" + path};
}

struct PacksFixture : ::testing::Test {
  TempDir dir;
  App a;
  std::set<std::string> enabled;
  std::vector<std::string> notes;
  void SetUp() override {
    a.Config.GameDir = dir.path();
    // Looks the set up at the time of the call, so a test may change it after SetUp.
    a.PackEnabled = [this](const std::string& id) { return enabled.contains(id); };
    a.OnNote = [this](const std::string& n) { notes.push_back(n); };
  }
};

TEST_F(PacksFixture, DisabledPackLosesItsFilesButKeepsConfigFilesAndPrunesFolders) {
  manifest::Manifest m;
  m.Optional.push_back(manifest::Pack{.ID = "reshade",
                                      .Files = {entry("Mods/Pack/Textures/a.dds"), entry("ReShade.INI"),
                                                entry("Mods/reshade.log"), entry("QXD9.ini"),
                                                entry("screenshots/pack.png"), entry("Mods/Pack/b.dds")}});
  m.Optional.push_back(manifest::Pack{.ID = "hd", .Files = {entry("hd/on.bin")}});
  enabled = {"hd"};
  for (const char* p : {"Mods/Pack/Textures/a.dds", "ReShade.INI", "Mods/reshade.log", "QXD9.ini",
                        "screenshots/pack.png", "Mods/Pack/b.dds", "hd/on.bin"}) {
    dir.write(p, p);
  }
  manifest::Cache cache;
  // Only a.dds and b.dds count. The ini files, the log and the screenshot stay although their
  // content matches the manifest, and the pack hd is enabled.
  EXPECT_EQ(AppTestPeer(a).removeDisabledPacks(m, cache), 2);
  // Textures and then Pack are removed as they become empty.
  EXPECT_FALSE(dir.exists("Mods/Pack"));
  EXPECT_TRUE(dir.exists("Mods/reshade.log")) << "Mods still holds a kept file";
  for (const char* kept : {"ReShade.INI", "QXD9.ini", "screenshots/pack.png", "hd/on.bin"}) {
    EXPECT_TRUE(dir.exists(kept)) << kept;
  }
  EXPECT_TRUE(notes.empty());
}

TEST_F(PacksFixture, FilesAlreadyGoneAndFoldersOnDiskAreLeftAlone) {
  manifest::Manifest m;
  m.Optional.push_back(manifest::Pack{.ID = "p", .Files = {entry("p/gone.bin"), entry("p/folder")}});
  fs::create_directories(dir.file("p/folder/inside"));
  manifest::Cache cache;
  // A missing file and a folder in a file's place are neither deleted nor counted.
  EXPECT_EQ(AppTestPeer(a).removeDisabledPacks(m, cache), 0);
  EXPECT_TRUE(dir.exists("p/folder/inside"));
}

TEST_F(PacksFixture, OnlyThePacksOwnFilesGoAndNothingThroughALinkOrASeedFile) {
  TempDir outside;
  // The content matches the manifest's hash, so only the link in the path keeps this file from
  // being deleted.
  outside.write("shader.fx", "reshade-shaders/shader.fx");
  manifest::Manifest m;
  m.Optional.push_back(manifest::Pack{.ID = "p",
                                      .Files = {entry("p/own.dll"), entry("p/mine.dll"), entry("reshade-shaders/shader.fx"),
                                                entry("ressystem/KeyMapping.mco")}});
  dir.write("p/own.dll", "p/own.dll");
  dir.write("p/mine.dll", "the player's own");
  fs::create_directory_symlink(outside.path(), dir.file("reshade-shaders"));
  // This one matches its hash too and lies in a real folder; it stays because of which file it is.
  dir.write("ressystem/KeyMapping.mco", "ressystem/KeyMapping.mco");
  manifest::Cache cache;
  EXPECT_EQ(AppTestPeer(a).removeDisabledPacks(m, cache), 1);
  EXPECT_FALSE(dir.exists("p/own.dll"));
  EXPECT_EQ(dir.read("p/mine.dll"), "the player's own");
  EXPECT_TRUE(fs::is_symlink(dir.file("reshade-shaders")));
  EXPECT_EQ(outside.read("shader.fx"), "reshade-shaders/shader.fx");
  EXPECT_TRUE(dir.exists("ressystem/KeyMapping.mco"));
}

TEST_F(PacksFixture, FailedDeletionIsNotedAndNotCounted) {
  manifest::Manifest m;
  m.Optional.push_back(manifest::Pack{.ID = "p", .Files = {entry("p/a.bin")}});
  std::string path = dir.write("p/a.bin", "p/a.bin");
  // An immutable file cannot be deleted, not even by root.
  if (std::system(("chattr +i '" + path + "' 2>/dev/null").c_str()) != 0) GTEST_SKIP() << "no chattr here";
  manifest::Cache cache;
  // Kept in a variable so that the flag is cleared before any check can end the test. Otherwise an
  // undeletable file would be left in the temporary folder.
  int64_t removed = AppTestPeer(a).removeDisabledPacks(m, cache);
  (void)std::system(("chattr -i '" + path + "'").c_str());
  EXPECT_EQ(removed, 0);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_TRUE(notes[0].starts_with("optional pack p: could not remove p/a.bin: ")) << notes[0];
  a.OnNote = nullptr;
  (void)std::system(("chattr +i '" + path + "'").c_str());
  EXPECT_EQ(AppTestPeer(a).removeDisabledPacks(m, cache), 0) << "without a note callback the failure is silent";
  (void)std::system(("chattr -i '" + path + "'").c_str());
}

TEST_F(PacksFixture, OptionalPacksShowsSizesFromFilesWhenNotStated) {
  EXPECT_TRUE(a.OptionalPacks().empty());
  manifest::Manifest m;
  // No size is stated, so the files are added up: 10 + 5 = 15. Pack b states 99, which wins over
  // the 10 of its file.
  m.Optional.push_back(manifest::Pack{.ID = "a", .Name = "A", .Size = 0, .Files = {entry("a/1", 10), entry("a/2", 5)}});
  m.Optional.push_back(manifest::Pack{.ID = "b", .Name = "B", .Size = 99, .Files = {entry("b/1", 10)}});
  // Sizes near 2^63 hold at the largest value instead of wrapping; unstated ones add nothing.
  m.Optional.push_back(manifest::Pack{
      .ID = "c", .Name = "C", .Size = 0, .Files = {entry("c/1", INT64_MAX - 1), entry("c/2", -5), entry("c/3", 2)}});
  a.noteManifest(&m);
  enabled = {"b"};
  auto packs = a.OptionalPacks();
  ASSERT_EQ(packs.size(), 3u);
  // INT64_MAX - 1 plus 2 is one too many and is held at the limit. Had the -5 been counted, the
  // sum would have fitted and come out as INT64_MAX - 4.
  EXPECT_EQ(packs[2].Size, INT64_MAX);
  EXPECT_EQ(packs[0].Size, 15);
  EXPECT_EQ(packs[0].Files, 2);
  EXPECT_FALSE(packs[0].Enabled);
  EXPECT_EQ(packs[1].Size, 99);
  EXPECT_TRUE(packs[1].Enabled);
}

}  // namespace
}  // namespace quelta::app
