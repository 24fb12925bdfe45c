// lumo-cli as a program: its output, exit statuses and maintenance commands.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "core/files.hpp"
#include "core/json.hpp"
#include "e2e.hpp"
#include "selfupdate/version.hpp"
#include "support/immutable_file.hpp"
#include "support/read_only_mount.hpp"
#include "support/tmpfs_mount.hpp"

namespace quelta::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;
using testing::splitLines;
using ::testing::StartsWith;

// Nothing listens there: these runs must not need a server.
const std::string NoServer = "http://127.0.0.1:9/launcher/manifest.json";

// The names directly inside a folder.
std::set<std::string> entriesOf(const std::string& dir) {
  std::set<std::string> names;
  // With an error_code, a folder that cannot be opened gives an empty range instead of an
  // exception, so a missing folder yields an empty set. The set also sorts the names, which is why
  // callers can list what they expect in byte order.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) names.insert(e.path().filename().string());
  return names;
}

// The names under "Subcommands:" in a --help text.
std::vector<std::string> subcommandsIn(const std::string& help) {
  std::vector<std::string> names;
  // True between the "Subcommands:" heading and the next blank line.
  bool inList = false;
  for (const auto& line : splitLines(help)) {
    if (line == "Subcommands:") {
      inList = true;
    } else if (inList && line.starts_with("  ") && line.size() > 2 && line[2] != ' ') {
      // A command's line is indented by exactly two spaces; a deeper indent, as on a wrapped
      // description, fails the test on line[2]. For "  update   text" the next space is at 8, so
      // substr(2, 6) gives "update". With no space after the name, find returns npos and substr
      // stops at the end of the line.
      names.push_back(line.substr(2, line.find(' ', 2) - 2));
    } else if (inList && line.empty()) {
      // The blank line has to close the list: the sections that follow, such as Environment and
      // Files, indent their lines by two spaces as well and would be read as commands.
      inList = false;
    }
  }
  return names;
}

// Every command and every command below it, as the program lists them.
TEST(CliUsage, HelpOfEveryCommandNamesItsEnvironmentFilesExitStatusesAndAnExample) {
  Player player(NoServer);
  // A stack of commands still to visit, started with one empty command that stands for the program
  // itself. Each help text pushes its subcommands with their parents in front, so "packs" leads to
  // "packs enable", and the walk ends when the remaining help texts list none.
  std::vector<std::vector<std::string>> pending = {{}}, seen;
  while (!pending.empty()) {
    // Copied, since pop_back destroys the element and the pushes below may move the vector's
    // storage.
    std::vector<std::string> command = pending.back();
    pending.pop_back();
    std::vector<std::string> args = command;
    args.push_back("--help");
    auto ran = player.cli(args);
    std::string name = fmt::format("{}", fmt::join(args, " "));
    EXPECT_EQ(ran.exitCode, 0) << name << ": " << ran.err;
    EXPECT_THAT(ran.out, HasSubstr("Usage:")) << name;
    // Each pattern starts at a line break and ends with an indented line, so a heading with
    // nothing below it fails too.
    for (const char* section : {"\nEnvironment:\n  ", "\nFiles:\n  ", "\nExit status:\n  ", "\nExample:\n  "})
      EXPECT_THAT(ran.out, HasSubstr(section)) << name;
    EXPECT_EQ(ran.err, "") << name;
    for (const auto& sub : subcommandsIn(ran.out)) {
      std::vector<std::string> deeper = command;
      deeper.push_back(sub);
      pending.push_back(deeper);
    }
    seen.push_back(command);
  }
  // Guards the loop itself: if subcommandsIn recognised nothing, the root help alone would be
  // checked and the test would pass with one command seen.
  EXPECT_GT(seen.size(), 30u) << "the commands were not found in the help";
  EXPECT_EQ(player.cli({"-h"}).out, player.cli({"--help"}).out);
  // Asking for help must leave no trace on disk, not even an empty game folder.
  EXPECT_FALSE(fs::exists(player.gameDir()));
}

TEST(CliUsage, VersionPrintsTheBuildLabelAndTheTrustedKeys) {
  auto ran = Player(NoServer).cli({"--version"});
  EXPECT_EQ(ran.exitCode, 0);
  // Compared as a prefix, because what follows the number of the trust root is not fixed here.
  EXPECT_THAT(ran.out, ::testing::StartsWith(selfupdate::Label() + "\ntrust root 1 "));
}

