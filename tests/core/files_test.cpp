/*
 * Exercises temporary files, atomic writes, stat, path joining and folder listing against a real
 * folder that a TempDir gives to each test. Calls that return an Error test true when they failed,
 * so ASSERT_FALSE around them demands success; calls that return a value test true when they
 * succeeded. Tests check the outcome by reading back, by stat or by counting entries, which also
 * exposes temporary files left behind.
 */
#include "core/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <vector>
#include <string>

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

// Counts direct children only, since directory_iterator does not descend and skips "." and "..". A
// folder with contents therefore counts as one.
size_t countEntries(const std::string& dir) {
  size_t n = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

// The inner block bounds the life of tmp: the file must exist inside it and be gone once the
// destructor has run without a commit.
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
  // The explicit length of 3 keeps the literal's terminating zero byte out of the file.
  ASSERT_FALSE(tmp->write(std::span<const char>("new", 3)));
  ASSERT_FALSE(tmp->commit(dir.file("target")));
  EXPECT_EQ(dir.read("target"), "new");
  // tmp is still alive here, so a count of one shows that commit itself removed the temporary
  // name, not the destructor.
  EXPECT_EQ(countEntries(dir.path()), 1u);
}

TEST(TempFile, FailedCommitLeavesTargetAndNoTemporaryFile) {
  TempDir dir;
  // A folder that holds something cannot be replaced by renaming a file onto it, which makes the
  // commit below fail on every system.
  std::filesystem::create_directories(dir.file("target/inside"));
  {
    auto tmp = TempFile::create(dir.path(), ".x-*.tmp");
    ASSERT_TRUE(tmp);
    EXPECT_TRUE(tmp->commit(dir.file("target")));
  }
  EXPECT_TRUE(std::filesystem::is_directory(dir.file("target/inside")));
  // Counted after tmp is dropped: the one entry is the target folder, so the failed commit's
  // temporary file is gone.
  EXPECT_EQ(countEntries(dir.path()), 1u);
}

TEST(Files, WriteAtomicAndReadBack) {
  TempDir dir;
  // The second pass starts with the a.txt left by the first, so its first write replaces a file
  // instead of creating one.
  for (Sync sync : {Sync::Now, Sync::Later}) {
    ASSERT_FALSE(writeAtomic(dir.file("a.txt"), "hello", ".a-*.tmp", sync));
    EXPECT_EQ(*readFile(dir.file("a.txt")), "hello");
    ASSERT_FALSE(writeAtomic(dir.file("a.txt"), "again", ".a-*.tmp", sync, 0600));
    EXPECT_EQ(*readFile(dir.file("a.txt")), "again");
    EXPECT_EQ(stat(dir.file("a.txt"))->mode & KeptBits, 0600u & KeptBits);
    // KeepOld lets the replaced file's mode win over the argument: 0600 stays although 0644 is
    // passed. With KeptBits of 0200 both modes reduce to the same write bit.
    ASSERT_FALSE(writeAtomic(dir.file("a.txt"), "kept", ".a-*.tmp", sync, 0644, Perms::KeepOld));
    EXPECT_EQ(stat(dir.file("a.txt"))->mode & KeptBits, 0600u & KeptBits);
    // One entry after three writes means that each temporary file became a.txt or was removed.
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
  // The first element is the access time, left alone by UTIME_OMIT; the second is the modification
  // time that stat must report.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
  auto info = stat(p);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->size, 5);
  // Seconds and nanoseconds in one number: 1700000000 * 1000000000 + 123456789, which fits in 64
  // signed bits.
  EXPECT_EQ(info->mod, 1700000000123456789);
  EXPECT_TRUE(info->isRegular);
}
#endif

TEST(Files, JoinAndMkdirAll) {
  EXPECT_EQ(joinManifestPath("/games/lq", "data/a.bin"), "/games/lq/data/a.bin");
  // A slash already at the end of the folder is not doubled.
  EXPECT_EQ(join("/a/", "b"), "/a/b");
  TempDir dir;
  ASSERT_FALSE(mkdirAll(dir.file("x/y/z")));
  EXPECT_TRUE(std::filesystem::is_directory(dir.file("x/y/z")));
  dir.write("file", "");
  // A regular file stands where a parent folder is needed, so the call must report an error.
  EXPECT_TRUE(mkdirAll(dir.file("file/sub")));
}

