// lumo-cli as a player sees it in a terminal window (a pseudo-terminal here), and the progress
// it prints for logs when it has no terminal.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "core/files.hpp"
#include "e2e.hpp"
#include "support/terminal.hpp"

namespace quelta::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::programPath;
using testing::Terminal;

// Tests run lumo-cli in two ways here: player->cli runs it without a terminal and returns its exit
// code and output, while cli() below returns a Terminal whose shown text can be matched and typed
// at. Both use the same player's environment, so a test can install the game one way and then
// watch the other way work on the same folder.
class TerminalTest : public ServedGame {
 protected:
  // Puts two files that clean removes (123 bytes in all) into an installed game.
  void installWithStrays() {
    publish(1);
    ASSERT_EQ(player->cli({"update"}).exitCode, 0);
    // The sizes are part of the tests' expectations: 100 bytes is the "100 B" of the listing, and
    // 100 + 23 is the "123 B" of the prompt and the summary. Change them together.
    writeFile(stray(), std::string(100, 'x'));
    writeFile(player->gameDir() + "/sound/old/gone.wav", std::string(23, 'x'));
  }
  std::string stray() const { return player->gameDir() + "/data/maps/stray.dat"; }

  // Slows every download so that the first install's parts take about 6 s.
  void slowFirstInstall() {
    manifest::Manifest v1 = publish(1);
    ASSERT_TRUE(v1.Archive.has_value());
    // At least 1, because the value divides the archive's size below.
    size_t parts = std::max<size_t>(1, v1.Archive->Parts.size());
    // The rate is the average part's size divided by 6. An archive of 240000 bytes in 4 parts
    // gives 60000 / 6 = 10000. The floor of 1024 keeps a tiny archive from bringing the rate down
    // to nearly zero.
    server->setRate(std::max<int64_t>(1024, v1.Archive->Size / static_cast<int64_t>(parts) / 6));
  }

  // The argument list is a copy, so the program's path can go in front without touching the
  // caller's.
  Terminal cli(std::vector<std::string> args, unsigned short columns = 0) const {
    args.insert(args.begin(), programPath("lumo-cli"));
    return Terminal(args, player->environment(), columns);
  }
};