TEST(CliUsage, UsageErrorsExitTwoWithAOneLineHint) {
  Player player(NoServer);
  // In order: no command, an unknown one, an unknown flag, a surplus argument, a missing argument,
  // one argument too many, and a flag that clean and uninstall take but verify does not.
  const std::vector<std::vector<std::string>> commands = {{},
                                                          {"bogus"},
                                                          {"update", "--bogus"},
                                                          {"update", "extra"},
                                                          {"packs", "enable"},
                                                          {"packs", "disable", "a", "b"},
                                                          {"verify", "--yes"}};
  for (const auto& args : commands) {
    auto ran = player.cli(args);
    std::string name = fmt::format("\"{}\"", fmt::join(args, " "));
    EXPECT_EQ(ran.exitCode, 2) << name;
    // ElementsAre with a single matcher demands exactly one line, so a usage text printed after
    // the message would fail.
    EXPECT_THAT(splitLines(ran.err), ElementsAre(StartsWith("lumo-cli: ")))
        << name << ": " << ran.err;
    EXPECT_THAT(ran.err, HasSubstr("--help")) << name;
    EXPECT_EQ(ran.out, "") << name;
  }
}

TEST(CliUsage, AMistypedCommandNamesTheNearestOne) {
  Player player(NoServer);
  // The second case puts a flag and its value first: the word looked up must be "verfiy" and not
  // "/nowhere". The third is close to no command, so its message carries no suggestion.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"updte"}, "lumo-cli: unknown command \"updte\"; did you mean \"update\"? (see lumo-cli --help)\n"},
      {{"--game-dir", "/nowhere", "verfiy"}, "lumo-cli: unknown command \"verfiy\"; did you mean \"verify\"? (see lumo-cli --help)\n"},
      {{"frobnicate"}, "lumo-cli: unknown command \"frobnicate\" (see lumo-cli --help)\n"},
  };
  for (const auto& [args, said] : cases) {
    auto ran = player.cli(args);
    EXPECT_EQ(ran.exitCode, 2) << args.back();
    EXPECT_EQ(ran.err, said);
  }
}

using CliTest = ServedGame;

// The progress lines that a phase longer than 5 s adds (a slow machine's), left out.
std::vector<std::string> phaseLines(const std::string& out) {
  // A line is dropped only when it has both ": " and "%, ", as "Downloading: 40%, ..." would.
  // "Game folder: /x (version 1)" has the first mark but not the second, so it stays.
  std::vector<std::string> lines;
  for (const auto& line : splitLines(out))
    if (line.find(": ") == std::string::npos || line.find("%, ") == std::string::npos) lines.push_back(line);
  return lines;
}

TEST_F(CliTest, WithoutATerminalEachNewMessageIsOneLine) {
  manifest::Manifest v1 = publish(1);
  auto ran = player->cli({"update"});
  ASSERT_EQ(ran.exitCode, 0) << ran.err;
  EXPECT_EQ(ran.err, "");
  EXPECT_THAT(
      phaseLines(ran.out),
      ElementsAre("Checking for updates...", "Downloading", "Installing", "Verifying game files",
                  "Update complete.", fmt::format("Game folder: {} (version 1)", player->gameDir())));

  // With version 2 published and no update run in between, verify has to bring the installed files
  // to the new manifest by itself.
  publish(2);
  ran = player->cli({"verify"});
  ASSERT_EQ(ran.exitCode, 0) << ran.err;
  // Each file verify brought right is a line of its own.
  std::vector<std::string> out, repaired;
  // The conditional picks the vector to append to, so the fixed messages keep their order in out
  // wherever the "Repaired" lines fall among them.
  for (const auto& line : phaseLines(ran.out)) (line.starts_with("Repaired ") ? repaired : out).push_back(line);
  // An ASSERT, since the lines below index into out and a shorter vector would be read past its
  // end.
  ASSERT_THAT(out, SizeIs(6)) << ran.out;
  // Ties the announced number to the lines printed: one "Repaired" line for each file downloaded.
  EXPECT_EQ(out[2], fmt::format("Downloading {} update(s)...", repaired.size()));
  EXPECT_EQ(out[3], "Updating");
  EXPECT_EQ(out[4], "Update complete.");
  EXPECT_THAT(repaired, Contains("Repaired Client.exe"));
}

