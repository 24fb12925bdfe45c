// lumo-cli repair-access as a program: the check of a game folder tree, the command it offers
// and the fix through the stand-in pkexec, run as an unprivileged user where rights matter.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "core/json.hpp"
#include "e2e.hpp"
#include "support/as_user.hpp"
#include "support/elevation_broker.hpp"
#include "support/read_only_mount.hpp"

namespace quelta::e2e {
namespace {

namespace fs = std::filesystem;
using testing::ElevationBroker;
using ::testing::HasSubstr;
using testing::TestGid;
using testing::TestUid;

// Player::environment() cuts the origin off this address and builds the other service addresses
// from it, so one constant settles them all.
const std::string NoServer = "http://127.0.0.1:9/launcher/manifest.json";

// A player whose game folder (with a subfolder, both root's, and a link to a folder outside)
// the test user can reach.
class RepairAccess : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(player.gameDir() + "/data");
    // The game folder's parent is opened to 0755 below because the test user must pass through it
    // to reach both folders; without that the program would fail on the path and not on the
    // folders under test.
    std::string home = fs::path(player.gameDir()).parent_path().string();
    outside = home + "/outside";
    fs::create_directories(outside);
    fs::create_directory_symlink(outside, player.gameDir() + "/outside-link");
    ::chmod(home.c_str(), 0755);
    // Expected texts hold this path letter for letter, so links in it are resolved once here.
    game = fs::canonical(player.gameDir()).string();
  }

  // lumo-cli as the test user.
  testing::Outcome cliAsUser(std::vector<std::string> args) const {
    args.insert(args.begin(), {"/usr/bin/setpriv", fmt::format("--reuid={}", TestUid),
                               fmt::format("--regid={}", TestGid), "--clear-groups",
                               testing::programPath("lumo-cli")});
    return testing::Subprocess::run(args, player.environment(), std::chrono::seconds(60));
  }
  // An old launcher's install beside the game folder, root's like it.
  std::string oldInstall() const {
    std::string old = fs::path(game).parent_path().string() + "/old";
    writeFile(old + "/LUpdater.exe", "old updater");
    writeFile(old + "/reslauncher/settings.ini", "CVERSION=1\n");
    return old;
  }
  std::string fixCommand(const std::string& folder) const {
    return fmt::format("sudo setfacl -R -P -m u:{0}:rwX,d:u:{0}:rwX -- '{1}'", TestUid, folder);
  }
  std::string blockedText() const {
    return fmt::format(
        "{0}: 2 folder(s) you cannot change (first: {0})\n"
        "To fix it, run: sudo setfacl -R -P -m u:{1}:rwX,d:u:{1}:rwX -- '{0}'\n",
        game, TestUid);
  }

  Player player{NoServer};
  std::string game, outside;
};

// This run keeps the test process's own user, who made the folder, and takes the folder from
// QUELTA_GAME_DIR.
TEST_F(RepairAccess, AWritableFolderIsReportedSoAndExitsZero) {
  auto ran = player.cli({"repair-access"});
  EXPECT_EQ(ran.exitCode, 0) << ran.err;
  EXPECT_EQ(ran.out, player.gameDir() + ": writable\n");
}

TEST_F(RepairAccess, ARootOwnedTreeNamesTheFoldersAndTheCommandForThisUser) {
  auto ran = cliAsUser({"repair-access", game});
  EXPECT_EQ(ran.exitCode, 1) << ran.err;
  EXPECT_EQ(ran.out, blockedText());

  auto json = cliAsUser({"repair-access", game, "--json"});
  EXPECT_EQ(json.exitCode, 1);
  auto doc = json::parse(json.out);
  ASSERT_TRUE(doc) << json.out;
  EXPECT_EQ(*doc,
            json::Value({{"folder", game},
                         {"writable", false},
                         {"blocked", 2},
                         {"first", game},
                         {"reason", "permission denied"},
                         {"fix", fmt::format("sudo setfacl -R -P -m u:{0}:rwX,d:u:{0}:rwX -- '{1}'",
                                             TestUid, game)},
                         {"repaired", false},
                         {"result", "error"},
                         {"error", {{"message", game + ": 2 folder(s) you cannot change (first: " + game +
                                                    "): permission denied"},
                                    {"kind", "permission"}}}}));
}

