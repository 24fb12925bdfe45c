#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gmock/gmock.h>

#include "child.hpp"
#include "config/config.hpp"
#include "logging/logging.hpp"
#include "logging/redact.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace quelta::logging {
namespace {

using quelta::testing::ScopedEnv;
using quelta::testing::TempDir;
using testing::runChild;
using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

class LauncherLogTest : public ::testing::Test {
 protected:
  // With QUELTA_DEBUG the debug log lands beside the test program, the first log folder.
  LauncherLogTest() {
    env.set("XDG_STATE_HOME", state.path()).set("TMPDIR", temp.path()).unset("QUELTA_DEBUG");
    fs::remove(debugLog());
  }
  ~LauncherLogTest() override { fs::remove(debugLog()); }
  static std::string debugLog() { return config::ExeDir() + "/launcher-debug.log"; }
  std::string folder() const { return state.file("LumoQuelta"); }
  std::string log() const { return state.read("LumoQuelta/launcher.log"); }

  TempDir state, temp;
  ScopedEnv env;
};

TEST_F(LauncherLogTest, InfoLinesAlwaysAndDebugLinesOnlyWithTheSwitch) {
  for (const char* debugSwitch : {"", "1"}) {
    SCOPED_TRACE(debugSwitch);
    fs::remove_all(folder());
    env.set("QUELTA_DEBUG", debugSwitch);
    auto exit = runChild([] {
      initLog("lumo-test");
      initDebug();
      infof("update: start (full={})", false);
      debugf("update: {} (files {}/{})", "Checking", 1, 2);
    });
    ASSERT_EQ(exit.status, 0);
    std::string text = log();
    EXPECT_THAT(text, ::testing::ContainsRegex("^[0-9/]{10} [0-9:.]{15} === lumo-test v0.4.37 start \\(pid [0-9]+\\) ===\n"));
    EXPECT_THAT(text, HasSubstr(" update: start (full=false)\n"));
    if (*debugSwitch == '\0') EXPECT_THAT(text, Not(HasSubstr("Checking")));
    else EXPECT_THAT(text, HasSubstr(" update: Checking (files 1/2)\n"));
    EXPECT_EQ(fs::status(folder()).permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(folder() + "/launcher.log").permissions(), fs::perms::owner_read | fs::perms::owner_write);
  }
}

TEST_F(LauncherLogTest, ThePlayersSwitchPutsTheDebugLinesInTheLauncherLogAlone) {
  auto exit = runChild([] {
    initLog("lumo-test");
    initDebug();
    setDebugLines(true);
    debugf("update: {} (files {}/{})", "Checking", 1, 2);
  });
  ASSERT_EQ(exit.status, 0);
  EXPECT_THAT(log(), HasSubstr(" update: Checking (files 1/2)\n"));
  EXPECT_FALSE(fs::exists(debugLog())) << "that one is QUELTA_DEBUG's";
}

// 100 MiB through the log in one run: three files of at most 10 MiB stay, the newest lines in
// the current one, and every line is whole.
TEST_F(LauncherLogTest, AHundredMebibytesLeaveAtMostThreeFilesOfTenMebibytes) {
  constexpr int lines = 100 * 1024;
  auto exit = runChild([] {
    initLog("lumo-test");
    const std::string padding(1000, 'x');
    for (int i = 0; i < lines; ++i) infof("update: {} {}", i, padding);
  });
  ASSERT_EQ(exit.status, 0);
  std::vector<std::string> names;
  int64_t total = 0;
  for (const auto& entry : fs::directory_iterator(folder())) {
    names.push_back(entry.path().filename().string());
    EXPECT_LE(entry.file_size(), static_cast<uintmax_t>(logRotation.maxBytes)) << entry.path();
    total += static_cast<int64_t>(entry.file_size());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"launcher.log", "launcher.log.1", "launcher.log.2"}));
  EXPECT_LE(total, 3 * logRotation.maxBytes);
  EXPECT_GT(total, 2 * logRotation.maxBytes);
  std::string current = log();
  EXPECT_THAT(current, HasSubstr(" update: " + std::to_string(lines - 1) + " x"));
  std::istringstream in(state.read("LumoQuelta/launcher.log.1"));
  for (std::string line; std::getline(in, line);) ASSERT_THAT(line, ::testing::MatchesRegex(".* update: [0-9]+ x+")) << line.substr(0, 80);
  EXPECT_EQ(launcherLogFiles(), (std::vector<std::string>{folder() + "/launcher.log", folder() + "/launcher.log.1",
                                                         folder() + "/launcher.log.2"}));
}

// Two launchers writing one log: the one that fills it rotates it, the other follows.
TEST_F(LauncherLogTest, TwoWritersRotateTheirSharedLogOnce) {
  auto write = [] {
    initLog("lumo-test");
    const std::string padding(1000, 'y');
    for (int i = 0; i < 15 * 1024; ++i) infof("update: {} {}", ::getpid(), padding);
  };
  pid_t other = ::fork();
  if (other == 0) {
    (void)runChild(write);
    ::_exit(0);
  }
  auto exit = runChild(write);
  int status = 0;
  ::waitpid(other, &status, 0);
  ASSERT_EQ(exit.status, 0);
  int64_t total = 0;
  int files = 0;
  for (const auto& entry : fs::directory_iterator(folder())) {
    ++files;
    // A line that raced a rotation may go to the file just renamed.
    EXPECT_LE(entry.file_size(), static_cast<uintmax_t>(logRotation.maxBytes + 2 * 1100)) << entry.path();
    total += static_cast<int64_t>(entry.file_size());
  }
  EXPECT_EQ(files, 3);
  EXPECT_GT(total, 2 * logRotation.maxBytes);
}

TEST_F(LauncherLogTest, NoLineHoldsARememberedSecretTheHomeFolderOrAnAddresssUserInformation) {
  env.set("HOME", state.file("home/ann-sentinel"));
  auto exit = runChild([this] {
    initLog("lumo-test");
    addSecret("hunter2-sentinel");
    infof("play: login FAILED for password hunter2-sentinel");
    infof("config: manifest=\"https://ann:pw-sentinel@cdn.example/m.json\" gameDir=\"{}/Games/LQ\"",
          state.file("home/ann-sentinel"));
  });
  ASSERT_EQ(exit.status, 0);
  std::string text = log();
  EXPECT_THAT(text, Not(HasSubstr("sentinel"))) << text;
  EXPECT_THAT(text, HasSubstr("play: login FAILED for password [redacted]\n"));
  EXPECT_THAT(text, HasSubstr("manifest=\"https://[redacted]@cdn.example/m.json\" gameDir=\"~/Games/LQ\"\n"));
}

}  // namespace
}  // namespace quelta::logging
