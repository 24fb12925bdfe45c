// lumo-cli wine and play with stand-in runners and wrappers: scripts that record their
// argument list (NUL-separated), environment and WINEPREFIX, against the devserver with a
// Windows ("MZ") client of its own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "core/files.hpp"
#include "core/sha256.hpp"
#include "e2e.hpp"

namespace quelta::e2e {
namespace {

using namespace std::chrono_literals;
using testing::Outcome;
using testing::programPath;
using testing::Subprocess;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// A wine that answers --version with its version line, and otherwise records how it was
// started, makes its prefix as Wine would and ends.
std::string wineScript(const std::string& version, const std::string& record) {
  // The --version branch exits before anything is recorded, so a record appears only when the
  // client is really launched; tests read a missing .argv that way. printf repeats its format for
  // each argument, which ends each one with a NUL, the script's own path first. The version is
  // placed in single quotes and must not contain one.
  return "#!/bin/sh\n"
         "if [ \"$1\" = --version ]; then echo '" + version + "'; exit 0; fi\n"
         "printf '%s\\0' \"$0\" \"$@\" > '" + record + ".argv'\n"
         "env > '" + record + ".env'\n"
         "printf '%s' \"$WINEPREFIX\" > '" + record + ".prefix'\n"
         "mkdir -p \"$WINEPREFIX/drive_c/users\" && echo registry > \"$WINEPREFIX/system.reg\"\n"
         "exit 0\n";
}

// A wrapper that records its arguments and runs what follows them (gamescope: after "--").
std::string wrapperScript(const std::string& record, bool untilDashes) {
  // The list is written before any shift, so it holds the wrapper's own options too. With
  // untilDashes everything up to and including the first "--" is then dropped: "-W 1280 -- wine
  // game" runs "wine game". Such a wrapper must therefore be given a "--".
  return "#!/bin/sh\n"
         "printf '%s\\0' \"$0\" \"$@\" > '" + record + "'\n" +
         (untilDashes ? "while [ \"$1\" != -- ]; do shift; done; shift\n" : "") + "exec \"$@\"\n";
}

std::vector<std::string> splitNul(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  // NUL ends an argument and does not separate two, so "a\0\0" gives "a" and an empty argument,
  // and text after the last NUL is dropped.
  for (size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
    out.push_back(text.substr(start, end - start));
  return out;
}

// The tree's shape and contents, hashed: each entry's path, type and content or link target.
std::string treeHash(const std::string& root) {
  std::vector<std::string> entries;
  for (const auto& [rel, content] : filesBelow(root)) entries.push_back("file " + rel + " " + sha256Hex(content));
  // Directories are listed on their own, so an empty one counts as well. Paths are relative to the
  // root, which lets a tree keep its hash when it is moved.
  for (const auto& e : std::filesystem::recursive_directory_iterator(root))
    if (e.is_directory()) entries.push_back("dir " + std::filesystem::relative(e.path(), root).string());
  // Directory iteration has no fixed order, so the entries are sorted before hashing.
  std::sort(entries.begin(), entries.end());
  std::string all;
  for (const auto& e : entries) all += e + "\n";
  return sha256Hex(all);
}

// Each test starts with a published Windows client, a system Wine and the runners a and b, all of
// them scripts that write what they were given below rec/. Tests change the settings through
// wine(), launch through play(), and then read those records, so the evidence comes from the
// started process and not from what lumo-cli prints.
class Wine : public ServedDemo {
 protected:
  void SetUp() override {
    ServedDemo::SetUp();
    // A failed ASSERT in the base class returns only from the base SetUp, so this must stop before
    // player and the server are used.
    if (HasFatalFailure()) return;
    // The space after \x90 ends the hex escape; a letter from a to f directly behind it would be
    // read as part of the number.
    work.write("game/Client.exe", "MZ\x90 a Windows client that only the stand-in Wine runs");
    ASSERT_FALSE(publishGame(work.file("tree"), baseUrl, work.file("game"), 1, 0));
    for (const auto& [name, value] : signInEnvironment()) player->setEnv(name, value);
    player->setEnv("XDG_DATA_HOME", work.file("data"));
    // The work folder's bin comes first so that the test's wrappers are found there. The system
    // folders stay because the scripts need env and mkdir.
    player->setEnv("PATH", work.file("bin") + ":/usr/bin:/bin");
    player->setEnv("LUMO_PLAYERS_OWN", "kept as it is");
    player->setEnv("QUELTA_WINE", executable("system/bin/wine", wineScript("wine-8.0 (system)", work.file("rec/system"))));
    executable("data/LumoQuelta/runners/a/bin/wine", wineScript("wine-9.0 (A)", work.file("rec/a")));
    wineB = executable("data/LumoQuelta/runners/b/bin/wine", wineScript("wine-9.5 (B)", work.file("rec/b")));
    // The scripts redirect into this folder without creating it, so it must exist before the first
    // launch.
    std::filesystem::create_directories(work.file("rec"));
  }

  std::string executable(const std::string& rel, const std::string& content) {
    std::string path = work.write(rel, content);
    ::chmod(path.c_str(), 0755);
    return path;
  }
  // Installed by each test and not in SetUp, so that a test can also switch on a wrapper that is
  // missing.
  void wrapper(const std::string& name, bool untilDashes = false) {
    executable("bin/" + name, wrapperScript(work.file("rec/" + name), untilDashes));
  }
  Outcome wine(std::vector<std::string> args) const {
    args.insert(args.begin(), "wine");
    return player->cli(args);
  }
  Outcome play() const {
    // The password arrives on standard input, so the launch needs neither a terminal nor a prompt.
    return Subprocess::run({programPath("lumo-cli"), "play", "--password-stdin", "--account", "demo"},
                           player->environment(), 60s, "demo\n");
  }
  int signIns() const { return server->requests(devserver::SignInPath); }
  // Runner b's prefix lies beside the default one, which is named just "wine".
  std::string prefixB() const { return work.file("data/LumoQuelta/wine-b"); }

  std::string wineB;
};

TEST_F(Wine, BothRunnersAreListedAndTheClientRunsThroughTheChosenOneInItsPrefixUnderTheWrappers) {
  auto listed = wine({"runners", "--json"});
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  auto list = resultOf(listed.out);
  std::vector<std::string> shown;
  for (const auto& r : list["runners"]) shown.push_back(r["name"].get<std::string>() + " " + r["version"].get<std::string>());
  EXPECT_THAT(shown, ElementsAre("system wine-8.0 (system)", "a wine-9.0 (A)", "b wine-9.5 (B)"));
  EXPECT_EQ(list["chosen"], "system");

  ASSERT_EQ(wine({"use", "b"}).exitCode, 0);
  auto again = wine({"runners"});
  EXPECT_THAT(again.out, HasSubstr("* b                    wine-9.5 (B)\n")) << "the choice is kept";
  EXPECT_THAT(again.out, HasSubstr("  system               wine-8.0 (system)\n"));
  EXPECT_THAT(player->cli({"--environment", "staging", "wine", "runners"}).out, HasSubstr("* system "))
      << "each server keeps a choice of its own";

  wrapper("gamemoderun");
  wrapper("mangohud");
  // These two receive options of their own closed by "--", so their scripts have to skip to it
  // before running the rest.
  wrapper("gamescope", true);
  wrapper("own-wrapper", true);
  for (auto args : std::vector<std::vector<std::string>>{{"gamemode", "on"}, {"mangohud", "on"},
                                                         {"gamescope", "1280x720"},
                                                         {"wrapper", "--", "own-wrapper", "--flag", "--"}})
    ASSERT_EQ(wine(args).exitCode, 0) << args.front();

  auto ran = play();
  ASSERT_EQ(ran.exitCode, 0) << ran.out << ran.err;
  std::string client = player->gameDir() + "/Client.exe";
  // gamemoderun is the outermost wrapper, so its record holds the complete command with all the
  // others inside it.
  auto command = splitNul(work.read("rec/gamemoderun"));
  // Needed before the iterators below: they take 14 elements, and at least one more must follow
  // "-osk_server".
  ASSERT_GE(command.size(), 15u);
  EXPECT_THAT(std::vector<std::string>(command.begin(), command.begin() + 14),
              ElementsAre(work.file("bin/gamemoderun"), work.file("bin/mangohud"), work.file("bin/gamescope"), "-W",
                          "1280", "-H", "720", "--", work.file("bin/own-wrapper"), "--flag", "--", wineB, client,
                          "-osk_server"));
  // B got the client's own command line after the client, in B's prefix.
  auto wineArgs = splitNul(work.read("rec/b.argv"));
  // Elements 0 to 10 are the wrappers with their options, so element 11 is B's path. B's script
  // records its own path first, so the two lists must agree from there to the end.
  EXPECT_EQ(std::vector<std::string>(command.begin() + 11, command.end()), wineArgs);
  EXPECT_EQ(work.read("rec/b.prefix"), prefixB());
  // The newline on each side makes this match a whole line and not the tail of some other
  // variable.
  EXPECT_THAT(work.read("rec/b.env"), HasSubstr("\nLUMO_PLAYERS_OWN=kept as it is\n"));
  EXPECT_THAT(work.read("rec/b.env"), HasSubstr("\nQUELTA_GAME_DIR=" + player->gameDir() + "\n"));
  EXPECT_FALSE(work.exists("rec/system.argv"));
  EXPECT_FALSE(work.exists("data/LumoQuelta/wine")) << "the default prefix is not B's";
}

TEST_F(Wine, EveryArgumentOfTheOwnWrapperArrivesAsItWasGiven) {
  // Mostly text that a shell would split, expand or run, plus "-c", "--" and a backslash, which an
  // option parser or an unquoting step could swallow.
  const std::vector<std::string> inputs = {
      ";", "a; touch " + work.file("pwned"), "$(id)", "`id`", "'single'", "\"double\"", "two words", " ", "*", "$HOME",
      "-c", "--", "\\",
  };
  wrapper("own-wrapper");
  // The "--" ends lumo-cli's own options, so the entries starting with a dash reach the wrapper
  // setting.
  std::vector<std::string> args = {"wrapper", "--", "own-wrapper"};
  args.insert(args.end(), inputs.begin(), inputs.end());
  ASSERT_EQ(wine(args).exitCode, 0);
  // own-wrapper records, then runs its first argument: one that is no program ends the game
  // with 127, and so shows that nothing was read by a shell on the way.
  auto ran = play();
  auto recorded = splitNul(work.read("rec/own-wrapper"));
  // Guards the indexing below. With 13 inputs at least 16 elements are required: the wrapper's
  // path, the inputs, Wine, and something after it.
  ASSERT_GT(recorded.size(), inputs.size() + 2) << ran.err;
  for (size_t i = 0; i < inputs.size(); ++i) {
    SCOPED_TRACE(inputs[i]);
    // Shifted by one because element 0 is the wrapper's own path.
    EXPECT_EQ(recorded[i + 1], inputs[i]);
  }
  EXPECT_EQ(recorded[inputs.size() + 1], work.file("system/bin/wine")) << "then the system's Wine";
  // This file would exist if a shell had run the second input.
  EXPECT_FALSE(work.exists("pwned"));
  EXPECT_FALSE(work.exists("rec/system.argv"));
}

TEST_F(Wine, AResetKeepsThePrefixAsABackupAndTheNextLaunchMakesANewOne) {
  ASSERT_EQ(wine({"use", "b"}).exitCode, 0);
  ASSERT_EQ(play().exitCode, 0);
  // Stands for data that a fresh prefix cannot contain, so it tells the old prefix from the new
  // one.
  work.write("data/LumoQuelta/wine-b/drive_c/users/player/save.dat", "my character");
  std::string before = treeHash(prefixB());

  auto reset = wine({"reset", "--json"});
  ASSERT_EQ(reset.exitCode, 0) << reset.err;
  std::string backup = resultOf(reset.out)["backup"];
  EXPECT_THAT(files::baseName(backup), ::testing::MatchesRegex("wine-b\\.backup-[0-9]{8}-[0-9]{6}"));
  EXPECT_EQ(files::parentDir(backup), work.file("data/LumoQuelta"));
  // An equal hash means that the whole prefix is in the backup, including the saved file, and not
  // merely a folder of the right name.
  EXPECT_EQ(treeHash(backup), before);
  EXPECT_FALSE(work.exists("data/LumoQuelta/wine-b"));

  ASSERT_EQ(play().exitCode, 0);
  EXPECT_TRUE(work.exists("data/LumoQuelta/wine-b/system.reg")) << "a new prefix";
  EXPECT_FALSE(work.exists("data/LumoQuelta/wine-b/drive_c/users/player/save.dat"));
  // Hashed again after the second launch, to show that making the new prefix did not write into
  // the backup.
  EXPECT_EQ(treeHash(backup), before) << "the player's backup is still there";

  auto info = wine({"info"});
  EXPECT_THAT(info.out, HasSubstr("Runner: b\nWine: " + wineB + "\nVersion: wine-9.5 (B)\nPrefix: " + prefixB() + "\n"));
}

TEST_F(Wine, AMissingWrapperOrABrokenRunnerFailsBeforeAnySignIn) {
  ASSERT_EQ(wine({"gamemode", "on"}).exitCode, 0);
  // The wrapper is switched on but its script was never installed in this test.
  auto ran = play();
  EXPECT_EQ(ran.exitCode, 1);
  EXPECT_THAT(ran.err, HasSubstr("Could not start the game: gamemoderun is not installed"));
  EXPECT_EQ(signIns(), 0);

  // Removes the first cause of failure, so the next launch can only fail because of the runner.
  ASSERT_EQ(wine({"gamemode", "off"}).exitCode, 0);
  ASSERT_EQ(wine({"use", "b"}).exitCode, 0);
  // b is broken after it was chosen, since choosing it in this state is refused, as shown further
  // down.
  executable("data/LumoQuelta/runners/b/bin/wine", "#!/bin/sh\necho 'cannot run' >&2; exit 1\n");
  ran = play();
  EXPECT_EQ(ran.exitCode, 1);
  EXPECT_THAT(ran.err, HasSubstr("Could not start the game: " + wineB + " --version: exit status 1"));
  EXPECT_EQ(signIns(), 0);
  // The version check failed, so the client was never started through b.
  EXPECT_FALSE(work.exists("rec/b.argv"));

  // A broken runner is listed as such and cannot be chosen; so is one that does not answer.
  std::string silent = executable("data/LumoQuelta/runners/silent/bin/wine", "#!/bin/sh\nexec /bin/sleep 30\n");
  auto listed = wine({"runners"});
  // The star stays with b: a broken runner remains the stored choice until another is picked.
  EXPECT_THAT(listed.out, HasSubstr("* b                    broken: " + wineB + " --version: exit status 1\n"));
  EXPECT_THAT(listed.out, HasSubstr("  silent               broken: " + silent + " did not answer --version within 5 s\n"));
  // Switching to a first makes the refusal visible: if choosing b had been stored, info would show
  // b.
  ASSERT_EQ(wine({"use", "a"}).exitCode, 0);
  auto refused = wine({"use", "b"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_THAT(wine({"info"}).out, HasSubstr("Runner: a\n"));

  ASSERT_EQ(play().exitCode, 0) << "the control: a working runner signs in";
  // Exactly one sign-in in the whole test. It shows that the counter works, and so gives the zeros
  // above their meaning.
  EXPECT_EQ(signIns(), 1);
}

}  // namespace
}  // namespace quelta::e2e
