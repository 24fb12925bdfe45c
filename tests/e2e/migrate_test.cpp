// lumo-cli migrate on an old launcher's install of the demo game: the move, the update, the
// old launcher's removal and the events, a dry run that changes nothing, and kills across two
// file systems that never lose a file.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "core/files.hpp"
#include "e2e.hpp"
#include "selfupdate/selfupdate.hpp"
#include "support/as_user.hpp"
#include "support/tmpfs_mount.hpp"

namespace quelta::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Content and modification time of every file below dir, by path.
std::map<std::string, std::string> filesOf(const std::string& dir) {
  // Each entry joins content and time as "content@time", so comparing two maps finds changed,
  // added, missing and merely rewritten files in one step. A folder that does not exist gives an
  // empty map, because the iterator reports through ec and does not throw.
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // lstat does not follow links, so links and folders are left out and only regular files count.
    auto info = files::lstat(it->path().string());
    if (!info || !info->isRegular) continue;
    out[it->path().lexically_relative(dir).string()] =
        files::readFile(it->path().string()).value_or("?") + "@" + std::to_string(info->mod);
  }
  return out;
}

// Sets up a served version 1 and, apart from it, an old install made of that version's files plus
// the old launcher's own files, some of the player's and a folder the manifest does not list.
// Tests compare snapshots of the old folder and read the events that reached the server.
class MigrateTest : public ServedGame {
 protected:
  void SetUp() override {
    ServedGame::SetUp();
    v1 = publish(1);
    old = work.file("old");
    // A copy, so that moving and deleting files leaves the demo game itself untouched.
    fs::copy(demoGame().v1, old, fs::copy_options::recursive);
    writeFile(old + "/reslauncher/settings.ini", "CVERSION=1\n");
    writeFile(old + "/Launcher.exe", "old launcher");
    writeFile(old + "/LUpdater.exe", "old updater");
    writeFile(old + "/notes.txt", "the player's notes");
    writeFile(old + "/screenshots/shot1.png", "png");
    writeFile(old + "/mods/unknown.dat", "a folder the manifest does not know");
  }
  // Gives each event as "result/reason" in the order the server got them. An event without a
  // reason keeps the slash, as in "done/"; requests of another kind are passed over.
  std::vector<std::string> results() const {
    std::vector<std::string> out;
    for (const auto& e : server->events()) {
      if (e.kind != "event") continue;
      std::string result, reason;
      for (const auto& [k, v] : e.params) {
        if (k == "result") result = v;
        if (k == "reason") reason = v;
      }
      out.push_back(result + "/" + reason);
    }
    return out;
  }
  manifest::Manifest v1;
  std::string old;
  // Other tests on this machine run game clients named Client.exe; these runs watch for a
  // name of their own.
  std::string quietGame = "lumo-e2e-" + std::to_string(::getpid()) + ".exe";
};

TEST_F(MigrateTest, MovesUpdatesAndRemovesTheOldLauncher) {
  auto ran = player->cli({"migrate", "--game-process", quietGame, "--from", old});
  ASSERT_EQ(ran.exitCode, 0) << ran.err << ran.out;
  EXPECT_THAT(folderProblems(player->gameDir(), v1), IsEmpty());
  EXPECT_EQ(files::readFile(player->gameDir() + "/notes.txt").value_or(""), "the player's notes");
  EXPECT_TRUE(fs::exists(player->gameDir() + "/screenshots/shot1.png"));
  // Covers the different ways out of the old folder: the launcher programs are deleted, while the
  // settings folder and the player's notes have moved.
  for (const char* gone : {"Launcher.exe", "LUpdater.exe", "reslauncher", "notes.txt"})
    EXPECT_FALSE(fs::exists(old + "/" + gone)) << gone;
  EXPECT_TRUE(fs::exists(old + "/mods/unknown.dat"));
  EXPECT_THAT(results(), ElementsAre("done/"));
  // Stops the test here if there are no events, since back() on an empty list is undefined.
  ASSERT_FALSE(server->events().empty());
  EXPECT_THAT(server->events().back().query, HasSubstr("&version="));
  EXPECT_THAT(server->events().back().query, HasSubstr("channel="));

  // The unknown mods folder is still there, yet it does not count as an install: a second run has
  // nothing to do and succeeds.
  auto again = player->cli({"migrate", "--game-process", quietGame, "--from", old});
  EXPECT_EQ(again.exitCode, 0);
  EXPECT_EQ(again.out, "No legacy install in " + old + ".\n");
}