// The broker carries out the command it is handed, so exit status 0 depends on a second check that
// finds the folders writable, and no fix is left to offer.
TEST_F(RepairAccess, ElevateRunsTheGrantAndChecksAgain) {
  ElevationBroker broker(ElevationBroker::Answer::Run);
  auto ran =
      cliAsUser({"repair-access", game, "--elevate", "--json", "--elevate-with", broker.program()});
  EXPECT_EQ(ran.exitCode, 0) << ran.err;
  auto doc = json::parse(ran.out);
  ASSERT_TRUE(doc) << ran.out;
  EXPECT_EQ((*doc)["writable"], true);
  EXPECT_EQ((*doc)["repaired"], true);
  EXPECT_EQ((*doc)["fix"], "");
  // One prompt must cover the whole tree, with the game folder as the last argument of the
  // command.
  ASSERT_EQ(broker.calls().size(), 1u);
  EXPECT_EQ(broker.calls()[0].back(), game);
  // The link's target was left alone.
  auto linked = cliAsUser({"repair-access", outside});
  // Status 1 means that this folder is still blocked for the test user, so the recursive grant did
  // not pass through outside-link.
  EXPECT_EQ(linked.exitCode, 1) << linked.out;
}

// A refusal goes to standard error while the blocked folders and the manual command still reach
// standard output. One broker call shows that the program does not ask again.
TEST_F(RepairAccess, ADeclinedPromptSaysSoAndLeavesNoMarker) {
  ElevationBroker broker(ElevationBroker::Answer::Decline);
  auto ran = cliAsUser({"repair-access", game, "--elevate", "--elevate-with", broker.program()});
  EXPECT_EQ(ran.exitCode, 1);
  EXPECT_EQ(ran.err, "the request was declined\n");
  EXPECT_THAT(ran.out, HasSubstr(blockedText()));
  EXPECT_FALSE(fs::exists(player.configDir() + "/LumoQuelta"));
  EXPECT_EQ(broker.calls().size(), 1u);
}

TEST_F(RepairAccess, AFolderThePlayerCannotChangeFailsWithAHintAtRepairAccess) {
  // The test process writes this file, so reslauncher is not the test user's either and the
  // uninstall meets folders it may not change.
  writeFile(game + "/reslauncher/settings.ini", "");
  auto ran = cliAsUser({"uninstall", "--yes", "--json"});
  EXPECT_EQ(ran.exitCode, 1) << ran.err;
  EXPECT_EQ(resultOf(ran.out)["error"]["kind"], "permission") << ran.out;
  EXPECT_THAT(testing::splitLines(ran.err),
              ::testing::ElementsAre(HasSubstr("ermission denied"),
                                     "hint: lumo-cli repair-access shows the folders you cannot change and fixes them "
                                     "with --elevate"));
  EXPECT_TRUE(fs::exists(game + "/data"));
}

// As root no grant is needed, and no access list makes a read-only file system writable: the
// check alone decides, no elevation program runs and no command is offered.
TEST_F(RepairAccess, AsRootOnAReadOnlyMountNothingIsElevatedAndNoFixIsOffered) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  std::string old = oldInstall();
  testing::ReadOnlyMount gameMount(game), oldMount(old);
  ASSERT_TRUE(gameMount.ok() && oldMount.ok());
  ElevationBroker broker(ElevationBroker::Answer::Run);

  auto ran = player.cli({"repair-access", game, "--elevate", "--elevate-with", broker.program()});
  EXPECT_EQ(ran.exitCode, 1);
  EXPECT_EQ(ran.out, game + ": 2 folder(s) you cannot change (first: " + game + "): read-only file system\n");
  EXPECT_EQ(ran.err, "");
  auto json = player.cli({"repair-access", game, "--elevate", "--json", "--elevate-with", broker.program()});
  auto doc = json::parse(json.out);
  ASSERT_TRUE(doc) << json.out;
  EXPECT_EQ((*doc)["reason"], "read-only file system");
  EXPECT_EQ((*doc)["fix"], "");
  EXPECT_EQ((*doc)["repaired"], false);

  auto migrate = player.cli({"migrate", "--from", old, "--elevate", "--json"});
  EXPECT_EQ(migrate.exitCode, 1);
  EXPECT_THAT(migrate.err, HasSubstr("read-only file system\nreason: readonly-after-grant\n"));
  EXPECT_THAT(migrate.err, ::testing::Not(HasSubstr("hint:")));
  EXPECT_EQ(resultOf(migrate.out)["fix"], "");
  EXPECT_TRUE(broker.calls().empty());
}

TEST_F(RepairAccess, AMigrationFromAFolderThePlayerCannotChangeEndsWithTheFixCommand) {
  std::string old = oldInstall();
  auto ran = cliAsUser({"migrate", "--from", old});
  EXPECT_EQ(ran.exitCode, 1) << ran.out;
  EXPECT_EQ(ran.err, "readonly: rename " + old + "/LUpdater.exe: permission denied\nreason: readonly-denied\n" +
                         "hint: to fix it, run: " + fixCommand(old) + "\n");
  auto json = cliAsUser({"migrate", "--from", old, "--json"});
  EXPECT_EQ(resultOf(json.out)["fix"], fixCommand(old)) << json.out;
  EXPECT_TRUE(fs::exists(old + "/LUpdater.exe"));
}

}  // namespace
}  // namespace quelta::e2e