TEST_F(CliTest, AFailureIsOneLineOnStandardErrorAndExitsOne) {
  publish(1);
  // The answer stays set for all the cases below, so each command fails at its first step,
  // fetching the manifest.
  server->setAnswer(std::string(devserver::ManifestPath), 500, "");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {{{"update"}, "fetch manifest: http 500"},
                        {{"verify", "--json"}, "fetch manifest: http 500"},
                        {{"packs"}, "fetch manifest: http 500"},
                        {{"packs", "--json"}, "fetch manifest: http 500"},
                        {{"clean"}, "fetch manifest: http 500"}};
  // An install (clean refuses any other folder), but one whose version is not recorded yet.
  writeFile(player->gameDir() + "/reslauncher/settings.ini", "");
  for (const auto& c : cases) {
    auto ran = player->cli(c.args);
    std::string name = fmt::format("{}", fmt::join(c.args, " "));
    EXPECT_EQ(ran.exitCode, 1) << name;
    // The whole of standard error is compared, so this failure must come without a hint line, and
    // --json must not change what is written there.
    EXPECT_EQ(ran.err, c.err + "\n") << name;
  }
  // Nothing but the lock that the runs took.
  EXPECT_THAT(entriesOf(player->gameDir()), ElementsAre("reslauncher"));
  // entriesOf sorts by byte value, which puts ".lock" before "settings.ini".
  EXPECT_THAT(entriesOf(player->gameDir() + "/reslauncher"), ElementsAre(".lock", "settings.ini"));
  // The file was written empty, so the fallback is "?": a file that is gone or unreadable then
  // differs from one left untouched.
  EXPECT_EQ(files::readFile(player->gameDir() + "/reslauncher/settings.ini").value_or("?"), "");
}

TEST_F(CliTest, EveryJsonRunEndsWithOneResultObjectThatNamesTheKindOfFailure) {
  publish(1);
  ASSERT_EQ(player->cli({"update"}).exitCode, 0);
  // One run of the program: arrange prepares the server or the disk just before it, and args is
  // the command line. An empty hint means that the hint is not checked, not that there must be
  // none.
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::function<void()> arrange;
    std::string kind;  // "" for success
    std::string hint;
  };
  // held and small live outside the table because the arrange functions only refer to them: the
  // lock and the mount must still be in place when the program runs, after arrange has returned.
  files::Fd held;
  std::unique_ptr<testing::TmpfsMount> small;
  // The order matters. The first three cases need the finished install and a working server; the
  // server error stays set until the next case clears it, and the lock stays held until the last
  // case replaces it.
  const Case cases[] = {
      {"up to date", {"update", "--json"}, [] {}, "", ""},
      {"verify", {"verify", "--json"}, [] {}, "", ""},
      {"clean", {"clean", "--json"}, [] {}, "", ""},
      {"the flag's address wins over QUELTA_MANIFEST_URL: nobody listens there",
       {"update", "--json", "--manifest-url", "http://127.0.0.1:1/manifest.json"}, [] {}, "network",
       "hint: check the address in QUELTA_MANIFEST_URL or --manifest-url, and your network"},
      {"TLS spoken to a plain HTTP server",
       {"update", "--json", "--manifest-url", "https://" + baseUrl.substr(std::string("http://").size()) + "/manifest.json"},
       [] {}, "tls",
       "hint: the server answered without TLS: the address in QUELTA_MANIFEST_URL or --manifest-url is probably "
       "http://, not https://"},
      {"server error", {"packs", "--json"},
       [&] { server->setAnswer(std::string(devserver::ManifestPath), 500, ""); }, "http", ""},
      {"another process holds the folder", {"update", "--json"},
       [&] {
         // Removes the 500 left by the case before, so that the lock is what makes this run fail.
         server->clearAnswers();
         // Opened without O_CREAT, so the lock file must be there from the earlier runs. O_CLOEXEC
         // keeps the descriptor out of the program started below, which would otherwise inherit
         // the lock's open file.
         held = files::Fd(::open((player->gameDir() + "/reslauncher/.lock").c_str(), O_RDWR | O_CLOEXEC));
         // flock belongs to the open file, so the program, which opens the lock file anew, meets a
         // conflict. LOCK_NB makes a lock already taken fail here instead of hanging. A failed
         // ASSERT leaves only this function; the loop still goes on to run the command.
         ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);
       },
       "busy", "hint: another launcher is updating this folder; wait for it to finish"},
      {"a disk too small for the game", {"update", "--json", "--game-dir", work.file("small")},
       [&] {
         // Replaces the descriptor that held the previous case's lock.
         held = files::Fd();
         // The folder must exist first, as it is the mount point of the small file system.
         fs::create_directories(work.file("small"));
         small = std::make_unique<testing::TmpfsMount>(work.file("small"), "64k");
         ASSERT_TRUE(small->ok());
       },
       "disk-full", "hint: free some space on the game folder's disk, or choose another folder with --game-dir"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    auto ran = player->cli(c.args);
    json::Value result = resultOf(ran.out);
    if (c.kind.empty()) {
      EXPECT_EQ(ran.exitCode, 0) << ran.err;
      EXPECT_EQ(result["result"], "ok") << ran.out;
      auto lines = splitLines(ran.out);
      // clean is left out of the check on progress reports. The size test also protects the index
      // below: with one line, size() - 2 would wrap around to a huge number.
      if (c.args[0] != "clean" && lines.size() >= 2) {
        // The result object is the last line, so the last progress report is the one before it. A
        // line that does not parse becomes a null value and fails the comparison.
        json::Value last = json::parse(lines[lines.size() - 2]).value_or(json::Value());
        EXPECT_EQ(last["phase"], "done") << ran.out;
        EXPECT_TRUE(last["etaSeconds"].is_null()) << ran.out;  // no 3 s of data in so short a run
      }
      continue;
    }
    EXPECT_EQ(ran.exitCode, 1);
    EXPECT_EQ(result["result"], "error") << ran.out;
    EXPECT_EQ(result["error"]["kind"], c.kind) << ran.out;
    auto err = splitLines(ran.err);
    ASSERT_FALSE(err.empty());
    // The same message goes to both channels: as a field of the result on standard output and as
    // the first line on standard error.
    EXPECT_EQ(result["error"]["message"], err[0]);
    if (!c.hint.empty()) {
      // Exactly two lines: the message, then the hint.
      EXPECT_THAT(err, ElementsAre(err[0], c.hint));
    }
  }
}

