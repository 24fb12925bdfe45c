/*
 * Tests where a runner's Wine prefix lies, how it is reset and measured, and which commands are
 * built for it. The resets work on real folders in a TempDir, and treeHash taken before and after
 * shows that nothing in them changed on the way. The check for a prefix in use starts a real
 * process, while the tool commands are only built and compared, not run.
 */
#include "wine/prefix.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>

#include "core/files.hpp"
#include "core/sha256.hpp"
#include "standin.hpp"
#include "support/matchers.hpp"
#include "support/temp_dir.hpp"

namespace quelta::wine {
namespace {

using quelta::testing::ErrorIs;
using quelta::testing::TempDir;
using testing::program;
using testing::standInWine;
using ::testing::ElementsAre;

// The tree's shape and contents: each entry's path, type and content or link target, hashed.
std::string treeHash(const std::string& root) {
  std::vector<std::string> entries;
  // The iterator does not enter linked folders by default, so a link to "/" is one entry and not a
  // walk through the whole system.
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    std::string rel = std::filesystem::relative(e.path(), root).string();
    // Links are tested first because is_directory follows them: a link to a folder would otherwise
    // be listed as a folder and its target lost.
    if (e.is_symlink()) entries.push_back("link " + rel + " -> " + std::filesystem::read_symlink(e.path()).string());
    else if (e.is_directory()) entries.push_back("dir " + rel);
    else entries.push_back("file " + rel + " " + sha256Hex(files::readFile(e.path().string()).value_or("?")));
  }
  // The iterator promises no order, so equal trees hash alike only once sorted.
  std::sort(entries.begin(), entries.end());
  std::string all;
  for (const auto& e : entries) all += e + "\n";
  return sha256Hex(all);
}

TEST(Prefixes, EachRunnerHasItsOwnPrefixBesideTheDefaultOne) {
  Places places{.DataDir = "/data/LumoQuelta"};
  EXPECT_EQ(PrefixOf(places, {.Name = "system", .Kind = RunnerKind::System}), "/data/LumoQuelta/wine");
  EXPECT_EQ(PrefixOf(places, {.Name = "b", .Kind = RunnerKind::Installed}), "/data/LumoQuelta/wine-b");
  Runner own{.Name = "/opt/w/bin/wine", .Kind = RunnerKind::Path, .Wine = "/opt/w/bin/wine"};
  Runner other{.Name = "/opt/v/bin/wine", .Kind = RunnerKind::Path, .Wine = "/opt/v/bin/wine"};
  // A path has slashes and cannot be a folder name as it stands, so the first 16 hex digits of its
  // hash are used. Two paths thus get two prefixes, as the last check shows.
  EXPECT_EQ(PrefixOf(places, own), "/data/LumoQuelta/wine-custom-" + sha256Hex("/opt/w/bin/wine").substr(0, 16));
  EXPECT_NE(PrefixOf(places, own), PrefixOf(places, other));
}

TEST(Prefixes, ThePlayersOwnPrefixWins) {
  platform::Environ env;
  EXPECT_EQ(PrefixEnvironment(env, "/own").get("WINEPREFIX"), "/own");
  // A WINEPREFIX that is already set is kept, and the second argument is only the fallback.
  env.set("WINEPREFIX", "/home/p/.wine-game");
  EXPECT_EQ(PrefixEnvironment(env, "/own").get("WINEPREFIX"), "/home/p/.wine-game");
}

TEST(Prefixes, AResetMovesThePrefixAsideWholeAndNeverOverADatedBackup) {
  TempDir data;
  std::string prefix = data.file("wine-b");
  data.write("wine-b/system.reg", "WINE REGISTRY Version 2\n");
  data.write("wine-b/drive_c/users/player/Documents/save.dat", "my character");
  // The link leads out of the prefix; the reset has to carry it along as a link and leave its
  // target alone.
  std::filesystem::create_directory_symlink("/", data.file("wine-b/dosdevices-z"));
  std::string before = treeHash(prefix);

  // One moment is used for all the resets, so the second is sure to want the dated name the first
  // one took.
  auto now = std::chrono::system_clock::now();
  auto first = Reset(prefix, now);
  ASSERT_TRUE(first.has_value()) << first.error().text();
  EXPECT_FALSE(data.exists("wine-b"));
  EXPECT_THAT(files::baseName(*first), ::testing::MatchesRegex("wine-b\\.backup-[0-9]{8}-[0-9]{6}"));
  EXPECT_EQ(treeHash(*first), before);

  // The prefix made afresh and reset in the same second gets a name of its own.
  data.write("wine-b/system.reg", "new");
  auto second = Reset(prefix, now);
  ASSERT_TRUE(second.has_value()) << second.error().text();
  // The taken name gets "-2" added, and the hash below shows that the first backup was not touched
  // or merged into.
  EXPECT_EQ(*second, *first + "-2");
  EXPECT_EQ(treeHash(*first), before);
  EXPECT_EQ(data.read(files::baseName(*second) + "/system.reg"), "new");

  // The second reset moved the folder away and nothing made it again, so there is no prefix left
  // to move.
  EXPECT_THAT(Reset(prefix, now).error(), ErrorIs(ErrNoPrefix));
}

TEST(Prefixes, APrefixInUseIsNotReset) {
  TempDir data;
  std::string prefix = data.file("wine-b");
  data.write("wine-b/system.reg", "in use");
  // The process is a plain sleep that has nothing to do with Wine: having this WINEPREFIX in its
  // environment is enough for the prefix to count as in use.
  platform::Environ env = PrefixEnvironment(platform::Environ(), prefix);
  auto running = platform::start({.program = "/bin/sleep", .args = {"30"}, .env = env});
  ASSERT_TRUE(running.has_value()) << running.error().text();
  EXPECT_TRUE(InUse(prefix));
  // The running prefix is the beginning of this longer path, so a match on the beginning alone
  // would be wrong.
  EXPECT_FALSE(InUse(prefix + "-other"));
  EXPECT_THAT(Reset(prefix, std::chrono::system_clock::now()).error(), ErrorIs(ErrPrefixInUse));
  EXPECT_EQ(data.read("wine-b/system.reg"), "in use");

  ASSERT_FALSE(running->signal(SIGKILL));
  // The process must have ended and been waited for before the reset is tried again, or it could
  // still be found running.
  ASSERT_TRUE(running->wait().has_value());
  EXPECT_TRUE(Reset(prefix, std::chrono::system_clock::now()).has_value());
}

TEST(Prefixes, TheSizeCountsTheFilesAndFollowsNoLink) {
  TempDir data, elsewhere;
  data.write("wine/a", std::string(1000, 'a'));
  data.write("wine/drive_c/b", std::string(24, 'b'));
  elsewhere.write("big", std::string(100000, 'x'));
  std::filesystem::create_directory_symlink(elsewhere.path(), data.file("wine/z"));
  std::filesystem::create_symlink(elsewhere.file("big"), data.file("wine/big-link"));
  // 1000 and 24 bytes make 1024. The 100000 bytes behind the two links do not count, and neither
  // do the links themselves.
  EXPECT_EQ(Size(data.file("wine")), 1024);
  EXPECT_EQ(Size(data.file("missing")), 0);
}

TEST(Prefixes, TheToolsRunInTheRunnersPrefixWithItsOwnWineserver) {
  TempDir runner;
  Runner b{.Name = "b", .Kind = RunnerKind::Installed, .Wine = standInWine(runner, "bin/wine", "wine-9.0")};
  platform::Environ env;
  // With this PATH no wineserver of the machine can be picked up by accident, and KEEP shows that
  // the rest of the environment is passed on.
  env.set("PATH", "/nonexistent").set("KEEP", "me");

  auto winecfg = WinecfgCommand(b, "/data/wine-b", env);
  EXPECT_EQ(winecfg.program, b.Wine);
  EXPECT_THAT(winecfg.args, ElementsAre("winecfg"));
  EXPECT_EQ(winecfg.env.get("WINEPREFIX"), "/data/wine-b");
  EXPECT_EQ(winecfg.env.get("KEEP"), "me");

  // This must come before the server is put in place: the runner has a wine but no wineserver
  // beside it yet, and that is an error instead of a fallback to another one.
  EXPECT_THAT(KillCommand(b, "/data/wine-b", env).error(), ErrorIs(ErrNoRunner));
  std::string server = program(runner, "bin/wineserver");
  auto kill = KillCommand(b, "/data/wine-b", env);
  ASSERT_TRUE(kill.has_value()) << kill.error().text();
  EXPECT_EQ(kill->program, server);
  EXPECT_THAT(kill->args, ElementsAre("-k"));
  EXPECT_EQ(kill->env.get("WINEPREFIX"), "/data/wine-b");
}

}  // namespace
}  // namespace quelta::wine
