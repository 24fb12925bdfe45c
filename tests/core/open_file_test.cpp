// What a download does with a file it holds open, on every system: writes at an offset,
// shortening, one holder at a time, telling two names of one file apart from two files, links
// refused, the free space where it lies.
#include <cerrno>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "core/files.hpp"
#include "core/os.hpp"
#include "support/temp_dir.hpp"

namespace quelta::files {
namespace {

using quelta::testing::TempDir;

std::string contentOf(int fd) {
  Info info;
  if (os::fstat(fd, info) != 0) return "<fstat failed>";
  std::string out(static_cast<size_t>(info.size), '\0');
  if (os::pread(fd, out.data(), out.size(), 0) != static_cast<ptrdiff_t>(out.size())) return "<pread failed>";
  return out;
}

TEST(OpenFile, WritesAtAnOffsetLeaveThePositionAndTruncationShortens) {
  TempDir dir;
  Fd fd(os::openOrCreateNoFollow(dir.file("part"), 0644));
  ASSERT_TRUE(fd);
  ASSERT_EQ(os::write(fd.get(), "head", 4), 4);
  // Past the end: the gap reads as zeros, and the next plain write still goes on at 4.
  ASSERT_EQ(os::pwrite(fd.get(), "tail", 4, 8), 4);
  ASSERT_EQ(os::write(fd.get(), "-", 1), 1);
  EXPECT_EQ(contentOf(fd.get()), std::string("head-\0\0\0tail", 12));

  ASSERT_EQ(os::ftruncate(fd.get(), 2), 0);
  EXPECT_EQ(contentOf(fd.get()), "he");
  ASSERT_EQ(os::seek(fd.get(), 2), 0);
  ASSERT_EQ(os::write(fd.get(), "llo", 3), 3);
  EXPECT_EQ(contentOf(fd.get()), "hello");
  ASSERT_EQ(os::ftruncate(fd.get(), 0), 0);
  EXPECT_EQ(contentOf(fd.get()), "");
}

TEST(OpenFile, OpenOrCreateKeepsWhatIsThere) {
  TempDir dir;
  std::string path = dir.write("part", "kept");
  Fd fd(os::openOrCreateNoFollow(path, 0644));
  ASSERT_TRUE(fd);
  EXPECT_EQ(contentOf(fd.get()), "kept");
  Fd reader(os::openReadNoFollow(path));
  ASSERT_TRUE(reader);
  EXPECT_EQ(contentOf(reader.get()), "kept");
}

TEST(OpenFile, OneDescriptorHoldsTheLockAndOthersStillReadAndWrite) {
  TempDir dir;
  std::string path = dir.file("part");
  Fd first(os::openOrCreateNoFollow(path, 0644));
  Fd second(os::openOrCreateNoFollow(path, 0644));
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  ASSERT_EQ(os::lockExclusive(first.get()), 0);
  errno = 0;
  EXPECT_EQ(os::lockExclusive(second.get()), -1);
  EXPECT_EQ(errno, EWOULDBLOCK);

  // The lock keeps out only other holders: the data stays open to every descriptor.
  ASSERT_EQ(os::pwrite(first.get(), "abc", 3, 0), 3);
  ASSERT_EQ(os::pwrite(second.get(), "X", 1, 1), 1);
  EXPECT_EQ(contentOf(second.get()), "aXc");

  ASSERT_FALSE(first.close());
  EXPECT_EQ(os::lockExclusive(second.get()), 0);
}

TEST(OpenFile, TwoNamesOfOneFileAreTheSameFileAndTwoFilesAreNot) {
  TempDir dir;
  std::string one = dir.write("one", "1");
  std::string other = dir.write("other", "2");
  std::string alias = dir.file("alias");
  ASSERT_EQ(os::link(one, alias), 0);

  Info ofOne, ofAlias, ofOther;
  ASSERT_EQ(os::lstat(one, ofOne), 0);
  ASSERT_EQ(os::lstat(other, ofOther), 0);
  Fd fd(os::openReadNoFollow(alias));
  ASSERT_TRUE(fd);
  ASSERT_EQ(os::fstat(fd.get(), ofAlias), 0);

  EXPECT_EQ(ofAlias.device, ofOne.device);
  EXPECT_EQ(ofAlias.inode, ofOne.inode);
  EXPECT_EQ(ofAlias.links, 2u);
  EXPECT_EQ(ofOther.device, ofOne.device);
  EXPECT_NE(ofOther.inode, ofOne.inode);
  EXPECT_EQ(ofOther.links, 1u);
}

#ifndef _WIN32  // making a link on Windows takes a privilege a player does not have
TEST(OpenFile, ALinkIsNotFollowed) {
  TempDir dir;
  std::string target = dir.write("target", "elsewhere");
  std::string link = dir.file("part");
  std::filesystem::create_symlink(target, link);
  errno = 0;
  EXPECT_EQ(os::openReadNoFollow(link), -1);
  EXPECT_EQ(errno, ELOOP);
  errno = 0;
  EXPECT_EQ(os::openOrCreateNoFollow(link, 0644), -1);
  EXPECT_EQ(errno, ELOOP);
  EXPECT_EQ(*readFile(target), "elsewhere");
}
#endif

TEST(OpenFile, TheFreeSpaceOfAnOpenFilesFileSystem) {
  TempDir dir;
  Fd fd(os::openOrCreateNoFollow(dir.file("part"), 0644));
  ASSERT_TRUE(fd);
  EXPECT_GT(os::freeSpaceOf(fd.get()), 0);
}

TEST(OpenFile, ModeSetByNameMakesAFileReadOnlyAndWritableAgain) {
  TempDir dir;
  std::string path = dir.write("game.exe", "x");
  ASSERT_EQ(os::chmod(path, 0444), 0);
  Info info;
  ASSERT_EQ(os::stat(path, info), 0);
  EXPECT_EQ(info.mode & 0200, 0u);
  ASSERT_EQ(os::chmod(path, 0644), 0);
  ASSERT_EQ(os::stat(path, info), 0);
  EXPECT_NE(info.mode & 0200, 0u);
  EXPECT_EQ(os::chmod(dir.file("missing"), 0644), -1);
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
}  // namespace quelta::files
