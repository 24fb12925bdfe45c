/*
 * Checks which folders a log may go to and how one of them is picked. logFolders turns the
 * environment into an ordered list, and logPathIn walks such a list until a folder accepts the
 * file, creating what is needed on the way. The picking tests pass their own lists, so they do not
 * depend on where the test program lies.
 */
#include <sys/stat.h>

#include <filesystem>

#include <gmock/gmock.h>

#include "config/config.hpp"
#include "logging/logging.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace quelta::logging {
namespace {

using quelta::testing::ScopedEnv;
using quelta::testing::TempDir;
namespace fs = std::filesystem;

TEST(LogFolders, LauncherFolderThenLocalAppDataThenTemp) {
  ScopedEnv env;
  env.set("LOCALAPPDATA", "/data/local").set("TMPDIR", "/scratch");
  EXPECT_THAT(logFolders(), ::testing::ElementsAre(config::ExeDir(), "/data/local/LumoQuelta", "/scratch"));
  // An empty variable drops its folder from the list; it must not turn into "/LumoQuelta" at the
  // root.
  env.set("LOCALAPPDATA", "");
  EXPECT_THAT(logFolders(), ::testing::ElementsAre(config::ExeDir(), "/scratch"));
}

TEST(LogPathIn, FirstUsableFolderWins) {
  TempDir dir;
  std::string first = dir.file("first"), second = dir.file("second");
  fs::create_directory(first);
  EXPECT_EQ(logPathIn({first, second}, "x.log"), first + "/x.log");
  EXPECT_TRUE(fs::is_regular_file(first + "/x.log"));
  // The search stops at the first success, so later candidates are not even created.
  EXPECT_FALSE(fs::exists(second));
}

// Root may write anywhere, so the unusable launcher folder is a path through a regular file.
TEST(LogPathIn, UnusableLauncherFolderFallsBackToLocalAppDataWhichIsCreated) {
  TempDir dir;
  std::string launcher = dir.write("launcher", "not a folder") + "/bin";
  std::string local = dir.file("AppData/Local/LumoQuelta");
  std::string path = logPathIn({launcher, local, dir.path()}, "launcher-debug.log");
  EXPECT_EQ(path, local + "/launcher-debug.log");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_size, 0);
  // Passes when no bit beyond 0644 is set, whatever the umask took away: 0600 leaves 0, while 0664
  // would leave 0020.
  EXPECT_EQ(st.st_mode & 0777 & ~0644u, 0u);
}

TEST(LogPathIn, FileNameTakenByAFolderMovesOn) {
  TempDir dir;
  // Here x.log is itself a folder, so folder a exists but cannot hold the file. The empty name in
  // the list is passed over too.
  fs::create_directories(dir.file("a/x.log"));
  fs::create_directory(dir.file("b"));
  EXPECT_EQ(logPathIn({"", dir.file("a"), dir.file("b")}, "x.log"), dir.file("b/x.log"));
}

TEST(LogPathIn, NoUsableFolderGivesTheBareName) {
  TempDir dir;
  std::string blocker = dir.write("file", "");
  // Each candidate fails in its own way: a regular file, a path through that file, and an empty
  // name.
  EXPECT_EQ(logPathIn({blocker, blocker + "/sub", ""}, "x.log"), "x.log");
  EXPECT_EQ(logPathIn({}, "x.log"), "x.log");
}

TEST(LogPathIn, KeepsWhatTheFileHolds) {
  TempDir dir;
  dir.write("x.log", "earlier\n");
  // Trying out a folder must not truncate a log that is already there.
  EXPECT_EQ(logPathIn({dir.path()}, "x.log"), dir.file("x.log"));
  EXPECT_EQ(dir.read("x.log"), "earlier\n");
}

}  // namespace
}  // namespace quelta::logging
