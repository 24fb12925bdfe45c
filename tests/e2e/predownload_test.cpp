// Pre-loading: lumo-publish --next announces version 2 beside the current version 1, lumo-cli
// pre-loads it into a staging folder while version 1 stays playable, and the update that
// installs version 2 once it is current takes the staged files instead of fetching them.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "core/files.hpp"
#include "core/text.hpp"
#include "e2e.hpp"
#include "manifest/cache.hpp"
#include "support/signed_tree.hpp"
#include "support/subprocess.hpp"

namespace quelta::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using testing::Outcome;
using testing::programPath;
using testing::Subprocess;

// Whether the process stopped itself (its state in /proc is "T") within the time given.
bool stoppedWithin(pid_t pid, std::chrono::milliseconds limit) {
  // Polls every 20 ms on the steady clock, so a change of the system time can't stretch or cut the
  // wait. A process that has gone gives an empty line, which never matches, and the loop then runs
  // to its limit and returns false.
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The program name stands in parentheses and may itself hold spaces or a ')', so the last ')'
    // is the one that ends it. The state letter is two characters on: in "71 (lumo-cli) T 1" the
    // ')' is at 12 and the 'T' at 14.
    size_t paren = line.rfind(')');
    if (paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'T') return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// Gives each test a served tree with version 1 installed from it. A test then calls publishNext()
// to announce version 2 and, where it needs the switch, release() to make it current;
// bytesServed() and liveDigests() measure what a run fetched and whether it touched the live
// files.
class Predownload : public ServedDemo {
 protected:
  void SetUp() override {
    ServedDemo::SetUp();
    // A failed ASSERT in the base class only returns from the base's SetUp(), so without this
    // check the setup would go on with a half-built fixture.
    if (HasFatalFailure()) return;
    tree = work.file("tree");
    auto v1 = readManifest(tree);
    ASSERT_TRUE(v1.has_value());
    // Read before anything newer is published and not refreshed later, so it stays the manifest of
    // version 1 that live files and changed entries are compared with.
    current = *v1;
    auto installed = player->cli({"update"});
    ASSERT_EQ(installed.exitCode, 0) << installed.err;
  }

  // Runs lumo-publish --next for game as version 2 into the served tree.
  manifest::Manifest publishNext(const std::string& game, int version = 2) {
    auto ran = Subprocess::run({programPath("lumo-publish"), "--out", tree, "--base-url", baseUrl, "--version",
                                std::to_string(version), "--game", game, "--next", "--release-at", "2027-02-01T10:00:00Z",
                                "--release-key", testing::developmentKeysDir() + "/release.key", "--timestamp-key",
                                testing::developmentKeysDir() + "/timestamp.key", "--quiet"},
                               {{"PATH", "/usr/bin:/bin"}});
    EXPECT_EQ(ran.exitCode, 0) << ran.err;
    auto announcing = readManifest(tree);
    EXPECT_TRUE(announcing.has_value() && announcing->Next.has_value());
    // The EXPECTs above record a failure but don't leave the function, so this return keeps the
    // lines below from reading an empty Next. The caller gets a default manifest and the test is
    // already marked as failed.
    if (!announcing || !announcing->Next) return {};
    // The announcement holds the manifest's web address, while the file lies at the top of the
    // tree, so the last part of the address is enough to find it: ".../launcher/manifest-2.json"
    // is read from tree + "/manifest-2.json".
    auto text = files::readFile(tree + "/" + files::baseName(announcing->Next->URL));
    EXPECT_TRUE(text.has_value());
    auto next = manifest::Parse(text.value_or("{}"));
    EXPECT_TRUE(next.has_value());
    return next.value_or(manifest::Manifest{});
  }

  // Publishes version 2 as the current one, with deltas from version 1, as a release does.
  manifest::Manifest release() {
    EXPECT_FALSE(publishDemo(tree, baseUrl, 2));
    auto m = readManifest(tree);
    EXPECT_TRUE(m.has_value());
    return m.value_or(manifest::Manifest{});
  }

  // Lies inside the game folder and carries the version number, so a rebuilt version 2 is staged
  // in the same ".dl-next-2" as the first one.
  std::string stagingDir(int version = 2) const { return player->gameDir() + "/.dl-next-" + std::to_string(version); }

  // Bytes of the game's files, deltas and chunks the devserver sent: every request for an
  // address of the manifest's entries counted at the size the manifest states.
  int64_t bytesServed(const manifest::Manifest& m) const {
    int64_t sum = 0;
    std::set<std::string> counted;
    auto add = [&](const std::string& url, int64_t size) {
      // The server counts requests by path, so its own address is cut off the front; every URL
      // passed in must begin with it.
      std::string path = url.substr(server->url().size());
      // requests() is already the total for a path, so entries sharing an address must add it only
      // once. A 1000-byte file asked for twice counts 2000, also when one of the transfers was
      // broken off.
      if (counted.insert(path).second) sum += server->requests(path) * size;
    };
    // The predicate accepts each pack, so files belonging to packs are counted as well.
    for (const auto& e : m.WithPacks([](std::string_view) { return true; }).Files) {
      add(e.URL, e.Size);
      for (const auto& d : e.Deltas) add(d.URL, d.Size);
    }
    return sum;
  }

  // The digest of every file the manifest lists, as the folder holds it now.
  std::map<std::string, std::string> liveDigests(const manifest::Manifest& m) const {
    std::map<std::string, std::string> out;
    for (const auto& e : m.Files) {
      // A file that can't be hashed is entered as "missing" rather than ending the test, so a file
      // that vanishes shows up as a difference between two maps.
      auto digest = manifest::HashFile(files::joinManifestPath(player->gameDir(), e.Path));
      out[e.Path] = digest.value_or("missing");
    }
    return out;
  }

  std::string tree;
  manifest::Manifest current;
};

TEST_F(Predownload, StagingLeavesTheLiveGamePlayableAndTheReleaseFetchesAlmostNothing) {
  const auto before = liveDigests(current);
  manifest::Manifest next = publishNext(demoGame().v2);
  ASSERT_EQ(next.Version, 2);

  auto staged = player->cli({"predownload", "now"});
  ASSERT_EQ(staged.exitCode, 0) << staged.err;
  EXPECT_THAT(staged.out, HasSubstr("Version 2 is pre-loaded."));
  EXPECT_EQ(liveDigests(current), before) << "no live file is touched";
  // What staging cost in full; the later update is measured against it.
  const int64_t stagedBytes = bytesServed(next);
  EXPECT_GT(stagedBytes, 0);

  auto status = player->cli({"status"});
  ASSERT_EQ(status.exitCode, 0) << status.err;
  EXPECT_THAT(status.out, HasSubstr("Next version: 100 % pre-loaded"));
  auto asJson = player->cli({"status", "--json"});
  EXPECT_EQ(resultOf(asJson.out)["predownload"]["percent"], 100) << asJson.out;
  auto shown = player->cli({"predownload"});
  EXPECT_THAT(shown.out, HasSubstr("Next version: 2, released 2027-02-01T10:00:00Z"));

  playAgainstTheDemoService();
  auto played = Subprocess::run({programPath("lumo-cli"), "play", "--password-stdin", "--account", "demo"},
                                player->environment(), 60s, "demo\n");
  EXPECT_EQ(played.exitCode, 0) << played.err;
  EXPECT_THAT(played.out, HasSubstr("Up to date."));
  EXPECT_EQ(liveDigests(current), before);

  manifest::Manifest released = release();
  // The server's counts go on from the start of the test, and the released manifest can share
  // addresses with the announced one. Only the difference from this point belongs to the update.
  const int64_t servedBefore = bytesServed(released);
  auto planned = player->cli({"update", "--dry-run"});
  // Each entry that differs between the two versions must be planned from the staging folder, with
  // none left to fetch whole.
  EXPECT_THAT(planned.out, HasSubstr(fmt::format("{} pre-loaded, 0 whole", changedEntries(current, released).size())));
  auto updated = player->cli({"update"});
  ASSERT_EQ(updated.exitCode, 0) << updated.err;
  EXPECT_THAT(folderProblems(player->gameDir(), released), IsEmpty());
  // Allows one percent of the staging cost: 5,000,000 staged bytes leave room for 50,000.
  EXPECT_LE(bytesServed(released) - servedBefore, stagedBytes / 100) << "the staged files are taken, not fetched";
  EXPECT_FALSE(fs::exists(stagingDir())) << "the staging folder goes with the switch";
}

TEST_F(Predownload, StagingPausesWhileAnUpdateHoldsTheFolderAndPlayWorksBesideIt) {
  const auto before = liveDigests(current);
  manifest::Manifest next = publishNext(demoGame().v2);
  // Every patch and file stalls for a moment half-way, so that pre-loading is surely under way.
  for (const char* path : {"/launcher/deltas/*", "/launcher/files/*"})
    server->addFault({.kind = devserver::Fault::Kind::Stall, .path = path, .pause = 400ms});
  // Started without waiting for its end, because the lock and the play run below must happen
  // beside it.
  auto staging = player->startCli({"predownload", "now", "--json"});
  ASSERT_TRUE(staging.has_value()) << staging.error().text();
  // Waits for the first counted request, so that the lock below interrupts a pre-load already
  // under way and doesn't merely delay its start.
  for (auto end = std::chrono::steady_clock::now() + 20s; bytesServed(next) == 0 && std::chrono::steady_clock::now() < end;)
    std::this_thread::sleep_for(20ms);
  ASSERT_GT(bytesServed(next), 0);

  {
    // The folder held as an update holds it: no new download starts while it is.
    files::Fd lock(::open((player->gameDir() + "/reslauncher/.lock").c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(lock);
    // The lock belongs to this open file, so closing it at the end of the block releases it and
    // lets the pre-load go on.
    ASSERT_EQ(::flock(lock.get(), LOCK_EX), 0);
    // Longer than the 400 ms stall, so that transfers begun before the lock have time to end
    // before the first count. Requests are counted, so one new download in the following second
    // would make the two numbers differ.
    std::this_thread::sleep_for(600ms);
    const int64_t paused = bytesServed(next);
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(bytesServed(next), paused);
  }
  // Its update beside the pre-load is not refused as busy, and the game starts.
  playAgainstTheDemoService();
  auto played = Subprocess::run({programPath("lumo-cli"), "play", "--password-stdin", "--account", "demo"},
                                player->environment(), 60s, "demo\n");
  EXPECT_EQ(played.exitCode, 0) << played.err;
  EXPECT_EQ(liveDigests(current), before);
  Outcome done = (*staging)->wait(60s);
  ASSERT_EQ(done.exitCode, 0) << done.err;
  // The same run must both report the pause and finish afterwards; it isn't started again.
  EXPECT_THAT(done.out, HasSubstr("Pre-loading paused while the game files are updated"));
  EXPECT_THAT(done.out, HasSubstr("\"nextVersion\":2"));
  EXPECT_EQ(liveDigests(current), before);
  EXPECT_THAT(player->cli({"status"}).out, HasSubstr("Next version: 100 % pre-loaded"));
}

TEST_F(Predownload, PlayPreloadsTheNextVersionWhileTheGameRuns) {
  const auto before = liveDigests(current);
  publishNext(demoGame().v2);
  playAgainstTheDemoService();
  player->setEnv("LUMO_DEMO_CLIENT_SECONDS", "3");
  auto played = Subprocess::run({programPath("lumo-cli"), "play", "--password-stdin", "--account", "demo"},
                                player->environment(), 60s, "demo\n");
  EXPECT_EQ(played.exitCode, 0) << played.err;
  EXPECT_EQ(liveDigests(current), before);
  // No predownload command was given in this test, so the play run alone must have staged
  // everything.
  EXPECT_THAT(player->cli({"status"}).out, HasSubstr("Next version: 100 % pre-loaded"));
}

TEST_F(Predownload, KilledWhileStagingTheLiveInstallStaysAndTheNextRunGoesOn) {
  const auto before = liveDigests(current);
  manifest::Manifest next = publishNext(demoGame().v2);
  // A fixed seed gives the same three delays in each run of the test.
  std::mt19937 random(20270104);
  // Every patch and file stalls for a moment half-way, so each kill lands while files arrive.
  for (const char* path : {"/launcher/deltas/*", "/launcher/files/*"})
    server->addFault({.kind = devserver::Fault::Kind::Stall, .path = path, .pause = 300ms});
  for (int round = 0; round < 3; ++round) {
    auto staging = player->startCli({"predownload", "now"});
    ASSERT_TRUE(staging.has_value()) << staging.error().text();
    // Gives 100 to 1299 ms; a random value of 2500, for instance, waits 100 + 100 = 200 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(100 + random() % 1200));
    (*staging)->signal(SIGKILL);
    (void)(*staging)->wait(10s);
    EXPECT_EQ(liveDigests(current), before) << "round " << round;
  }
  server->clearFaults();
  auto finished = player->cli({"predownload", "now"});
  ASSERT_EQ(finished.exitCode, 0) << finished.err;

  manifest::Manifest released = release();
  // Version 2 is current by now and no update has run, so verify itself must bring the folder from
  // version 1 to version 2.
  auto updated = player->cli({"verify"});
  ASSERT_EQ(updated.exitCode, 0) << updated.err;
  EXPECT_THAT(folderProblems(player->gameDir(), released), IsEmpty());
}

TEST_F(Predownload, KilledDuringTheSwitchANormalRunCompletesWithEveryFileVerified) {
  manifest::Manifest next = publishNext(demoGame().v2);
  ASSERT_EQ(player->cli({"predownload", "now"}).exitCode, 0);
  const int64_t stagedBytes = bytesServed(next);
  manifest::Manifest released = release();
  const int64_t servedBefore = bytesServed(released);

  // The second round begins on the folder the first kill left partly switched, so an interrupted
  // switch is itself resumed and interrupted again.
  for (const char* after : {"1", "4"}) {
    player->setEnv("QUELTA_TEST_STOP_SWITCH_AFTER", after);
    auto switching = player->startCli({"update"});
    ASSERT_TRUE(switching.has_value()) << switching.error().text();
    // Waiting for the process to stop itself puts the kill at a known file of the switch, which a
    // timed delay could not. SIGKILL also ends a stopped process.
    ASSERT_TRUE(stoppedWithin((*switching)->pid(), 30s)) << "the switch stops after " << after << " file(s)";
    (*switching)->signal(SIGKILL);
    (void)(*switching)->wait(10s);
  }
  player->setEnv("QUELTA_TEST_STOP_SWITCH_AFTER", "");
  auto updated = player->cli({"update"});
  ASSERT_EQ(updated.exitCode, 0) << updated.err;
  EXPECT_THAT(folderProblems(player->gameDir(), released), IsEmpty());
  // servedBefore was taken ahead of both killed runs, so the limit covers all three together: none
  // of them may fall back to downloading what was staged.
  EXPECT_LE(bytesServed(released) - servedBefore, stagedBytes / 100);
  auto verified = player->cli({"verify"});
  EXPECT_EQ(verified.exitCode, 0) << verified.err;
  // Had the switch left a damaged file, verify would still exit with 0 after mending it, so the
  // output is checked too.
  EXPECT_THAT(verified.out, Not(HasSubstr("Repaired")));
}

TEST_F(Predownload, ARebuiltNextVersionDiscardsTheStagedFilesItNoLongerNeeds) {
  publishNext(demoGame().v2);
  ASSERT_EQ(player->cli({"predownload", "now"}).exitCode, 0);
  const std::string staged = stagingDir() + "/files/";
  // Makes sure the map was staged, as its absence at the end would otherwise prove nothing.
  ASSERT_TRUE(fs::exists(staged + "data/maps/event_map00.dat"));

  // Version 2 rebuilt: the new map is dropped again and the readme says something else.
  std::string rebuilt = work.file("v2-rebuilt");
  fs::copy(demoGame().v2, rebuilt, fs::copy_options::recursive);
  fs::remove(rebuilt + "/data/maps/event_map00.dat");
  writeFile(rebuilt + "/readme.txt", "version 2, rebuilt");
  manifest::Manifest next = publishNext(rebuilt);
  auto again = player->cli({"predownload", "now"});
  ASSERT_EQ(again.exitCode, 0) << again.err;

  std::set<std::string> wanted;
  for (const auto& e : changedEntries(current, next)) wanted.insert(e.Path);
  std::set<std::string> there;
  for (const auto& [path, content] : filesBelow(staged))
    if (path != "reslauncher/filecache.txt") there.insert(path);
  // Equality works both ways: a leftover such as the dropped map fails the test, and so does a
  // needed file that was not staged.
  EXPECT_EQ(there, wanted);
  EXPECT_EQ(filesBelow(staged)["readme.txt"], "version 2, rebuilt");
}

TEST_F(Predownload, AStagingFolderOfAVersionNoLongerAnnouncedIsRemoved) {
  publishNext(demoGame().v2);
  ASSERT_EQ(player->cli({"predownload", "now"}).exitCode, 0);
  ASSERT_TRUE(fs::exists(stagingDir()));
  // The next version is withdrawn: version 1 is published again without it.
  ASSERT_FALSE(publishDemo(tree, baseUrl, 1));
  // Version 1 is already installed, so this run has no newer version to switch to and must still
  // clear the folder.
  auto updated = player->cli({"update"});
  ASSERT_EQ(updated.exitCode, 0) << updated.err;
  EXPECT_FALSE(fs::exists(stagingDir()));
  EXPECT_THAT(folderProblems(player->gameDir(), current), IsEmpty());
}

TEST_F(Predownload, SwitchedOffNothingIsFetched) {
  manifest::Manifest next = publishNext(demoGame().v2);
  auto off = player->cli({"predownload", "off"});
  ASSERT_EQ(off.exitCode, 0) << off.err;
  // A separate process from the one that switched it off, so the setting has to outlast a run.
  // Being off is no error: the exit code stays 0.
  auto ran = player->cli({"predownload", "now"});
  EXPECT_EQ(ran.exitCode, 0) << ran.err;
  EXPECT_THAT(ran.out, HasSubstr("Pre-loading is off"));
  EXPECT_EQ(bytesServed(next), 0);
  // Not even the announced manifest may be asked for, which bytesServed() would miss because it
  // counts only the entries' addresses.
  EXPECT_EQ(server->requests("/launcher/manifest-2.json"), 0);
  EXPECT_THAT(player->cli({"predownload"}).out, HasSubstr("Pre-loading: off"));
  ASSERT_EQ(player->cli({"predownload", "on"}).exitCode, 0);
  EXPECT_EQ(player->cli({"predownload", "now"}).exitCode, 0);
  EXPECT_GT(bytesServed(next), 0);
}

TEST_F(Predownload, AStagingFolderThatIsALinkIsReplacedAndWhatItPointsToIsLeftAlone) {
  publishNext(demoGame().v2);
  const std::string elsewhere = work.file("elsewhere");
  writeFile(elsewhere + "/keep.txt", "not the launcher's");
  fs::create_directory_symlink(elsewhere, stagingDir());
  auto staged = player->cli({"predownload", "now"});
  ASSERT_EQ(staged.exitCode, 0) << staged.err;
  // is_symlink() looks at the path itself without following it, so a link left in place would be
  // noticed.
  EXPECT_FALSE(fs::is_symlink(stagingDir()));
  // The whole content is compared, so a file staged through the link fails the test just as a
  // deleted keep.txt does.
  EXPECT_EQ(filesBelow(elsewhere), (std::map<std::string, std::string>{{"keep.txt", "not the launcher's"}}));
}

TEST_F(Predownload, ANextManifestThatIsNotTheAnnouncedOneStagesNothing) {
  manifest::Manifest next = publishNext(demoGame().v2);
  auto text = files::readFile(tree + "/manifest-2.json");
  ASSERT_TRUE(text.has_value());
  std::string swapped = *text;
  // The text replaced is 12 characters long and so is the new one. The manifest keeps its length
  // and stays well-formed, and the digest in the announcement is what no longer fits.
  swapped.replace(swapped.find("\"version\": 2"), 12, "\"version\": 3");
  server->setAnswer("/launcher/manifest-2.json", 200, swapped);
  auto ran = player->cli({"predownload", "now"});
  EXPECT_EQ(ran.exitCode, 1);
  EXPECT_THAT(ran.err, HasSubstr("next version unusable: manifest digest"));
  EXPECT_EQ(bytesServed(next), 0);
  EXPECT_THAT(filesBelow(stagingDir() + "/files"), IsEmpty());
}

}  // namespace
}  // namespace quelta::e2e