// The frames of a live line: what was drawn after each carriage return.
std::vector<std::string> frames(const std::string& shown) {
  std::vector<std::string> out;
  size_t start = 0;
  // The limit is inclusive so that text ending in a carriage return yields a last, empty frame:
  // "a\rb" gives "a" and "b", "a\r" gives "a" and "". Newlines are not split on and stay inside
  // their frame.
  while (start <= shown.size()) {
    size_t end = shown.find('\r', start);
    out.push_back(shown.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

bool anyMatches(const std::vector<std::string>& lines, const std::string& pattern) {
  std::regex re(pattern);
  // A search and not a full match, so a pattern needs its own ^ or $ where the ends of the line
  // matter.
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return std::regex_search(l, re); });
}

// Matches an amount done of a total with units, such as "1.5 MB / 20 MB".
const std::string amount = "[0-9.]+ [A-Za-z]+ / [0-9.]+ [A-Za-z]+";

TEST_F(TerminalTest, CleanAsksOnceAndRemovesOnlyAfterYes) {
  installWithStrays();
  {
    Terminal tty = cli({"clean"});
    // Waiting for the whole prompt checks the count and the total, and also that the question is
    // out before the answer is typed.
    ASSERT_TRUE(tty.waitFor("Remove 2 file(s), 123 B? [y/N] ")) << tty.shown;
    EXPECT_THAT(tty.shown, HasSubstr("100 B  data/maps/stray.dat"));
    // Return alone takes the default, the capital N, and declining still counts as success with
    // exit code 0.
    tty.type("\n");
    EXPECT_EQ(tty.wait(), 0) << tty.shown;
    EXPECT_THAT(tty.shown, HasSubstr("Nothing removed."));
    EXPECT_TRUE(fs::exists(stray()));
  }
  {
    // The second run finds the same two files only because the first one removed nothing.
    Terminal tty = cli({"clean"});
    ASSERT_TRUE(tty.waitFor("[y/N] ")) << tty.shown;
    tty.type("y\n");
    EXPECT_EQ(tty.wait(), 0) << tty.shown;
    EXPECT_THAT(tty.shown, HasSubstr("Removed 2 file(s), freed 123 B."));
    EXPECT_FALSE(fs::exists(stray()));
  }
}

TEST_F(TerminalTest, CleanDoesNotAskWithYesOrOnADryRun) {
  installWithStrays();
  // The dry run has to come first: it leaves both files in place for the --yes run below to
  // remove.
  Terminal dry = cli({"clean", "--dry-run"});
  EXPECT_EQ(dry.wait(), 0) << dry.shown;
  EXPECT_THAT(dry.shown, HasSubstr("Would remove 2 file(s), 123 B."));
  EXPECT_THAT(dry.shown, ::testing::Not(HasSubstr("[y/N]")));
  EXPECT_TRUE(fs::exists(stray()));
  Terminal yes = cli({"clean", "--yes"});
  EXPECT_EQ(yes.wait(), 0) << yes.shown;
  EXPECT_THAT(yes.shown, HasSubstr("Removed 2 file(s), freed 123 B."));
  EXPECT_FALSE(fs::exists(stray()));
}

TEST_F(TerminalTest, TheLiveLineShowsTheBarTheAmountTheSpeedAndTheTimeLeft) {
  // The speed and the time left appear only after 3 s of data, so the download must last well
  // beyond that for both forms of the line to be drawn.
  slowFirstInstall();
  Terminal tty = cli({"update"});
  EXPECT_EQ(tty.wait(std::chrono::seconds(60)), 0) << tty.shown;
  auto shown = frames(tty.shown);
  const std::string bar = "Downloading \\[[#-]{30}\\] [0-9]+%, " + amount;
  // No speed and no time left before 3 s of data, then both.
  EXPECT_TRUE(anyMatches(shown, bar + ", ETA --$")) << tty.shown;
  EXPECT_TRUE(anyMatches(shown, bar + ", [0-9.]+ [A-Za-z]+/s, ETA [0-9]+s$")) << tty.shown;
  // The pattern stops after "ETA " and so accepts both "--" and a time.
  EXPECT_TRUE(anyMatches(shown, "Installing \\[[#-]{30}\\] [0-9]+%, [0-9]+ / [0-9]+ files, ETA ")) << tty.shown;
  // A terminal turns the program's "\n" into "\r\n", hence the carriage return in the expected
  // text.
  EXPECT_THAT(tty.shown, HasSubstr("Update complete.\r\n"));
}

TEST_F(TerminalTest, TheLiveLineFitsANarrowTerminal) {
  publish(1);
  Terminal tty = cli({"update"}, 50);
  EXPECT_EQ(tty.wait(), 0) << tty.shown;
  size_t drawn = 0;
  for (std::string frame : frames(tty.shown)) {
    if (!frame.starts_with("\033[K")) continue;  // not the live line
    // The erase sequence is three bytes that take no column, so it goes before the length is
    // compared with the width.
    frame.erase(0, 3);
    ++drawn;
    // Strictly less than the width: at 50 columns a frame may have at most 49 characters.
    EXPECT_LT(frame.size(), 50u) << frame;
  }
  // Without this the loop would also pass if no live line had been drawn at all.
  EXPECT_GT(drawn, 2u) << tty.shown;
}

TEST_F(TerminalTest, AtFortyColumnsTheLiveLineDropsTheBarAndKeepsThePercentage) {
  slowFirstInstall();
  Terminal tty = cli({"update"}, 40);
  EXPECT_EQ(tty.wait(std::chrono::seconds(60)), 0) << tty.shown;
  std::vector<std::string> live;
  for (std::string frame : frames(tty.shown)) {
    if (!frame.starts_with("\033[K")) continue;
    frame.erase(0, 3);
    EXPECT_LT(frame.size(), 40u) << frame;
    // A bar starts with either a filled or an empty cell, so these two checks cover both
    // beginnings.
    EXPECT_THAT(frame, ::testing::Not(HasSubstr("[#"))) << frame;
    EXPECT_THAT(frame, ::testing::Not(HasSubstr("[-"))) << frame;
    live.push_back(frame);
  }
  EXPECT_TRUE(anyMatches(live, "^Downloading [0-9]+%")) << tty.shown;
  EXPECT_TRUE(anyMatches(live, "^Installing [0-9]+%")) << tty.shown;
}

TEST_F(TerminalTest, VerifyTellsWhatItRepairedInLinesTheLiveLineKeeps) {
  manifest::Manifest v1 = publish(1);
  ASSERT_EQ(player->cli({"update"}).exitCode, 0);
  const manifest::Entry* damaged = nullptr;
  const manifest::Entry* modeChanged = nullptr;
  // The first map file becomes the damaged one and the second the one with changed permissions.
  // Both pointers point into v1.Files, so v1 must outlive them.
  for (const auto& e : v1.Files) {
    if (!e.Path.starts_with("data/maps/")) continue;
    (damaged ? modeChanged : damaged) = &e;
    if (modeChanged) break;
  }
  ASSERT_TRUE(damaged && modeChanged);
  writeFile(files::joinManifestPath(player->gameDir(), damaged->Path), "damaged");
  // Adds one permission bit and leaves the content intact, so this file needs no new data, unlike
  // the one above.
  fs::permissions(files::joinManifestPath(player->gameDir(), modeChanged->Path), fs::perms::owner_exec,
                  fs::perm_options::add);

  Terminal tty = cli({"verify"});
  EXPECT_EQ(tty.wait(std::chrono::seconds(60)), 0) << tty.shown;
  EXPECT_THAT(tty.shown, HasSubstr("Repaired the permissions of 1 file(s)\r\n"));
  EXPECT_THAT(tty.shown, HasSubstr("Repaired " + damaged->Path + "\r\n"));
  EXPECT_THAT(tty.shown, ::testing::Not(HasSubstr("Repaired " + modeChanged->Path + "\r\n")))
      << "its permissions alone were set right";
}

TEST_F(TerminalTest, TheCountsOfAPhaseNeverStepBack) {
  publish(1);
  ASSERT_EQ(player->cli({"update"}).exitCode, 0);
  publish(2);
  for (const std::vector<std::string>& args : {std::vector<std::string>{"verify", "--json"},
                                               std::vector<std::string>{"update", "--json"}}) {
    // Repeated in each round, because the run before has put the folder back and there would be
    // little left to count.
    fs::remove_all(player->gameDir() + "/data");
    auto ran = player->cli(args);
    ASSERT_EQ(ran.exitCode, 0) << ran.err;
    auto reports = parseReports(ran.out);
    ASSERT_TRUE(reports.has_value()) << reports.error().text();
    for (size_t i = 1; i < reports->size(); ++i) {
      const Report& before = (*reports)[i - 1];
      const Report& now = (*reports)[i];
      // Counts are compared only between neighbouring reports of one phase, since a new phase may
      // start again from zero.
      if (now.phase != before.phase) continue;
      EXPECT_GE(now.files, before.files) << now.message;
      EXPECT_GE(now.bytes, before.bytes) << now.message;
    }
  }
}

TEST_F(TerminalTest, WithoutATerminalALongPhasePrintsItsProgressEveryFiveSeconds) {
  // At about 6 s the download outlasts the five-second interval, so a progress line is due at
  // least once.
  slowFirstInstall();
  auto ran = player->cli({"update"});
  ASSERT_EQ(ran.exitCode, 0) << ran.err;
  auto lines = testing::splitLines(ran.out);
  // The colon tells a progress line from the plain "Downloading" that announces the phase.
  EXPECT_TRUE(anyMatches(lines, "^Downloading: [0-9]+%, " + amount + ", [0-9.]+ [A-Za-z]+/s, ETA [0-9]+s$")) << ran.out;
  EXPECT_EQ(lines.front(), "Checking for updates...");
  EXPECT_EQ(lines[1], "Downloading");
}

}  // namespace
}  // namespace quelta::e2e