TEST_F(CliTest, GlobalFlagsWinOverTheVariables) {
  publish(1);
  std::string elsewhere = work.file("elsewhere");
  // Here the global flags follow the command; the packs run below puts --config-dir before it.
  // Both places must work.
  auto ran = player->cli({"update", "--json", "--game-dir", elsewhere, "--config-dir", work.file("cfg")});
  ASSERT_EQ(ran.exitCode, 0) << ran.err;
  EXPECT_EQ(resultOf(ran.out)["gameDir"], elsewhere);
  EXPECT_TRUE(fs::exists(elsewhere + "/reslauncher/settings.ini"));
  // The other half of the check: writing to both folders would satisfy the line above but not this
  // one.
  EXPECT_FALSE(fs::exists(player->gameDir() + "/reslauncher/settings.ini"));

  ASSERT_EQ(player->cli({"--config-dir", work.file("cfg"), "packs", "enable", "reshade"}).exitCode, 0);
  // The file lies directly in the folder given by the flag, while the default location below has a
  // LumoQuelta folder in between.
  EXPECT_TRUE(fs::exists(work.file("cfg") + "/launcher.json"));
  EXPECT_FALSE(fs::exists(player->configDir() + "/LumoQuelta/launcher.json"));

  // An unknown environment counts as a usage error, hence status 2 and not 1.
  auto refused = player->cli({"--environment", "nowhere", "update"});
  EXPECT_EQ(refused.exitCode, 2);
  EXPECT_THAT(refused.err, HasSubstr("unknown environment \"nowhere\""));
}

TEST_F(CliTest, JsonReportsNameThePhaseOfTheRunTheyBelongTo) {
  manifest::Manifest v1 = publish(1);
  // Points into v1, which therefore has to outlive it.
  const manifest::Pack* pack = v1.Pack(PackID);
  ASSERT_TRUE(pack);
  // Enabled before the first install so that the pack's files are on disk; otherwise disabling it
  // later would leave nothing to remove and no "removing" phase to see.
  ASSERT_EQ(player->cli({"packs", "enable", "reshade"}).exitCode, 0);
  ASSERT_EQ(player->cli({"update"}).exitCode, 0);
  // Gathers message and phase from both updates below; repeated reports fall together.
  std::set<std::pair<std::string, std::string>> seen;
  auto update = [&] {
    auto ran = player->cli({"update", "--json"});
    ASSERT_EQ(ran.exitCode, 0) << ran.err;
    auto reports = parseReports(ran.out);
    ASSERT_TRUE(reports.has_value()) << reports.error().text();
    for (const auto& r : *reports) seen.emplace(r.message, r.phase);
  };
  // Without the client the archive comes down again; a single lost file is patched.
  ASSERT_EQ(player->cli({"packs", "disable", "reshade"}).exitCode, 0);
  fs::remove(player->gameDir() + "/Client.exe");
  update();
  // One missing file with the client still present leads to the "Downloading 1 update(s)..." and
  // "Updating" reports, which the first run need not give.
  fs::remove(files::joinManifestPath(player->gameDir(), v1.Files.back().Path));
  update();

  // Each pair has to turn up in at least one of the two runs, in any order and among other
  // reports. The removed count is one less than the pack's files because ReShade.ini stays.
  const std::pair<std::string, std::string> expected[] = {
      {"Checking for updates...", "checking"},
      {"Downloading", "downloading"},
      {"Installing", "extracting"},
      {fmt::format("Removed {} optional file(s)", pack->Files.size() - 1), "removing"},
      {"Verifying game files", "verifying"},
      {"Downloading 1 update(s)...", "downloading"},
      {"Updating", "updating"},
      {"Update complete.", "done"},
  };
  for (const auto& pair : expected) EXPECT_THAT(seen, Contains(pair)) << pair.first;
}

