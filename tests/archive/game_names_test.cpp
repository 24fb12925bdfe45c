// An archive part as a player's system unpacks it: names beyond ASCII, folders deeper than
// Windows' plain path limit, a file already there replaced. The archive is written and
// compressed in this process, so the test needs no outside tool.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "archive_fixture.hpp"
#include "archive/extract.hpp"
#include "core/files.hpp"
#include "support/matchers.hpp"

namespace quelta::archive {
namespace {

using namespace quelta::archive::testing;
using ::testing::ElementsAre;
using quelta::testing::Succeeded;

class GameFolderNames : public ArchiveTest {};

TEST_F(GameFolderNames, EveryNameComesOutWholeInTheGameFolder) {
  std::string deep;
  for (int i = 0; i < 10; ++i) deep += "resources-of-the-game-client/";
  std::string deepFile = deep + "terrain.pak";
  TarWriter tar(out("part.tar"));
  tar.file("Spielstände/Jörg.ini", "accents");
  tar.file("玩家/存档 🎮.dat", "cjk and an emoji");
  tar.file(deepFile, "deep");
  tar.file("QXD9.ini", "new settings");
  tar.close();
  std::string compressed = out("part.tar.zst");
  writeFile(compressed, compressWithWindowLog(readFile(out("part.tar")), 20));
  ASSERT_FALSE(files::mkdirAll(game()));
  ASSERT_FALSE(files::writeAtomic(game("QXD9.ini"), "old settings", ".q-*", files::Sync::Now));
  std::vector<std::string> names;

  ASSERT_THAT(extractFile(compressed, &names), Succeeded());

  EXPECT_THAT(names, ElementsAre("Spielstände/Jörg.ini", "玩家/存档 🎮.dat", deepFile, "QXD9.ini"));
  EXPECT_EQ(*files::readFile(game("Spielstände/Jörg.ini")), "accents");
  EXPECT_EQ(*files::readFile(game("玩家/存档 🎮.dat")), "cjk and an emoji");
  EXPECT_EQ(*files::readFile(game(deepFile)), "deep");
  EXPECT_EQ(*files::readFile(game("QXD9.ini")), "new settings");
}

}  // namespace
}  // namespace quelta::archive