#ifndef _WIN32  // links and named pipes
TEST(Files, ListNamesGivesEachEntryWithItsTypeWithoutFollowingLinks) {
  TempDir dir;
  dir.write("file.bin", "x");
  ASSERT_FALSE(mkdirAll(dir.file("folder/inner")));
  std::filesystem::create_symlink(dir.file("folder"), dir.file("link-to-folder"));
  // The target of this link does not exist, so a listing that followed links could not find its
  // type.
  std::filesystem::create_symlink(dir.file("missing"), dir.file("dangling"));
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);

  std::map<std::string, NameType> listed;
  ASSERT_FALSE(listNames(dir.path(), [&](std::string_view name, NameType type) { listed.emplace(name, type); }));

  // The map sorts by name, so the order in which the system lists entries does not matter. "inner"
  // is absent because the listing covers one level only.
  EXPECT_EQ(listed, (std::map<std::string, NameType>{{"dangling", NameType::Link},
                                                     {"fifo", NameType::Other},
                                                     {"file.bin", NameType::Regular},
                                                     {"folder", NameType::Folder},
                                                     {"link-to-folder", NameType::Link}}));
}

// Uses the stat of the full path as the reference for the one relative to an open Folder, then
// checks the errors for a missing file and for a path that leads through a regular file.
TEST(Folder, StatOfARelativePathAgreesWithStatOfTheFullPath) {
  TempDir dir;
  dir.write("data/sub/a.bin", "four");
  std::filesystem::create_symlink(dir.file("data/sub/a.bin"), dir.file("link"));
  dir.write("file", "");
  auto folder = Folder::open(dir.path());
  ASSERT_TRUE(folder) << folder.error().text();
  EXPECT_EQ(folder->path(), dir.path());
  std::string longPath = "data";  // longer than a short path's room on the stack
  // Adds five parts of 61 characters to "data", 309 in all, while each single name stays at 60,
  // within the usual limit for one name.
  for (int i = 0; i < 5; ++i) longPath += "/" + std::string(60, static_cast<char>('a' + i));
  dir.write(longPath, "long");
  for (const std::string& rel : std::vector<std::string>{"data/sub/a.bin", "link", "data", longPath}) {
    auto relative = folder->stat(rel);
    auto full = stat(dir.file(rel));
    ASSERT_TRUE(relative && full) << rel;
    EXPECT_EQ(relative->size, full->size) << rel;
    EXPECT_EQ(relative->mod, full->mod) << rel;
    EXPECT_EQ(relative->isDir, full->isDir) << rel;
    EXPECT_EQ(relative->mode, full->mode) << rel;
  }
  auto missing = folder->stat("data/none.bin");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(isNotExist(missing.error()));
  // The error must name the full path, although the caller passed only the relative one.
  EXPECT_NE(missing.error().text().find(dir.file("data/none.bin")), std::string::npos) << missing.error().text();
  // "file" exists but is no folder, so the kind must be NotDir, distinct from the missing file
  // above.
  auto throughFile = folder->stat("file/a.bin");
  ASSERT_FALSE(throughFile);
  EXPECT_TRUE(isKind(throughFile.error(), ErrorKind::NotDir)) << throughFile.error().text();
  EXPECT_FALSE(Folder::open(dir.file("file")));
  EXPECT_FALSE(Folder::open(dir.file("none")));
}
#endif

TEST(Files, ListNamesAndFolderStatSeeFilesAndFoldersByTheirNames) {
  TempDir dir;
  dir.write("data/a.bin", "four");
  std::map<std::string, NameType> listed;
  ASSERT_FALSE(listNames(dir.path(), [&](std::string_view name, NameType type) { listed.emplace(name, type); }));
  // Both listings go into one map, which works because the two folders share no names.
  ASSERT_FALSE(listNames(dir.file("data"), [&](std::string_view name, NameType type) { listed.emplace(name, type); }));
  EXPECT_EQ(listed, (std::map<std::string, NameType>{{"a.bin", NameType::Regular}, {"data", NameType::Folder}}));
  auto folder = Folder::open(dir.path());
  ASSERT_TRUE(folder) << folder.error().text();
  auto info = folder->stat("data/a.bin");
  ASSERT_TRUE(info) << info.error().text();
  EXPECT_EQ(info->size, 4);
  EXPECT_FALSE(folder->stat("data/missing.bin"));
  EXPECT_FALSE(Folder::open(dir.file("data/a.bin")));
}

TEST(Files, ListNamesOfWhatIsNoFolderFailsWithoutCallingBack) {
  TempDir dir;
  dir.write("file.bin", "x");
  for (const std::string& path : {dir.file("missing"), dir.file("file.bin")}) {
    // Reset for each path, so a callback for one cannot hide behind the other.
    bool called = false;
    Error err = listNames(path, [&](std::string_view, NameType) { called = true; });
    EXPECT_TRUE(err) << path;
    EXPECT_FALSE(called) << path;
  }
  EXPECT_TRUE(isNotExist(listNames(dir.file("missing"), [](std::string_view, NameType) {})));
}

}  // namespace
}  // namespace quelta::files