TEST_F(CliTest, PacksAreListedAndSwitchedAndTheNextUpdateAppliesTheChoice) {
  manifest::Manifest v1 = publish(1);
  ASSERT_EQ(player->cli({"update"}).exitCode, 0);
  const manifest::Pack* pack = v1.Pack(PackID);
  ASSERT_TRUE(pack);

  auto listed = player->cli({"packs"});
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  EXPECT_THAT(splitLines(listed.out),
              ElementsAre(::testing::MatchesRegex("\\[off\\] reshade +ReShade post-processing .*"
                                                  " 20 file\\(s\\)"),
                          "      " + std::string(PackDescription)));

  auto packList = [&] {
    auto ran = player->cli({"packs", "--json"});
    EXPECT_EQ(ran.exitCode, 0) << ran.err;
    json::Value result = json::parse(ran.out).value_or(json::Value());
    EXPECT_EQ(result["result"], "ok") << ran.out;
    return result["packs"];
  };
  json::Value list = packList();
  // Stops here unless there is exactly one pack, since everything below reads list[0].
  ASSERT_TRUE(list.is_array() && list.size() == 1) << list.dump();
  std::vector<std::string> keys;
  // The expected order is not alphabetical, so the check relies on json::Value keeping the keys in
  // the order they were printed.
  for (const auto& [key, _] : list[0].items()) keys.push_back(key);
  EXPECT_THAT(keys, ElementsAre("id", "name", "description", "size", "files", "enabled"));
  EXPECT_EQ(list[0]["id"], PackID);
  EXPECT_EQ(list[0]["name"], PackName);
  EXPECT_EQ(list[0]["description"], PackDescription);
  EXPECT_EQ(list[0]["size"], pack->Size);
  EXPECT_EQ(list[0]["files"], pack->Files.size());
  EXPECT_EQ(list[0]["enabled"], false);

  auto enabled = player->cli({"packs", "enable", "reshade"});
  ASSERT_EQ(enabled.exitCode, 0) << enabled.err;
  EXPECT_EQ(enabled.out, "Optional pack reshade enabled; the next update applies it.\n");
  // The choice shows in the list at once, though no file of the pack has been downloaded yet.
  EXPECT_EQ(packList()[0]["enabled"], true);
  auto update = player->cli({"update", "--json"});
  ASSERT_EQ(update.exitCode, 0) << update.err;
  auto reports = parseReports(update.out);
  ASSERT_TRUE(reports.has_value()) << reports.error().text();
  // The game itself is already complete, so the number of downloads is exactly the number of files
  // in the pack.
  EXPECT_THAT(phases(*reports),
              Contains(fmt::format("Downloading {} update(s)...", pack->Files.size())));
  // The graphics options file, the player's own, follows the pack and is left so by updates.
  EXPECT_THAT(folderProblems(player->gameDir(), v1, {std::string(PackID)}),
              ElementsAre(StartsWith("QXD9.ini: digest ")));

  // Disabling just stores the choice; the files go with the update that follows.
  ASSERT_EQ(player->cli({"packs", "disable", "reshade"}).exitCode, 0);
  update = player->cli({"update", "--json"});
  ASSERT_EQ(update.exitCode, 0) << update.err;
  reports = parseReports(update.out);
  ASSERT_TRUE(reports.has_value()) << reports.error().text();
  // The pack's configuration file stays: it holds the player's own settings.
  EXPECT_THAT(phases(*reports),
              Contains(fmt::format("Removed {} optional file(s)", pack->Files.size() - 1)));
  // Nothing was downloaded, so the run ends with "Up to date." and not with "Update complete.",
  // even though files were removed.
  EXPECT_EQ(reports->back().message, "Up to date.");
  for (const auto& e : pack->Files)
    EXPECT_EQ(fs::exists(files::joinManifestPath(player->gameDir(), e.Path)),
              e.Path == "ReShade.ini")
        << e.Path;
  // The folder has to go with its last file, not stay behind empty.
  EXPECT_FALSE(fs::exists(player->gameDir() + "/reshade-shaders"));
  // Without the pack in the call, the folder is compared with the plain game: the graphics options
  // file that differed above must match the manifest again.
  EXPECT_THAT(folderProblems(player->gameDir(), v1), IsEmpty());
}

