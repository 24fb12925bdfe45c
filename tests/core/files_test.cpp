#include "core/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "support/matchers.hpp"
#include "support/temp_dir.hpp"

namespace quelta::files {
namespace {

using quelta::testing::TempDir;

// The permission bits a file system keeps: Windows has only read-only (the owner's write bit).
#ifdef _WIN32
constexpr mode_t KeptBits = 0200;
#else
constexpr mode_t KeptBits = 0777;
#endif

size_t countEntries(const std::string& dir) {
  size_t n = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

TEST(TempFile, NamedFromThePatternInTheTargetFolderAndRemovedWhenDropped) {
  TempDir dir;
  std::string path;
  {
    auto tmp = TempFile::create(dir.path(), ".patch-*.tmp");
    ASSERT_TRUE(tmp);
    path = tmp->path();
    EXPECT_EQ(parentDir(path), dir.path());
    EXPECT_TRUE(baseName(path).starts_with(".patch-"));
    EXPECT_TRUE(path.ends_with(".tmp"));
    EXPECT_TRUE(exists(path));
  }
  EXPECT_FALSE(exists(path));
  EXPECT_EQ(countEntries(dir.path()), 0u);
}

TEST(TempFile, CommitReplacesTheTarget) {
  TempDir dir;
  dir.write("target", "old");
  auto tmp = TempFile::create(dir.path(), "target.*.tmp");
  ASSERT_TRUE(tmp);
  ASSERT_FALSE(tmp->write(std::span<const char>("new", 3)));
  ASSERT_FALSE(tmp->commit(dir.file("target")));
  EXPECT_EQ(dir.read("target"), "new");
  EXPECT_EQ(countEntries(dir.path()), 1u);
}

TEST(TempFile, FailedCommitLeavesTargetAndNoTemporaryFile) {
  TempDir dir;
  std::filesystem::create_directories(dir.file("target/inside"));
  {
    auto tmp = TempFile::create(dir.path(), ".x-*.tmp");
    ASSERT_TRUE(tmp);
    EXPECT_TRUE(tmp->commit(dir.file("target")));
  }
  EXPECT_TRUE(std::filesystem::is_directory(dir.file("target/inside")));
  EXPECT_EQ(countEntries(dir.path()), 1u);
}

TEST(Files, WriteAtomicAndReadBack) {
  TempDir dir;
  for (Sync sync : {Sync::Now, Sync::Later}) {
    ASSERT_FALSE(writeAtomic(dir.file("a.txt"), "hello", ".a-*.tmp", sync));
    EXPECT_EQ(*readFile(dir.file("a.txt")), "hello");
    ASSERT_FALSE(writeAtomic(dir.file("a.txt"), "again", ".a-*.tmp", sync, 0600));
    EXPECT_EQ(*readFile(dir.file("a.txt")), "again");
    EXPECT_EQ(stat(dir.file("a.txt"))->mode & KeptBits, 0600u & KeptBits);
    ASSERT_FALSE(writeAtomic(dir.file("a.txt"), "kept", ".a-*.tmp", sync, 0644, Perms::KeepOld));
    EXPECT_EQ(stat(dir.file("a.txt"))->mode & KeptBits, 0600u & KeptBits);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
  }
  auto missing = readFile(dir.file("nope"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(isNotExist(missing.error()));
}

#ifndef _WIN32  // Windows keeps times in steps of 100 ns
TEST(Files, StatReportsNanosecondTimes) {
  TempDir dir;
  std::string p = dir.write("f", "12345");
  struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
  auto info = stat(p);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->size, 5);
  EXPECT_EQ(info->mod, 1700000000123456789);
  EXPECT_TRUE(info->isRegular);
}
#endif

TEST(Files, JoinAndMkdirAll) {
  EXPECT_EQ(joinManifestPath("/games/lq", "data/a.bin"), "/games/lq/data/a.bin");
  EXPECT_EQ(join("/a/", "b"), "/a/b");
  TempDir dir;
  ASSERT_FALSE(mkdirAll(dir.file("x/y/z")));
  EXPECT_TRUE(std::filesystem::is_directory(dir.file("x/y/z")));
  dir.write("file", "");
  EXPECT_TRUE(mkdirAll(dir.file("file/sub")));
}

}  // namespace
}  // namespace quelta::files
