// What the game folder's files meet on every system: names beyond ASCII, folders deeper than
// Windows' plain path limit, a file removed or replaced while a reader holds it open, a
// read-only file.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/files.hpp"
#include "core/game_file.hpp"
#include "core/os.hpp"
#include "support/temp_dir.hpp"

namespace quelta::files {
namespace {

using quelta::testing::TempDir;

std::string asciiUpper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

TEST(GameFolderPaths, WriteReadListAndRemoveWhateverTheName) {
  TempDir dir;
  std::string deep;
  for (int i = 0; i < 12; ++i) deep += "a-folder-name-of-thirty-chars/";
  struct Case {
    const char* what;
    std::string rel;
  } cases[] = {
      {"ASCII", "data/plain.bin"},
      {"accents and a space", "Jösé Müller/Spielstände/ü.ini"},
      {"CJK and an emoji", "玩家/存档 🎮.dat"},
      {"past 260 characters", deep + "end.bin"},
  };
  for (const auto& c : cases) {
    std::string path = join(dir.path(), c.rel);
    ASSERT_FALSE(mkdirAll(parentDir(path))) << c.what;
    ASSERT_FALSE(writeAtomic(path, c.what, ".tmp-*", Sync::Now)) << c.what;
    EXPECT_EQ(*readFile(path), c.what) << c.what;
    auto info = stat(path);
    ASSERT_TRUE(info) << c.what;
    EXPECT_TRUE(info->isRegular) << c.what;
    EXPECT_EQ(info->size, static_cast<int64_t>(std::string(c.what).size())) << c.what;
    std::vector<std::string> names;
    ASSERT_EQ(os::listDir(parentDir(path), names), 0) << c.what;
    EXPECT_EQ(names, std::vector<std::string>{baseName(path)}) << c.what;
    // Windows itself ignores case; elsewhere the lookup finds the name as it is written.
    EXPECT_EQ(*readFile(pathIgnoringCase(dir.path(), asciiUpper(c.rel))), c.what) << c.what;
    EXPECT_FALSE(syncFiles(dir.path(), {path})) << c.what;
    EXPECT_FALSE(remove(path)) << c.what;
    EXPECT_FALSE(exists(path)) << c.what;
  }
}

TEST(GameFolderPaths, AFileOpenForReadingCanBeRemoved) {
  TempDir dir;
  std::string path = dir.write("game.exe", "old");
  {
    auto reader = FileReader::open(path);
    ASSERT_TRUE(reader);
    EXPECT_FALSE(remove(path));
    char buf[8] = {};
    ASSERT_EQ(*reader->read(buf), 3u);
    EXPECT_EQ(std::string(buf, 3), "old");
  }
  EXPECT_FALSE(exists(path));
}

#ifndef _WIN32  // Windows refuses to rename over a file that is open
TEST(GameFolderPaths, AFileOpenForReadingIsReplaced) {
  TempDir dir;
  std::string path = dir.write("game.exe", "old");
  auto reader = FileReader::open(path);
  ASSERT_TRUE(reader);
  ASSERT_FALSE(writeAtomic(path, "new", ".game-*.tmp", Sync::Now));
  EXPECT_EQ(*readFile(path), "new");
  char buf[8] = {};
  ASSERT_EQ(*reader->read(buf), 3u);
  EXPECT_EQ(std::string(buf, 3), "old");
}
#endif

TEST(GameFolderPaths, AReadOnlyFileStaysReadOnlyWhenReplacedAndCanBeRemoved) {
  TempDir dir;
  std::string path = dir.file("QXD9.ini");
  ASSERT_FALSE(writeAtomic(path, "one", ".q-*.tmp", Sync::Now, 0444));
  EXPECT_EQ(stat(path)->mode & 0200, 0u);
  ASSERT_FALSE(writeAtomic(path, "two", ".q-*.tmp", Sync::Now, 0644, Perms::KeepOld));
  EXPECT_EQ(*readFile(path), "two");
  EXPECT_EQ(stat(path)->mode & 0200, 0u);
  EXPECT_FALSE(remove(path));
  EXPECT_FALSE(exists(path));
}

}  // namespace
}  // namespace quelta::files