TEST_F(CliTest, CleanListsWhatItWouldRemoveThenPrintsWhatItRemovedAndFreed) {
  manifest::Manifest v1 = publish(1);
  ASSERT_EQ(player->cli({"update"}).exitCode, 0);
  // The sizes given below are what the output is checked against: 100 + 23 = 123 B for the two
  // strays. The screenshot and the top-level notes.txt are not in that sum because clean must
  // leave them.
  auto put = [&](const std::string& rel, size_t size) {
    writeFile(player->gameDir() + "/" + rel, std::string(size, 'x'));
  };
  put("data/maps/stray.dat", 100);
  put("sound/old/gone.wav", 23);
  put("screenshots/shot1.png", 50);
  put("notes.txt", 10);

  auto listed = player->cli({"clean", "--dry-run"});
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  EXPECT_EQ(listed.out, "     100 B  data/maps/stray.dat\n      23 B  sound/old/gone.wav\n"
                        "Would remove 2 file(s), 123 B.\n");
  EXPECT_TRUE(fs::exists(player->gameDir() + "/data/maps/stray.dat"));
  EXPECT_TRUE(fs::exists(player->gameDir() + "/sound/old/gone.wav"));

  // Without --yes and without a terminal to ask on, it only lists.
  auto unasked = player->cli({"clean"});
  ASSERT_EQ(unasked.exitCode, 0) << unasked.err;
  EXPECT_EQ(unasked.out, listed.out);
  EXPECT_EQ(unasked.err, "Nothing removed: there is no terminal to ask on (use --yes).\n");
  // With --json and no --yes the run counts as a dry run: it still exits 0, lists both files and
  // reports nothing removed.
  auto json = player->cli({"clean", "--json"});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  EXPECT_EQ(resultOf(json.out),
            json::Value({{"dryRun", true},
                         {"removed", 0},
                         {"freed", 0},
                         {"files", json::Value::array({json::Value({{"path", "data/maps/stray.dat"}, {"size", 100}}),
                                                       json::Value({{"path", "sound/old/gone.wav"}, {"size", 23}})})},
                         {"result", "ok"}}));
  EXPECT_TRUE(fs::exists(player->gameDir() + "/data/maps/stray.dat"));
  EXPECT_TRUE(fs::exists(player->gameDir() + "/sound/old/gone.wav"));

  auto ran = player->cli({"clean", "--yes"});
  ASSERT_EQ(ran.exitCode, 0) << ran.err;
  EXPECT_EQ(ran.out, "Removed 2 file(s), freed 123 B.\n");
  EXPECT_FALSE(fs::exists(player->gameDir() + "/data/maps/stray.dat"));
  // The folder is gone as well, because gone.wav was all it held.
  EXPECT_FALSE(fs::exists(player->gameDir() + "/sound/old"));
  EXPECT_TRUE(fs::exists(player->gameDir() + "/screenshots/shot1.png"));
  EXPECT_TRUE(fs::exists(player->gameDir() + "/notes.txt"));
  EXPECT_THAT(folderProblems(player->gameDir(), v1), IsEmpty());

  // A second run finds nothing left, which shows that the first removed everything it had counted.
  EXPECT_EQ(player->cli({"clean", "--yes"}).out, "Removed 0 file(s), freed 0 B.\n");
}

