// The power-cut file system: what a cut keeps and forgets, seen through its mount.
#include "support/lossy_fs.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "support/temp_dir.hpp"

namespace quelta::testing {
namespace {

// Tests act through the mount with at() and look at the result with read() and exists(), which go
// to the state/live folder behind it. What they check is therefore what the cut left there, and
// the look also works while the mount refuses calls.
class LossyFsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0 || ::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "needs root and /dev/fuse";
    lossy = std::make_unique<LossyFs>(dir.file("state"), dir.file("mnt"));
    ASSERT_TRUE(lossy->ok());
  }
  // Also runs when SetUp skipped, where the pointer is still null and the reset does nothing.
  // Otherwise the file system goes before the folder that holds its state and mount point.
  void TearDown() override { lossy.reset(); }

  std::string at(const std::string& rel) const { return lossy->mountpoint() + "/" + rel; }
  // Written through the mount, then made durable as if it had always been there.
  void durable(const std::string& rel, const std::string& content) {
    // Goes into the backing folder directly; syncAll then makes this content the one a later cut
    // falls back to.
    dir.write("state/live/" + rel, content);
    lossy->syncAll();
  }
  std::string read(const std::string& rel) const { return dir.read("state/live/" + rel); }
  bool exists(const std::string& rel) const { return dir.exists("state/live/" + rel); }

  TempDir dir;
  // Declared after dir, so it is destroyed first even without TearDown.
  std::unique_ptr<LossyFs> lossy;
};

int openFor(const std::string& path, int flags) { return ::open(path.c_str(), flags | O_CLOEXEC, 0644); }

void writeAll(int fd, const std::string& data) {
  // Four bytes a call, so a test knows how many writes are pending: "new content!" is 12 bytes and
  // makes three, "synced" makes one of four and one of two. The FirstHalf expectation depends on
  // this size.
  for (size_t i = 0; i < data.size(); i += 4) {
    ASSERT_EQ(::write(fd, data.data() + i, std::min<size_t>(4, data.size() - i)),
              static_cast<ssize_t>(std::min<size_t>(4, data.size() - i)));
  }
}

// With sync, only the file's content is flushed. The entry of a new file still needs syncDir on
// its folder.
void writeFile(const std::string& path, const std::string& data, bool sync) {
  int fd = openFor(path, O_WRONLY | O_CREAT | O_TRUNC);
  ASSERT_GE(fd, 0) << path;
  writeAll(fd, data);
  if (sync) {
    ASSERT_EQ(::fsync(fd), 0);
  }
  ::close(fd);
}

// Writes content beside target (flushed or not) and renames it over target.
void replaceBeside(const std::string& target, const std::string& content, bool sync) {
  writeFile(target + ".tmp", content, sync);
  ASSERT_EQ(::rename((target + ".tmp").c_str(), target.c_str()), 0);
}

void syncDir(const std::string& path) {
  int fd = openFor(path, O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::fsync(fd), 0);
  ::close(fd);
}

TEST_F(LossyFsTest, UnsyncedOverwriteFallsBackToTheSyncedContentOrAPrefixOfTheWrites) {
  durable("a.txt", "old content");
  writeFile(at("a.txt"), "new content!", false);
  EXPECT_EQ(read("a.txt"), "new content!");
  lossy->cut();
  EXPECT_EQ(read("a.txt"), "old content");

  // Truncated, then three writes of four bytes: the first half is the truncation and one write.
  writeFile(at("a.txt"), "new content!", false);
  lossy->cut(Unsynced::FirstHalf);
  EXPECT_EQ(read("a.txt"), "new ");

  // Flushing the file is enough here, because its entry in the folder was durable already.
  writeFile(at("a.txt"), "synced", true);
  lossy->cut();
  EXPECT_EQ(read("a.txt"), "synced");
}

TEST_F(LossyFsTest, ANewEntryLastsOnlyOnceItsFolderIsSynced) {
  durable("keep.txt", "kept");
  ::mkdir(at("sub").c_str(), 0755);
  // The content is flushed but no folder is, so the cut takes the files away with their entries.
  writeFile(at("sub/new.txt"), "data", true);
  writeFile(at("top.txt"), "data", true);
  lossy->cut();
  EXPECT_FALSE(exists("sub"));
  EXPECT_FALSE(exists("top.txt"));
  EXPECT_EQ(read("keep.txt"), "kept");

  ::mkdir(at("sub").c_str(), 0755);
  writeFile(at("sub/new.txt"), "data", true);
  // Both levels are needed: this flush keeps new.txt inside sub, the next one keeps sub itself in
  // the top folder.
  syncDir(at("sub"));
  syncDir(lossy->mountpoint());
  lossy->cut();
  EXPECT_EQ(read("sub/new.txt"), "data");
}

TEST_F(LossyFsTest, ARemovalOrRenameIsUndoneUntilTheFolderIsSynced) {
  durable("gone.txt", "still here");
  durable("target.txt", "old");
  ASSERT_EQ(::unlink(at("gone.txt").c_str()), 0);
  replaceBeside(at("target.txt"), "new", true);
  lossy->cut();
  EXPECT_EQ(read("gone.txt"), "still here");
  EXPECT_EQ(read("target.txt"), "old");
  EXPECT_FALSE(exists("target.txt.tmp"));

  // Once the folder is flushed the rename stays, with the content flushed before it: a file
  // renamed before its flush is empty after the cut.
  for (auto [flushedFirst, left] : {std::pair{true, "new"}, {false, ""}}) {
    // Puts the old content back, since the round before left its own result in target.txt.
    durable("target.txt", "old");
    replaceBeside(at("target.txt"), "new", flushedFirst);
    syncDir(lossy->mountpoint());
    lossy->cut();
    EXPECT_EQ(read("target.txt"), left) << (flushedFirst ? "flushed, then renamed" : "renamed, not flushed");
  }
}

TEST_F(LossyFsTest, SyncfsAndSyncNeverReachTheServerSoTheyMakeNothingDurable) {
  durable("a.txt", "old");
  writeFile(at("a.txt"), "new", false);
  int fd = openFor(lossy->mountpoint(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  // Counted after the open above, so that only syncfs and sync could change the number.
  int64_t before = lossy->calls();
  ASSERT_EQ(::syncfs(fd), 0);
  ::sync();
  EXPECT_EQ(lossy->calls(), before);
  ::close(fd);
  lossy->cut();
  EXPECT_EQ(read("a.txt"), "old");
}

TEST_F(LossyFsTest, AtTheLimitTheHookRunsAndEveryLaterCallFailsUntilTheCut) {
  durable("a.txt", "old");
  std::atomic<int> hooks = 0;
  struct stat st {};
  EXPECT_EQ(::stat(at("a.txt").c_str(), &st), 0);
  // The limit is the present count, so the very next call is the one that meets it.
  lossy->cutAfter(lossy->calls(), [&] { ++hooks; });
  EXPECT_EQ(openFor(at("b.txt"), O_WRONLY | O_CREAT), -1);
  EXPECT_EQ(errno, EIO);
  // A second refused call, which must not run the hook again: the count below stays 1.
  EXPECT_EQ(::stat(at("a.txt").c_str(), &st), -1);
  EXPECT_EQ(hooks.load(), 1);
  lossy->cut();
  // The cut also lifts the limit, so the mount answers again.
  EXPECT_EQ(::stat(at("a.txt").c_str(), &st), 0);
  EXPECT_FALSE(exists("b.txt"));
}

}  // namespace
}  // namespace quelta::testing
