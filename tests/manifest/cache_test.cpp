/*
 * Checks the cache that spares unchanged files a new hash by remembering digest, size and
 * modification time for a path. note, Note and Forget change its entries and make it dirty; valid
 * compares a file's size and time and the wanted digest with the entry. Save writes a dirty cache
 * to reslauncher/filecache.txt by way of a temporary file, and LoadCache reads it back, giving an
 * empty cache when the file is missing, foreign or unreadable. HashFile, which computes the
 * digests, is tested at the end.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/sha256.hpp"
#include "core/text.hpp"
#include "manifest/cache.hpp"
#include "manifest/helpers.hpp"
#include "support/matchers.hpp"
#include "support/temp_dir.hpp"

namespace quelta::manifest {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using quelta::testing::ErrorIs;
using quelta::testing::Succeeded;
using quelta::testing::TempDir;
#ifndef _WIN32  // Windows has no limit on file sizes to run into
using testing::FileSizeLimit;
#endif
using testing::namesStartingWith;

// 64 characters, the length of a SHA-256 digest in hex. Two different ones make a replaced entry
// visible.
const std::string digestA = std::string(64, 'a');
const std::string digestB = std::string(64, 'b');

// mod counts nanoseconds since 1970 and is negative for earlier times.
files::Info info(int64_t size, int64_t mod) { return files::Info{.size = size, .mod = mod}; }
Entry entry(std::string path, std::string sha) { return Entry{.Path = std::move(path), .SHA256 = std::move(sha)}; }

// Splits at line feeds without an empty last element: "a\nb\n" gives "a" and "b".
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t lf = text.find('\n', start);
    // Without a further line feed lf is npos, and npos - start is still more than what is left, so
    // substr takes the rest.
    out.push_back(text.substr(start, lf - start));
    start = lf == std::string::npos ? text.size() : lf + 1;
  }
  return out;
}

class CacheFile : public ::testing::Test {
 protected:
  void writeCache(const std::string& text) { dir.write("reslauncher/filecache.txt", text); }
  std::string cacheText() { return dir.read("reslauncher/filecache.txt"); }
  TempDir dir;
};

// A missing file is no error, and a cache without changes is not written: not even its folder
// appears.
TEST_F(CacheFile, MissingFileLoadsEmptyAndCleanSaveCreatesNothing) {
  Cache cache = LoadCache(dir.path());
  EXPECT_FALSE(cache.valid(info(1, 1), entry("a", digestA)));
  EXPECT_THAT(cache.Save(dir.path()), Succeeded());
  EXPECT_FALSE(dir.exists("reslauncher"));
}

TEST_F(CacheFile, LoadsGoodLinesAndSkipsDamagedOnes) {
  // A good line is digest, size, time and path, parted by tabs. The first three tabs separate;
  // later ones belong to the path. The last line also shows that a plus sign and a missing line
  // feed are accepted.
  writeCache("quelta-filecache 1\r\n" + digestA + "\t10\t-5\tdata/a.bin\r\n" +  // CR LF, time before 1970
             digestA + "\t10\t20\n" +                                               // three fields
             digestA + "\tten\t20\tdata/b.bin\n" +                                  // size not a number
             digestA + "\t10\t2x\tdata/c.bin\n" +                                   // time not a number
             digestA + "\t1\t2\tdata/tab\there\n" +                                 // the path keeps its tab
             "\n" +                                                                  // empty line
             digestA + "\t1\t1\tdata/d.bin\n" + digestB + "\t2\t2\tdata/d.bin\n" +  // the later line wins
             digestB + "\t+3\t3\tlast/no-line-end");
  Cache cache = LoadCache(dir.path());
  EXPECT_TRUE(cache.valid(info(10, -5), entry("data/a.bin", digestA)));
  // Asks for the three-field line with its first field as the path, to show it was not taken in
  // under that name.
  EXPECT_FALSE(cache.valid(info(10, 20), entry(digestA, digestA)));
  EXPECT_FALSE(cache.valid(info(10, 20), entry("data/b.bin", digestA)));
  // A parser that stopped at the x would have stored the time 2.
  EXPECT_FALSE(cache.valid(info(10, 2), entry("data/c.bin", digestA)));
  EXPECT_TRUE(cache.valid(info(1, 2), entry("data/tab\there", digestA)));
  EXPECT_FALSE(cache.valid(info(1, 1), entry("data/d.bin", digestA)));
  EXPECT_TRUE(cache.valid(info(2, 2), entry("data/d.bin", digestB)));
  EXPECT_TRUE(cache.valid(info(3, 3), entry("last/no-line-end", digestB)));
}

TEST_F(CacheFile, ForeignOrDamagedFileLoadsEmpty) {
  // A good line: if a file below were accepted in spite of its fault, this entry would be valid
  // and the check would fail.
  const std::string line = digestA + "\t1\t1\ta\n";
  // The explicit length 12 keeps the bytes after the leading zero byte. In the last case one path
  // of 1,048,577 characters spoils the whole file, including the good line before it.
  const std::string cases[] = {
      "quelta-filecache 2\n" + line,
      "quelta-filecache 1 \n" + line,
      line,
      "",
      std::string("\x00\xff\xfe garbage", 12),
      "quelta-filecache 1\n" + line + digestA + "\t1\t1\t" + std::string(1024 * 1024 + 1, 'x') + "\n",
  };
  for (const auto& text : cases) {
    writeCache(text);
    EXPECT_FALSE(LoadCache(dir.path()).valid(info(1, 1), entry("a", digestA))) << text.substr(0, 40);
  }
}

TEST_F(CacheFile, UnreadableFileLoadsEmpty) {
  // A folder under the cache file's name cannot be read as a file, even by root.
  std::filesystem::create_directories(dir.file("reslauncher/filecache.txt"));
  EXPECT_FALSE(LoadCache(dir.path()).valid(info(1, 1), entry("a", digestA)));
}

TEST(CacheValid, NeedsSameSizeSameNanosecondAndDigestIgnoringCase) {
  Cache cache;
  // Six letters and 58 digits make 64 characters; without letters the comparison ignoring case
  // would prove nothing.
  std::string upper = "ABCDEF" + std::string(58, '0');
  cache.note("a", upper, info(100, 1'700'000'000'123'456'789));
  EXPECT_TRUE(cache.valid(info(100, 1'700'000'000'123'456'789), entry("a", toLower(upper))));
  // One nanosecond either way already counts as a changed file. The path, unlike the digest, is
  // compared with its case, as the last check shows.
  EXPECT_FALSE(cache.valid(info(100, 1'700'000'000'123'456'790), entry("a", upper)));
  EXPECT_FALSE(cache.valid(info(100, 1'700'000'000'123'456'788), entry("a", upper)));
  EXPECT_FALSE(cache.valid(info(101, 1'700'000'000'123'456'789), entry("a", upper)));
  EXPECT_FALSE(cache.valid(info(100, 1'700'000'000'123'456'789), entry("a", digestA)));
  EXPECT_FALSE(cache.valid(info(100, 1'700'000'000'123'456'789), entry("A", upper)));
}

// Forgetting what is not there must not make the cache dirty, or Save would create the folder.
TEST_F(CacheFile, ForgettingAnUnknownPathKeepsTheCacheClean) {
  Cache cache = LoadCache(dir.path());
  cache.Forget("not/there");
  EXPECT_THAT(cache.Save(dir.path()), Succeeded());
  EXPECT_FALSE(dir.exists("reslauncher"));
}

TEST_F(CacheFile, ForgettingAKnownPathRewritesTheFile) {
  writeCache("quelta-filecache 1\n" + digestA + "\t1\t1\ta\n" + digestB + "\t2\t2\tb\n");
  Cache cache = LoadCache(dir.path());
  cache.Forget("a");
  EXPECT_THAT(cache.Save(dir.path()), Succeeded());
  EXPECT_EQ(cacheText(), "quelta-filecache 1\n" + digestB + "\t2\t2\tb\n");
}

TEST_F(CacheFile, SaveWritesHeaderAndOneLinePerEntryLeavingOutTabsAndLineFeeds) {
  Cache cache;
  // The digest is stored as given; after loading, "abc" still matches it. The time lies before
  // 1970 and must keep its sign.
  cache.note("data/a.bin", "ABC", info(12, -1'000'000'001));
  cache.note("b", digestB, info(0, 7));
  cache.note("bad\tpath", digestA, info(1, 1));
  // Written out, this path would break its line in two. Save succeeds and leaves such entries out
  // instead of failing.
  cache.note("bad\npath", digestA, info(1, 1));
  cache.note("b", digestA, info(3, 8));  // replaces the earlier entry
  ASSERT_THAT(cache.Save(dir.path()), Succeeded());
  auto written = lines(cacheText());
  ASSERT_FALSE(written.empty());
  EXPECT_EQ(written[0], "quelta-filecache 1");
  // Once the header is checked it is removed, since the entries may follow in any order.
  written.erase(written.begin());
  EXPECT_THAT(written, UnorderedElementsAre("ABC\t12\t-1000000001\tdata/a.bin", digestA + "\t3\t8\tb"));
  EXPECT_THAT(namesStartingWith(dir.file("reslauncher"), ".filecache-"), IsEmpty());

  Cache again = LoadCache(dir.path());
  EXPECT_TRUE(again.valid(info(12, -1'000'000'001), entry("data/a.bin", "abc")));
  EXPECT_TRUE(again.valid(info(3, 8), entry("b", digestA)));
}

TEST_F(CacheFile, SaveAfterSaveWritesNothingUntilTheNextChange) {
  Cache cache;
  cache.note("a", digestA, info(1, 1));
  ASSERT_THAT(cache.Save(dir.path()), Succeeded());
  // With the file gone, a second write would bring it back, so its absence proves that Save did
  // nothing.
  std::filesystem::remove(dir.file("reslauncher/filecache.txt"));
  ASSERT_THAT(cache.Save(dir.path()), Succeeded());
  EXPECT_FALSE(dir.exists("reslauncher/filecache.txt"));
}

#ifndef _WIN32  // Windows has no limit on file sizes to run into
TEST_F(CacheFile, FailedWriteLeavesTheOldFileAndNoTemporaryFile) {
  const std::string old = "quelta-filecache 1\n" + digestA + "\t1\t1\told\n";
  writeCache(old);
  Cache cache = LoadCache(dir.path());
  // A line holds at least the 64 characters of its digest, so 2000 lines come to over 128,000
  // bytes, far beyond the limit of 4096.
  for (int i = 0; i < 2000; ++i) cache.note("data/file" + std::to_string(i), digestB, info(i, i));
  {
    // The limit ends with this block, so the save further down can succeed.
    FileSizeLimit limit(4096);
    Error err = cache.Save(dir.path());
    EXPECT_EQ(err.code(), EFBIG) << err.text();
  }
  EXPECT_EQ(cacheText(), old);
  EXPECT_THAT(namesStartingWith(dir.file("reslauncher"), ".filecache-"), IsEmpty());

  // Still dirty: the next save writes everything.
  ASSERT_THAT(cache.Save(dir.path()), Succeeded());
  // The header, the old entry and the 2000 new ones.
  EXPECT_EQ(lines(cacheText()).size(), 2002u);
}
#endif

TEST_F(CacheFile, FolderThatCannotBeCreatedFailsTheSave) {
  dir.write("reslauncher", "a file where the folder belongs");
  Cache cache;
  cache.note("a", digestA, info(1, 1));
  Error err = cache.Save(dir.path());
  EXPECT_TRUE(isKind(err, ErrorKind::NotDir)) << err.text();
  // The file in the way must survive the failed save.
  EXPECT_EQ(dir.read("reslauncher"), "a file where the folder belongs");
}

TEST_F(CacheFile, RenameOntoAFolderFailsAndRemovesTheTemporaryFile) {
  // The inner folder shows afterwards that the one in the way was neither removed nor replaced.
  std::filesystem::create_directories(dir.file("reslauncher/filecache.txt/inside"));
  Cache cache;
  cache.note("a", digestA, info(1, 1));
  Error err = cache.Save(dir.path());
  EXPECT_TRUE(err) << "save over a folder succeeded";
  EXPECT_TRUE(dir.exists("reslauncher/filecache.txt/inside"));
  EXPECT_THAT(namesStartingWith(dir.file("reslauncher"), ".filecache-"), IsEmpty());
}

#ifndef _WIN32  // Windows keeps file times in steps of 100 ns
TEST(CacheNote, RecordsInstalledFilesWithoutReadingAndForgetsVanishedOnes) {
  TempDir dir;
  std::string a = dir.write("data/a.bin", "12345");
  testing::setModTime(a, 1'600'000'000'000'000'007);
  Cache cache;
  // Gives the vanished file an entry first, so that Note has something to forget.
  cache.note("data/gone.bin", digestA, info(1, 1));
  // digestB is not the digest of "12345". That it is valid below shows that Note took the digest
  // from the entry, and just size and time from the disk.
  cache.Note(dir.path(), {entry("data/a.bin", digestB), entry("data/gone.bin", digestA)});
  EXPECT_TRUE(cache.valid(info(5, 1'600'000'000'000'000'007), entry("data/a.bin", digestB)));
  EXPECT_FALSE(cache.valid(info(1, 1), entry("data/gone.bin", digestA)));
}
#endif

TEST(CacheMove, HandsOverEntriesAndDirtiness) {
  TempDir dir;
  Cache first;
  first.note("a", digestA, info(1, 1));
  Cache second = std::move(first);
  EXPECT_TRUE(second.valid(info(1, 1), entry("a", digestA)));
  // A second cache that had received the entries but not the dirtiness would write nothing here.
  ASSERT_THAT(second.Save(dir.path()), Succeeded());
  EXPECT_TRUE(dir.exists("reslauncher/filecache.txt"));
}

TEST(HashFile, GivesTheLowerCaseDigestOfTheContent) {
  TempDir dir;
  // The odd 17 bytes make the last read a partial one for any block size that is a larger power of
  // two.
  std::string big(3 * 1024 * 1024 + 17, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 + 7);
  auto digest = HashFile(dir.write("big.bin", big));
  ASSERT_TRUE(digest) << digest.error().text();
  EXPECT_EQ(*digest, sha256Hex(big));
  auto empty = HashFile(dir.write("empty", ""));
  ASSERT_TRUE(empty);
  // The SHA-256 digest of no bytes.
  EXPECT_EQ(*empty, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(HashFile, ReturnsTheSystemErrorUnchanged) {
  TempDir dir;
  auto missing = HashFile(dir.file("missing"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(isNotExist(missing.error())) << missing.error().text();
  auto folder = HashFile(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_TRUE(isKind(folder.error(), ErrorKind::IsDir)) << folder.error().text();
}

}  // namespace
}  // namespace quelta::manifest