TEST_F(CliTest, UninstallWantsConfirmationAndKeepsProtectedEntries) {
  manifest::Manifest v1 = publish(1);
  ASSERT_EQ(player->cli({"update"}).exitCode, 0);
  writeFile(player->gameDir() + "/game-debug.log", "log\n");
  writeFile(player->gameDir() + "/screenshots/shot1.png", "png");

  // Unlike clean, which falls back to listing, uninstall without --yes is refused as a usage
  // error.
  auto refused = player->cli({"uninstall"});
  EXPECT_EQ(refused.exitCode, 2);
  EXPECT_THAT(splitLines(refused.err), ElementsAre(HasSubstr("--yes")));
  EXPECT_THAT(folderProblems(player->gameDir(), v1), IsEmpty());

  // The dry run lists the top-level entries and deletes nothing (reslauncher goes, but for
  // the settings file that comes back).
  std::set<std::string> doomed = entriesOf(player->gameDir());
  for (const char* kept : {"game-debug.log", "screenshots"}) doomed.erase(kept);
  auto listed = player->cli({"uninstall", "--dry-run"});
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  std::vector<std::string> lines(doomed.begin(), doomed.end());
  lines.push_back(fmt::format("Would remove {} entries from {}.", doomed.size(), player->gameDir()));
  EXPECT_EQ(splitLines(listed.out), lines);
  auto listedJson = player->cli({"uninstall", "--dry-run", "--json"});
  ASSERT_EQ(listedJson.exitCode, 0) << listedJson.err;
  EXPECT_EQ(resultOf(listedJson.out)["entries"], json::Value(std::vector<std::string>(doomed.begin(), doomed.end())));
  EXPECT_THAT(folderProblems(player->gameDir(), v1), IsEmpty());

  // Counted before the run, with reslauncher included: it counts as removed although its settings
  // file is written again. With five entries, two of them the log and the screenshots, the message
  // says 3.
  size_t before = entriesOf(player->gameDir()).size();
  auto ran = player->cli({"uninstall", "--yes"});
  ASSERT_EQ(ran.exitCode, 0) << ran.err;
  // Everything but the log and the screenshots goes; the settings file comes back saying
  // that no version is installed.
  EXPECT_EQ(ran.out, fmt::format("Removed {} entries from {}.\n", before - 2, player->gameDir()));
  EXPECT_THAT(entriesOf(player->gameDir()),
              ElementsAre("game-debug.log", "reslauncher", "screenshots"));
  // The lock file is gone too; the settings file is all that comes back.
  EXPECT_THAT(entriesOf(player->gameDir() + "/reslauncher"), ElementsAre("settings.ini"));
  EXPECT_THAT(files::readFile(player->gameDir() + "/reslauncher/settings.ini").value_or(""),
              HasSubstr("CVERSION=0"));
  EXPECT_EQ(files::readFile(player->gameDir() + "/screenshots/shot1.png").value_or(""), "png");

  // The next update installs the game afresh.
  ASSERT_EQ(player->cli({"update"}).exitCode, 0);
  EXPECT_THAT(folderProblems(player->gameDir(), v1), IsEmpty());
}