// The stand-in game client (sleep under the watched name) in the old folder, started as this
// user or as the test user; returned once its exec is done.
std::unique_ptr<testing::Subprocess> startGameClient(const std::string& client, bool asOther) {
  // Overwrites the client of an earlier call. Linux refuses to write to a program file that is
  // running, so the earlier client must have been killed and waited for.
  fs::copy_file("/bin/sleep", client, fs::copy_options::overwrite_existing);
  fs::permissions(client, static_cast<fs::perms>(0755));
  std::vector<std::string> argv = {client, "30"};
  // setpriv changes the user and then execs the client in the same process, so the child's pid
  // stays the one to look at and to kill.
  if (asOther)
    argv.insert(argv.begin(), {"/usr/bin/setpriv", fmt::format("--reuid={}", testing::TestUid),
                               fmt::format("--regid={}", testing::TestGid), "--clear-groups"});
  auto child = testing::Subprocess::start(argv, {{"PATH", "/usr/bin:/bin"}});
  if (!child) return nullptr;
  // Until its exec is done the child shows another program's command line (an exec sets the
  // new arguments last).
  std::string cmdline = "/proc/" + std::to_string((*child)->pid()) + "/cmdline";
  // Arguments in /proc are separated by zero bytes. Asking for the path with its zero byte at the
  // very start means it is the program itself and not an argument of setpriv, whose own command
  // line also contains the path.
  auto started = [&] { return files::readFile(cmdline).value_or("").starts_with(client + '\0'); };
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!started() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  if (!started()) return nullptr;
  return std::move(*child);
}

TEST_F(MigrateTest, OnlyThisUsersGameClientFromTheOldFolderStopsIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's process needs root";
  // The test user may start the client from the old folder.
  for (const std::string& dir : {work.path(), old}) fs::permissions(dir, static_cast<fs::perms>(0755));
  std::string client = old + "/" + quietGame;

  auto mine = startGameClient(client, false);
  ASSERT_TRUE(mine);
  // Taken after the client was copied in, so that file belongs to the expected state.
  auto before = filesOf(old);
  auto stopped = player->cli({"migrate", "--game-process", quietGame, "--from", old});
  EXPECT_EQ(stopped.exitCode, 1);
  EXPECT_EQ(stopped.err, "busy: the game is still running\nreason: busy\n");
  EXPECT_EQ(filesOf(old), before);
  EXPECT_THAT(results(), ElementsAre("skipped/busy"));
  // Besides freeing the program file for the next copy, this makes sure that this user's client is
  // gone, so the second run sees only the other user's.
  mine->signal(SIGKILL);
  mine->wait(10s);

  auto theirs = startGameClient(client, true);
  ASSERT_TRUE(theirs);
  auto ran = player->cli({"migrate", "--game-process", quietGame, "--from", old});
  EXPECT_EQ(ran.exitCode, 0) << ran.err;
  // Both runs report to the same server, so the first run's entry is still in the list.
  EXPECT_THAT(results(), ElementsAre("skipped/busy", "done/"));
  EXPECT_FALSE(fs::exists(old + "/LUpdater.exe"));
  theirs->signal(SIGKILL);
  theirs->wait(10s);
}

TEST_F(MigrateTest, DryRunShowsThePlanAndChangesNothing) {
  auto before = filesOf(old);
  auto ran = player->cli({"migrate", "--game-process", quietGame, "--from", old, "--dry-run"});
  ASSERT_EQ(ran.exitCode, 0) << ran.err;
  EXPECT_THAT(ran.out, HasSubstr("Game folder: " + player->gameDir()));
  // One string with the line breaks in it, so the order of the entries and that nothing stands
  // between them are checked too.
  EXPECT_THAT(ran.out, HasSubstr("  notes.txt\n  readme.txt\n  screenshots\n  reslauncher\n"));
  EXPECT_THAT(ran.out, HasSubstr("can be changed."));
  EXPECT_EQ(filesOf(old), before);
  // A dry run must not report an event either.
  EXPECT_THAT(results(), IsEmpty());
}

