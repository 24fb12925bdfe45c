/*
 * Checks where the log file ends up and how it is opened. logFolders gives an ordered list of
 * folders; logPathIn walks such a list, opens the file in the first folder that allows it and
 * returns that path, or the bare file name when none does. detail::openLogFile decides whether an
 * entry already under that name may be used. The tests build each situation in a TempDir and then
 * look at modes, content and entry types on disk. Two tests hand files to another user and skip
 * themselves without root.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include <gmock/gmock.h>

#include "config/config.hpp"
#include "logging/log_file.hpp"
#include "logging/logging.hpp"
#include "support/as_user.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace quelta::logging {
namespace {

using quelta::testing::ScopedEnv;
using quelta::testing::TempDir;
using quelta::testing::TestGid;
using quelta::testing::TestUid;
namespace fs = std::filesystem;

// Uses lstat, so a link reports its own mode, not that of its target. A failed lookup gives 0,
// which cannot pass for the expected 0600 or 0700.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(LogFolders, LauncherFolderThenThePrivateStateFolderNeverTheTemporaryFolder) {
  ScopedEnv env;
  env.set("LOCALAPPDATA", "/data/local").set("TMPDIR", "/scratch").set("HOME", "/h");
  env.set("XDG_STATE_HOME", "/x/state");
  // ElementsAre fixes order and count, so LOCALAPPDATA and TMPDIR, set above, are shown to add no
  // folder. The true marks a private folder.
  EXPECT_THAT(logFolders(), ::testing::ElementsAre(LogFolder(config::ExeDir()), LogFolder("/x/state/LumoQuelta", true)));
  env.unset("XDG_STATE_HOME");
  EXPECT_THAT(logFolders(),
              ::testing::ElementsAre(LogFolder(config::ExeDir()), LogFolder("/h/.local/state/LumoQuelta", true)));
}

TEST(LogPathIn, FirstUsableFolderWins) {
  TempDir dir;
  std::string first = dir.file("first"), second = dir.file("second");
  fs::create_directory(first);
  EXPECT_EQ(logPathIn({first, second}, "x.log"), first + "/x.log");
  EXPECT_TRUE(fs::is_regular_file(first + "/x.log"));
  // The walk stops at the first success: a later folder is not even created.
  EXPECT_FALSE(fs::exists(second));
}

// Root may write anywhere, so the unusable launcher folder is a path through a regular file.
TEST(LogPathIn, UnusableLauncherFolderFallsBackToLocalAppDataWhichIsCreated) {
  TempDir dir;
  std::string launcher = dir.write("launcher", "not a folder") + "/bin";
  // Neither this folder nor its parents exist, so the fallback works only if logPathIn makes the
  // whole chain.
  std::string local = dir.file("AppData/Local/LumoQuelta");
  std::string path = logPathIn({launcher, local, dir.path()}, "launcher-debug.log");
  EXPECT_EQ(path, local + "/launcher-debug.log");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_size, 0);
  // Sets an upper limit, since the umask may take away more: a mode of 0664 would leave 0020 here
  // and fail, 0600 leaves 0.
  EXPECT_EQ(st.st_mode & 0777 & ~0644u, 0u);
}

TEST(LogPathIn, FileNameTakenByAFolderMovesOn) {
  TempDir dir;
  // Makes x.log itself a folder: a is usable, but the name in it is taken. The empty folder name
  // at the head of the list below is passed over as well.
  fs::create_directories(dir.file("a/x.log"));
  fs::create_directory(dir.file("b"));
  EXPECT_EQ(logPathIn({"", dir.file("a"), dir.file("b")}, "x.log"), dir.file("b/x.log"));
}

TEST(LogPathIn, NoUsableFolderGivesTheBareName) {
  TempDir dir;
  std::string blocker = dir.write("file", "");
  EXPECT_EQ(logPathIn({blocker, blocker + "/sub", ""}, "x.log"), "x.log");
  EXPECT_EQ(logPathIn({}, "x.log"), "x.log");
}

// Finding the path opens the file, and that must not empty a log from an earlier run.
TEST(LogPathIn, KeepsWhatTheFileHolds) {
  TempDir dir;
  dir.write("x.log", "earlier\n");
  EXPECT_EQ(logPathIn({dir.path()}, "x.log"), dir.file("x.log"));
  EXPECT_EQ(dir.read("x.log"), "earlier\n");
}

TEST(LogPathIn, PrivateFolderIsMadeForThisUserAlone) {
  struct Case {
    const char* name;
    std::function<void(const std::string& folder)> before;
  };
  const Case cases[] = {
      {"made with its parents", [](const std::string&) {}},
      {"an own folder open to others is closed", [](const std::string& folder) {
         // chmod sets 0755 whatever the umask made of the new folder, so the 0700 expected below
         // must come from logPathIn.
         fs::create_directories(folder);
         ::chmod(folder.c_str(), 0755);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string folder = dir.file(".local/state/LumoQuelta");
    c.before(folder);
    EXPECT_EQ(logPathIn({{folder, true}}, "launcher-debug.log"), folder + "/launcher-debug.log");
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(folder + "/launcher-debug.log"), 0600u);
  }
}

TEST(LogPathIn, PrivateFolderThatIsALinkOrAnotherUsersIsPassedOver) {
  if (::geteuid() != 0) GTEST_SKIP() << "a folder of another user needs root";
  TempDir dir;
  fs::create_directory(dir.file("target"));
  fs::create_directory_symlink(dir.file("target"), dir.file("link"));
  fs::create_directory(dir.file("theirs"));
  ASSERT_EQ(::chown(dir.file("theirs").c_str(), TestUid, TestGid), 0);
  EXPECT_EQ(logPathIn({{dir.file("link"), true}, {dir.file("theirs"), true}}, "x.log"), "x.log");
  // A file here would have been created through the link.
  EXPECT_TRUE(fs::is_empty(dir.file("target")));
  EXPECT_TRUE(fs::is_empty(dir.file("theirs")));
  // Both folders began with the same default mode, so a chmod that reached the target through the
  // link would show as a difference.
  EXPECT_EQ(modeOf(dir.file("target")), modeOf(dir.file("theirs")));
}

// What another user may have left under a log file's name in a folder open to them.
struct Planted {
  const char* name;
  std::function<void(const TempDir& dir, const std::string& at)> plant;
};

const Planted plantedEntries[] = {
    {"link to a file of this user", [](const TempDir& d, const std::string& at) { fs::create_symlink(d.file("victim"), at); }},
    {"link to a file yet to be made",
     [](const TempDir& d, const std::string& at) { fs::create_symlink(d.file("made-through-the-link"), at); }},
    {"second name of a file of this user", [](const TempDir& d, const std::string& at) { fs::create_hard_link(d.file("victim"), at); }},
    {"file of another user",
     [](const TempDir&, const std::string& at) {
       std::ofstream(at) << "theirs\n";
       // A failing ASSERT leaves just this lambda; the test body goes on.
       ASSERT_EQ(::chown(at.c_str(), TestUid, TestGid), 0);
       ::chmod(at.c_str(), 0666);
     }},
    {"pipe", [](const TempDir&, const std::string& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0666), 0); }},
};

TEST(LogFile, PlantedEntriesAreNeitherFollowedNorWrittenNorEmptied) {
  if (::geteuid() != 0) GTEST_SKIP() << "a file of another user needs root";
  for (const auto& p : plantedEntries) {
    for (bool truncate : {false, true}) {
      SCOPED_TRACE(std::string(p.name) + (truncate ? ", as the crash report" : ", as the debug log"));
      TempDir dir;
      dir.write("victim", "precious\n");
      fs::create_directory(dir.file("shared"));
      std::string at = dir.file("shared/x.log");
      p.plant(dir, at);
      // symlink_status does not follow links, so a link is seen as a link. The content is read
      // just for regular files, because reading the pipe would wait for a writer.
      auto before = fs::symlink_status(at).type();
      std::string content = fs::is_regular_file(fs::symlink_status(at)) ? dir.read("shared/x.log") : "";

      // The pipe has no reader, so an open that waits for one would hang here instead of returning
      // -1.
      EXPECT_EQ(detail::openLogFile(at.c_str(), truncate), -1);
      EXPECT_EQ(logPathIn({dir.file("shared"), {dir.file("private"), true}}, "x.log"), dir.file("private/x.log"));
      EXPECT_EQ(dir.read("victim"), "precious\n");
      // Creating a file through the dangling link would make this name appear.
      EXPECT_FALSE(dir.exists("made-through-the-link"));
      EXPECT_EQ(fs::symlink_status(at).type(), before);
      if (before == fs::file_type::regular) {
        EXPECT_EQ(dir.read("shared/x.log"), content);
      }
    }
  }
}

TEST(LogFile, AnOwnFileIsAppendedToOrEmptiedAndClosedToOthers) {
  TempDir dir;
  for (bool truncate : {false, true}) {
    SCOPED_TRACE(truncate ? "emptied" : "appended to");
    // Written anew in both passes, so the second does not start from what the first appended.
    std::string path = dir.write("x.log", "earlier\n");
    ::chmod(path.c_str(), 0644);
    int fd = detail::openLogFile(path.c_str(), truncate);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::write(fd, "now\n", 4), 4);
    ::close(fd);
    EXPECT_EQ(dir.read("x.log"), truncate ? "now\n" : "earlier\nnow\n");
    EXPECT_EQ(modeOf(path), 0600u);
  }
}

}  // namespace
}  // namespace quelta::logging