// A file nobody may delete (immutable) and a read-only subfolder: what stays is a failure,
// named with its reason, never "Removed N" alone with exit 0.
TEST_F(CliTest, CleanAndUninstallThatCannotDeleteEverythingExitOneNamingWhatStayed) {
  publish(1);
  ASSERT_EQ(player->cli({"update"}).exitCode, 0);
  const std::string game = player->gameDir();
  // The sizes and counts matter below. stray.bin is the one file that can go, so 5 B are freed;
  // locked.bin and the four files in mods make the five failures.
  writeFile(game + "/data/locked.bin", "locked");
  writeFile(game + "/data/stray.bin", "stray");
  for (const char* name : {"a", "b", "c", "d"}) writeFile(game + "/mods/" + name + ".dat", "mod");
  // Made immutable after its content is written, since the file cannot be changed from then on.
  testing::ImmutableFile locked(game + "/data/locked.bin");
  if (!locked.ok()) GTEST_SKIP() << "no immutable files here";
  // Mounted after the four files are in place, because nothing can be written there afterwards.
  testing::ReadOnlyMount mods(game + "/mods");
  if (!mods.ok()) GTEST_SKIP() << "cannot mount a folder read-only here";

  // The message names the first three failures and sums up the rest: 5 - 3 = 2 more.
  const std::string cleanError =
      "could not remove 5 file(s): data/locked.bin: operation not permitted; mods/a.dat: read-only file system; "
      "mods/b.dat: read-only file system; and 2 more";
  auto cleaned = player->cli({"clean", "--yes"});
  EXPECT_EQ(cleaned.exitCode, 1);
  EXPECT_EQ(cleaned.out, "Removed 1 file(s), freed 5 B.\n");
  EXPECT_THAT(splitLines(cleaned.err), ElementsAre(cleanError, StartsWith("hint: ")));
  // The run before already removed stray.bin, so this one removes 0 files and meets the same five
  // failures.
  auto cleanedJson = player->cli({"clean", "--yes", "--json"});
  EXPECT_EQ(cleanedJson.exitCode, 1);
  json::Value result = resultOf(cleanedJson.out);
  EXPECT_EQ(result["result"], "error");
  EXPECT_EQ(result["removed"], 0);
  EXPECT_EQ(result["error"]["message"], cleanError);
  EXPECT_EQ(result["error"]["kind"], "permission");
  // Unlike the message, the JSON list is not cut after three: it holds one object for each of the
  // five files, in the order of their paths.
  json::Value failed = json::Value::array({json::Value{{"path", "data/locked.bin"}, {"error", "data/locked.bin: operation not permitted"}}});
  for (const char* name : {"a", "b", "c", "d"}) {
    std::string path = fmt::format("mods/{}.dat", name);
    failed.push_back({{"path", path}, {"error", path + ": read-only file system"}});
  }
  EXPECT_EQ(result["failed"], failed) << cleanedJson.out;
  EXPECT_EQ(files::readFile(game + "/data/locked.bin").value_or(""), "locked");
  EXPECT_FALSE(fs::exists(game + "/data/stray.bin"));

  // uninstall counts top-level entries, not files: data stays because of the locked file in it,
  // and the four files of mods are one failure, so five failures become two.
  auto uninstalled = player->cli({"uninstall", "--yes"});
  EXPECT_EQ(uninstalled.exitCode, 1);
  // The number depends on how many top-level entries the published game has, so any number passes.
  EXPECT_THAT(uninstalled.out, ::testing::MatchesRegex("Removed [0-9]+ entries from .*\\.\n"));
  EXPECT_THAT(splitLines(uninstalled.err),
              ElementsAre("could not remove 2 entries: data: operation not permitted; mods: read-only file system",
                          StartsWith("hint: ")));
  EXPECT_THAT(entriesOf(game), ElementsAre("data", "mods", "reslauncher"));
  auto uninstalledJson = player->cli({"uninstall", "--yes", "--json"});
  EXPECT_EQ(uninstalledJson.exitCode, 1);
  result = resultOf(uninstalledJson.out);
  EXPECT_EQ(result["removed"], 1) << "reslauncher, which the first run wrote again";
  EXPECT_EQ(result["failed"], json::Value::array({json::Value{{"path", "data"}, {"error", "data: operation not permitted"}},
                                                  json::Value{{"path", "mods"}, {"error", "mods: read-only file system"}}}))
      << uninstalledJson.out;
  EXPECT_EQ(result["error"]["kind"], "permission");
}

TEST_F(CliTest, EnablingAPackTheManifestDoesNotOfferIsRefusedUnlessTheManifestCannotBeFetched) {
  publish(1);
  std::string prefs = player->configDir() + "/LumoQuelta/launcher.json";
  auto refused = player->cli({"packs", "enable", "sweetfx"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.err, "no optional pack \"sweetfx\" in the manifest (offered: reshade)\n");
  // The fallback is an empty string, so a preferences file that was not created passes as well:
  // what counts is that the refused id was not stored.
  EXPECT_THAT(files::readFile(prefs).value_or(""), Not(HasSubstr("sweetfx")));

  auto json = player->cli({"packs", "enable", "sweetfx", "--json"});
  EXPECT_EQ(json.exitCode, 1);
  EXPECT_EQ(resultOf(json.out)["error"]["message"], "no optional pack \"sweetfx\" in the manifest (offered: reshade)");

  auto enabled = player->cli({"packs", "enable", "reshade", "--json"});
  ASSERT_EQ(enabled.exitCode, 0) << enabled.err;
  EXPECT_EQ(resultOf(enabled.out), json::Value({{"id", "reshade"}, {"enabled", true}, {"result", "ok"}}));
  auto disabled = player->cli({"packs", "disable", "reshade", "--json"});
  ASSERT_EQ(disabled.exitCode, 0) << disabled.err;
  EXPECT_EQ(resultOf(disabled.out), json::Value({{"id", "reshade"}, {"enabled", false}, {"result", "ok"}}));

  // Offline the choice is stored, with a warning.
  auto offline = player->cli({"--manifest-url", NoServer, "packs", "enable", "sweetfx"});
  EXPECT_EQ(offline.exitCode, 0) << offline.err;
  EXPECT_EQ(offline.out, "Optional pack sweetfx enabled; the next update applies it.\n");
  // The pattern stops at the opening bracket, as the reason inside it depends on how the
  // connection failed.
  EXPECT_THAT(splitLines(offline.err), ElementsAre(StartsWith("warning: could not check the pack id against the manifest (")));
  EXPECT_THAT(files::readFile(prefs).value_or(""), HasSubstr("sweetfx"));
}

}  // namespace
}  // namespace quelta::e2e