TEST_F(MigrateTest, KilledAfterEachStepAcrossFileSystemsNothingIsLost) {
  // The folder must exist to be mounted on. With a tmpfs there, source and target are different
  // file systems, where a rename fails and each file has to be copied and then deleted.
  fs::create_directories(player->gameDir());
  testing::TmpfsMount mount(player->gameDir(), "256m");
  if (!mount.ok()) GTEST_SKIP() << "a tmpfs cannot be mounted here (needs root)";
  auto original = filesOf(old);
  // These three are not carried over: the old programs are removed and the unknown folder stays
  // behind, so their absence from the target is no loss.
  for (const char* kept : {"Launcher.exe", "LUpdater.exe", "mods/unknown.dat"}) original.erase(kept);

  // Where every original file is now: the source, the target, or both.
  auto expectNothingLost = [&](int k) {
    auto atSource = filesOf(old), atTarget = filesOf(player->gameDir());
    for (const auto& [path, fact] : original) {
      // Once moved, the update may record its version in the settings file.
      if (path == "reslauncher/settings.ini" && atTarget.contains(path)) continue;
      // Content and time must both match, so a half-copied file at the target does not count as
      // found; the source must then still have it.
      bool found = (atSource.contains(path) && atSource[path] == fact) ||
                   (atTarget.contains(path) && atTarget[path] == fact);
      EXPECT_TRUE(found) << path << " after " << k << " line(s)";
    }
  };
  // Pass k kills the run once it has printed k lines. Nothing is reset in between, so each pass
  // goes on from the state the last kill left behind, which tests resuming as well as stopping.
  for (int k = 1; k <= 40; ++k) {
    auto child = player->startCli({"migrate", "--game-process", quietGame, "--from", old, "--json"});
    ASSERT_TRUE(child) << child.error().text();
    auto deadline = std::chrono::steady_clock::now() + 60s;
    // Also ends when the program finishes by itself or after 60 seconds, so too few lines cannot
    // hang the test.
    while (testing::splitLines((*child)->outputSoFar()).size() < static_cast<size_t>(k) && !(*child)->ended() &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(1ms);
    (*child)->signal(SIGKILL);
    auto ended = (*child)->wait(10s);
    if (ended.exitCode == 0) break;  // it finished before the k-th line
    expectNothingLost(k);
  }
  // One undisturbed run must bring the migration to its end from whatever state the kills left.
  auto last = player->cli({"migrate", "--game-process", quietGame, "--from", old, "--json"});
  ASSERT_EQ(last.exitCode, 0) << last.err;
  EXPECT_THAT(leftovers(player->gameDir()), IsEmpty());
  auto atTarget = filesOf(player->gameDir());
  for (const auto& [path, fact] : original) {
    if (path == "reslauncher/settings.ini") continue;  // the update records its version there
    // A missing path reads as an empty string here, so a lost file fails the comparison under its
    // name.
    EXPECT_EQ(atTarget[path], fact) << path;
  }
}

TEST_F(MigrateTest, ASmallTargetRefusesBeforeAnythingMoves) {
  fs::create_directories(player->gameDir());
  // With only 1 MiB at the target the files do not fit. The unchanged snapshot below shows that
  // space is checked before the first move.
  testing::TmpfsMount mount(player->gameDir(), "1m");
  if (!mount.ok()) GTEST_SKIP() << "a tmpfs cannot be mounted here (needs root)";
  auto before = filesOf(old);
  auto ran = player->cli({"migrate", "--game-process", quietGame, "--from", old});
  EXPECT_EQ(ran.exitCode, 1);
  EXPECT_THAT(ran.err, HasSubstr("not enough free space in " + player->gameDir()));
  EXPECT_THAT(ran.err, HasSubstr("reason: move\n"));
  EXPECT_EQ(filesOf(old), before);
  EXPECT_THAT(results(), ElementsAre("skipped/move"));
}

}  // namespace
}  // namespace quelta::e2e

namespace quelta::e2e {
namespace {

// --install: the window program's first phase against the devserver's self-update document
// over HTTPS, with a stand-in build that records where and how it was started.
class MigrateInstallTest : public MigrateTest {
 protected:
  // Only prepares the files; the server that offers the build comes from serve(), which a test
  // calls before it runs lumo-cli.
  void SetUp() override {
    MigrateTest::SetUp();
    mark = work.file("started");
    // The script writes its working folder and its number of arguments to the file named by
    // LUMO_TEST_MARK, so that variable has to reach it through lumo-cli's environment.
    build = work.write("published/lumo-launcher", "#!/bin/sh\necho \"$PWD $#\" > \"$LUMO_TEST_MARK\"\n");
    caFile = work.write("ca.pem", "");
  }
  // Serves the game, the document and the build over HTTP and HTTPS with these faults.
  void serve(std::vector<devserver::Fault> faults, std::string sha = "") {
    // Replaces the base fixture's server, so events and request counts start again from nothing
    // with each call.
    server->stop();
    auto started = devserver::Server::start(
        {.root = tree, .launcherFile = build, .launcherSha256 = std::move(sha), .faults = std::move(faults)});
    ASSERT_TRUE(started.has_value()) << started.error().text();
    server = std::move(*started);
    writeFile(caFile, server->certificatePem());
    // The new server has a new address, so the player is made anew too, and the variables below
    // have to be set on it again. A test that wants another value sets it after serve().
    player = std::make_unique<Player>(server->url() + std::string(devserver::ManifestPath));
    player->setEnv("QUELTA_SELFUPDATE_URL", server->tlsUrl() + std::string(devserver::SelfUpdateBasePath));
    player->setEnv("QUELTA_CA_BUNDLE", caFile);
    player->setEnv("LUMO_TEST_MARK", mark);
  }
  int buildRequests() const {
    return server->requests(std::string(devserver::LauncherBuildPath) + "lumo-launcher");
  }
  std::string mark, build, caFile;
};

TEST_F(MigrateInstallTest, InstallsAndStartsThePublishedBuild) {
  serve({});
  auto ran = player->cli({"migrate", "--game-process", quietGame, "--from", old, "--install"});
  ASSERT_EQ(ran.exitCode, 0) << ran.err;
  EXPECT_EQ(ran.out, "Handed over to " + old + "/LumoLauncher.\n");
  // lumo-cli can return before the build it started has run, so the mark is awaited for up to ten
  // seconds.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!fs::exists(mark) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  // The old folder as working directory and 0 arguments, in the form the script prints them.
  EXPECT_EQ(files::readFile(mark).value_or(""), old + " 0\n");
  EXPECT_EQ(fs::status(old + "/LumoLauncher").permissions() & fs::perms::all, static_cast<fs::perms>(0755));
  EXPECT_TRUE(fs::exists(player->gameDir() + "/notes.txt"));
  // This phase moves the player's files but leaves the old updater in place, and its event is
  // "handover" instead of "done".
  EXPECT_TRUE(fs::exists(old + "/LUpdater.exe"));
  EXPECT_THAT(results(), ElementsAre("handover/"));
}

TEST_F(MigrateInstallTest, ABuildThatCannotBeTrustedChangesNothing) {
  struct Case {
    std::string name;
    std::vector<devserver::Fault> faults;
    std::string sha;
    bool plainHttp = false;
    int64_t buildSize = 0;  // a build of this many zero bytes (its digest right) instead
  } cases[] = {
      {"http base", {}, "", true},
      {"wrong digest", {}, std::string(64, 'a')},
      {"404", {{.kind = devserver::Fault::Kind::Missing, .path = std::string(devserver::LauncherBuildPath) + "lumo-launcher"}}},
      {"over 128 MiB", {}, "", false, selfupdate::MaxBuildSize + 1},
  };
  for (const auto& c : cases) {
    if (c.buildSize > 0) {
      // build keeps this path afterwards, so the oversized case has to stay the last one in the
      // table.
      build = work.file("oversized/lumo-launcher");
      fs::create_directories(work.file("oversized"));
      writeFile(build, "");
      // Sets the length without writing the data. 128 * 1024 * 1024 is 134217728, the number in
      // the message, and the file is one byte longer.
      fs::resize_file(build, static_cast<uintmax_t>(c.buildSize));
    }
    serve(c.faults, c.sha);
    // Has to follow serve(), which sets the HTTPS address.
    if (c.plainHttp) player->setEnv("QUELTA_SELFUPDATE_URL", server->url() + std::string(devserver::SelfUpdateBasePath));
    auto before = filesOf(old);
    auto ran = player->cli({"migrate", "--game-process", quietGame, "--from", old, "--install"});
    EXPECT_EQ(ran.exitCode, 1) << c.name;
    EXPECT_THAT(ran.err, HasSubstr("reason: setup-download")) << c.name;
    if (c.buildSize > 0) {
      EXPECT_THAT(ran.err, HasSubstr("the build is larger than 134217728 bytes"));
    }
    EXPECT_EQ(filesOf(old), before) << c.name;
    EXPECT_FALSE(fs::exists(old + "/LumoLauncher")) << c.name;
    if (c.plainHttp) {
      std::string document = std::string(devserver::SelfUpdateBasePath) + "/launcher-" + selfupdate::channelNow() + ".json";
      // With a plain HTTP address neither the document nor the build may be asked for: the address
      // is refused before any request goes out.
      EXPECT_EQ(buildRequests() + server->requests(document), 0);
    }
    // One entry per case and not a growing list, because serve() started a new server.
    EXPECT_THAT(results(), ElementsAre("skipped/setup-download")) << c.name;
  }
}

}  // namespace
}  // namespace quelta::e2e
