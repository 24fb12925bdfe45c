/*
 * Checks how Manifest::Diff and Compare find the entries whose files must be installed again. A
 * file passes when its size fits and either the cache vouches for it or its content has the right
 * digest; seed files, which belong to the player, are replaced just when missing or known to be
 * bad. The fixture writes files with entries that describe them, runs Diff against one folder and
 * one cache, and collects the progress reports. Tests spoil a file or an entry in between. Pipes
 * let a test decide when the reading of a file goes on.
 */
#ifndef _WIN32  // named pipes, signals and execute bits are POSIX ones
#include <pthread.h>
#include <signal.h>
#endif
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <utility>
#include <vector>

#include "core/sha256.hpp"
#include "core/text.hpp"
#include "manifest/cache.hpp"
#include "manifest/diff.hpp"
#include "manifest/helpers.hpp"
#include "support/matchers.hpp"
#include "support/temp_dir.hpp"

namespace quelta::manifest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using quelta::testing::ErrorIs;
using quelta::testing::Succeeded;
using quelta::testing::TempDir;
using testing::infoOf;
using testing::setModTime;

using Report = std::pair<int64_t, int64_t>;

class DiffTest : public ::testing::Test {
 protected:
  // Writes a game file and returns the entry that describes it.
  Entry file(const std::string& path, const std::string& content) {
    std::string full = dir.write(path, content);
    // Gives the files different, known times. Steps of 1000 ns are multiples of the 100 ns Windows
    // can store, so they survive there too.
    setModTime(full, nextTime += 1000);
    return Entry{.Path = path, .SHA256 = sha256Hex(content), .Size = static_cast<int64_t>(content.size()),
                 .URL = "https://h/" + path, .Deltas = {}};
  }

#ifndef _WIN32  // named pipes, signals and execute bits are POSIX ones
  // A pipe at path whose content (written by the test) is to be content; its size is not
  // stated, so it is read.
  Entry pipe(const std::string& path, const std::string& content) {
    // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(::mkfifo(dir.file(path).c_str(), 0644), 0);
    return Entry{.Path = path, .SHA256 = sha256Hex(content), .Size = 0, .URL = "u", .Deltas = {}};
  }
#endif

  // Returns the paths Diff wants installed. A failed Diff is recorded as a test failure and gives
  // an empty list, so a caller expecting an empty list still fails.
  std::vector<std::string> diff(const std::vector<Entry>& entries, Cache* cache) {
    Manifest m;
    m.Files = entries;
    // Reports pile up over several calls in one test, as they are not cleared here.
    auto needed = m.Diff(dir.path(), cache, [&](int64_t done, int64_t total) { reports.emplace_back(done, total); });
    EXPECT_TRUE(needed) << needed.error().text();
    std::vector<std::string> out;
    if (needed) {
      for (const Entry& e : *needed) out.push_back(e.Path);
    }
    return out;
  }

  // Shows the state of the last Save, so a test has to save first.
  std::string cacheText() {
    std::string text = dir.read("reslauncher/filecache.txt");
    return text;
  }

  TempDir dir;
  // Lives for one test: several diffs in that test share it, the next test starts with an empty
  // one.
  Cache cache;
  std::vector<Report> reports;
  int64_t nextTime = 1'650'000'000'000'000'000;
};

TEST_F(DiffTest, EmptyManifestReportsOnceAndNeedsNothing) {
  EXPECT_THAT(diff({}, &cache), IsEmpty());
  // The final report comes even with nothing to do. The call below shows that both the cache and
  // the callback may be null.
  EXPECT_THAT(reports, ElementsAre(Report{0, 0}));
  auto quiet = Manifest{}.Diff(dir.path(), nullptr, nullptr);
  ASSERT_TRUE(quiet);
  EXPECT_THAT(*quiet, IsEmpty());
}

TEST_F(DiffTest, ListsMissingWrongSizeAndWrongContentInManifestOrder) {
  Entry good = file("good.bin", "right");
  Entry changed = file("data/changed.bin", "wrong");
  // "right" and "wrong" have the same length, so the digest alone tells them apart.
  changed.SHA256 = sha256Hex("right");
  Entry shorter = file("data/short.bin", "abc");
  // States 4 bytes for a file of 3.
  shorter.Size = 4;
  Entry missing{.Path = "data/missing.bin", .SHA256 = sha256Hex("x"), .Size = 1, .URL = "u", .Deltas = {}};
  EXPECT_THAT(diff({missing, good, changed, shorter}, &cache),
              ElementsAre("data/missing.bin", "data/changed.bin", "data/short.bin"));
  // Progress counts examined entries, whether they need installing or not.
  EXPECT_THAT(reports, ElementsAre(Report{4, 4}));

  std::vector<Entry> noCallback{missing, good};
  Manifest m;
  m.Files = noCallback;
  auto needed = m.Diff(dir.path(), nullptr, nullptr);
  ASSERT_TRUE(needed);
  ASSERT_EQ(needed->size(), 1u);
  EXPECT_EQ((*needed)[0].URL, "u");
}

TEST_F(DiffTest, WrongSizeIsDecidedWithoutReadingTheFile) {
  // A folder cannot be read as a file: reading it would stop the comparison.
  std::filesystem::create_directories(dir.file("data/x.bin"));
  Entry e{.Path = "data/x.bin", .SHA256 = sha256Hex("x"), .Size = 1, .URL = "u", .Deltas = {}};
  // Gives the cache an entry that fits the folder's size and time. The stated size must still win,
  // and the comparison must drop this entry.
  cache.note("data/x.bin", e.SHA256, infoOf(dir.file("data/x.bin")));
  EXPECT_THAT(diff({e}, &cache), ElementsAre("data/x.bin"));
  EXPECT_FALSE(cache.valid(infoOf(dir.file("data/x.bin")), e));
}

TEST_F(DiffTest, TrustsAValidCacheEntryWithoutReading) {
  Entry e = file("data/a.bin", "original");
  std::string full = dir.file("data/a.bin");
  files::Info before = infoOf(full);
  cache.note(e.Path, e.SHA256, before);
  // Same size, same time, other content: only reading would notice.
  dir.write("data/a.bin", "tampered");
  // Rewriting changed the time; putting it back makes the entry valid again although "tampered"
  // has replaced "original", also 8 bytes.
  setModTime(full, before.mod);
  EXPECT_THAT(diff({e}, &cache), IsEmpty());

  // The counterpart: without the cache entry the same file is read and found wrong.
  Cache empty;
  EXPECT_THAT(diff({e}, &empty), ElementsAre("data/a.bin"));
}

#ifndef _WIN32  // Windows keeps file times in steps of 100 ns
TEST_F(DiffTest, OneNanosecondLaterFileIsReadAgain) {
  Entry e = file("data/a.bin", "original");
  std::string full = dir.file("data/a.bin");
  files::Info before = infoOf(full);
  cache.note(e.Path, e.SHA256, before);
  dir.write("data/a.bin", "tampered");
  // Like the test before but one nanosecond off: the entry no longer vouches for the file, which
  // is read, listed and dropped from the cache.
  setModTime(full, before.mod + 1);
  EXPECT_THAT(diff({e}, &cache), ElementsAre("data/a.bin"));
  EXPECT_FALSE(cache.valid(infoOf(full), e));
}
#endif

TEST_F(DiffTest, FileFoundRightGainsACacheEntryWithTheDigestAsWritten) {
  Entry e = file("data/a.bin", "content");
  e.SHA256 = "ED7002B439E9AC845F22357D822BAC1444730FBDB6016D3EC9432297B9EC9F73";
  // Guards the literal above: it must be the true digest, differing just in case.
  ASSERT_EQ(toLower(e.SHA256), sha256Hex("content"));
  EXPECT_THAT(diff({e}, &cache), IsEmpty());
  EXPECT_TRUE(cache.valid(infoOf(dir.file("data/a.bin")), e));
  ASSERT_THAT(cache.Save(dir.path()), Succeeded());
  // The cache keeps the upper-case spelling of the manifest; 7 is the length of "content".
  EXPECT_THAT(cacheText(), HasSubstr(e.SHA256 + "\t7\t"));
}

// A size of zero or less counts as not stated. "abc" against the digest of "abd" shows that the
// content is still checked.
TEST_F(DiffTest, SizeOfZeroOrLessLeavesTheDecisionToTheDigest) {
  Entry zero = file("zero.bin", "abc");
  zero.Size = 0;
  Entry negative = file("negative.bin", "abc");
  negative.Size = -1;
  Entry wrong = file("wrong.bin", "abc");
  wrong.Size = 0;
  wrong.SHA256 = sha256Hex("abd");
  EXPECT_THAT(diff({zero, negative, wrong}, &cache), ElementsAre("wrong.bin"));
}

TEST_F(DiffTest, ExistingSeedFilesAreLeftAloneAndMissingOnesInstalled) {
  // The content on disk differs from the manifest in both size and digest, and the file is still
  // kept because its path is a seed.
  Entry qxd9 = file("QXD9.ini", "player's own options");
  qxd9.SHA256 = sha256Hex("default options");
  qxd9.Size = 15;
  Entry keys{.Path = "ressystem/KeyMapping.mco", .SHA256 = sha256Hex("k"), .Size = 1, .URL = "u", .Deltas = {}};
  // Seed paths are compared with their case, so this one is an ordinary file and gets replaced.
  Entry lowerCase = file("qxd9.ini", "player's own options");
  lowerCase.SHA256 = sha256Hex("default options");
  EXPECT_THAT(diff({qxd9, keys, lowerCase}, &cache), ElementsAre("ressystem/KeyMapping.mco", "qxd9.ini"));
  // A seed kept as it is was not checked against the manifest, so it must not enter the cache.
  // Nothing else changed the cache either, hence no file after Save.
  EXPECT_FALSE(cache.valid(infoOf(dir.file("QXD9.ini")), qxd9));
  ASSERT_THAT(cache.Save(dir.path()), Succeeded());
  EXPECT_FALSE(dir.exists("reslauncher/filecache.txt"));
}

TEST_F(DiffTest, KnownBadSeedIsReplacedUnlessTheManifestShipsThatVersion) {
  const std::string bad = "volume=0 forever";
  // The bad digest stands second, so the whole list for a path has to be searched.
  const SeedDigests knownBad{{"ressystem/OptionSound.mco", {toLower(sha256Hex("older")), sha256Hex(bad)}}};
  Entry sound = file("ressystem/OptionSound.mco", bad);
  sound.SHA256 = sha256Hex("good defaults");
  auto run = [&](const Entry& e) {
    auto needed = diffFiles({e}, dir.path(), &cache, nullptr, knownBad);
    EXPECT_TRUE(needed) << needed.error().text();
    // 99 cannot be taken for the expected 0 or 1 when the diff fails.
    return needed ? needed->size() : 99u;
  };
  EXPECT_EQ(run(sound), 1u);
  Entry shipsBad = sound;
  std::string upper = sha256Hex(bad);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The manifest itself ships the bad version here, so replacing it would install the same content
  // again. The upper case shows that the digests are compared ignoring case.
  shipsBad.SHA256 = upper;
  EXPECT_EQ(run(shipsBad), 0u);
  // Content that is neither the shipped version nor a listed bad one is the player's own and
  // stays.
  dir.write("ressystem/OptionSound.mco", "the player's sound settings");
  EXPECT_EQ(run(sound), 0u);
}

// Pins both tables: a path or digest added or dropped there has to be changed here too.
TEST(KnownBadSeeds, ListsTheBrokenSoundOptions) {
  EXPECT_EQ(knownBadSeeds.size(), 1u);
  ASSERT_TRUE(knownBadSeeds.contains("ressystem/OptionSound.mco"));
  EXPECT_THAT(knownBadSeeds.at("ressystem/OptionSound.mco"),
              ElementsAre("ca716459d3b7ba32490e536f66878cf04dd944b2119659ed4746f9148daa0cd0"));
  EXPECT_THAT(seedFiles, ::testing::UnorderedElementsAre("ressystem/Option.mco", "QXD9.ini",
                                                         "ressystem/OptionSound.mco", "ressystem/KeyMapping.mco"));
}

TEST(BadSeed, AnswersOnlyForListedPathsAndReadableFiles) {
  TempDir dir;
  const std::string content = "bad version";
  const SeedDigests table{{"ressystem/OptionSound.mco", {sha256Hex(content)}}};
  std::string full = dir.write("f", content);
  // The table is searched by the entry's Path, not by the file's place on disk, which is just "f"
  // here.
  Entry listed{.Path = "ressystem/OptionSound.mco", .SHA256 = sha256Hex("good"), .Size = 0, .URL = "", .Deltas = {}};
  EXPECT_TRUE(badSeed(full, listed, table));
  Entry shipped = listed;
  shipped.SHA256 = sha256Hex(content);
  EXPECT_FALSE(badSeed(full, shipped, table));
  Entry other = listed;
  other.Path = "ressystem/Option.mco";
  EXPECT_FALSE(badSeed(full, other, table));
  // A file that cannot be read does not count as bad.
  EXPECT_FALSE(badSeed(dir.file("missing"), listed, table));
  EXPECT_FALSE(badSeed(full, listed));  // the real table lists another digest
}

TEST_F(DiffTest, FailedLookupStopsWithTheErrorAndNoFinalReport) {
  std::filesystem::create_directories(dir.file("data"));
  // 300 characters are more than the 255 a file name may have on common file systems. The lookup
  // then fails with an error other than a missing file, so the entry must not simply be listed as
  // needed.
  Entry tooLong{.Path = "data/" + std::string(300, 'n'), .SHA256 = sha256Hex("x"), .Size = 1, .URL = "u", .Deltas = {}};
  Manifest m;
  m.Files = {tooLong};
  auto needed = m.Diff(dir.path(), &cache, [&](int64_t d, int64_t t) { reports.emplace_back(d, t); });
  ASSERT_FALSE(needed);
  EXPECT_THAT(needed.error().text(), HasSubstr("data/nnn"));
  EXPECT_THAT(reports, IsEmpty());
}

#ifndef _WIN32  // /proc/self/mem is Linux's
TEST_F(DiffTest, FailedReadStopsWithTheError) {
  // A file whose lookup succeeds but whose content cannot be read, even by root.
  std::filesystem::create_directories(dir.file("data"));
  std::filesystem::create_symlink("/proc/self/mem", dir.file("data/x.bin"));
  // With size 0 the size check cannot settle the matter, so the file has to be read.
  Entry unreadable{.Path = "data/x.bin", .SHA256 = sha256Hex("x"), .Size = 0, .URL = "u", .Deltas = {}};
  Manifest m;
  m.Files = {unreadable};
  auto needed = m.Diff(dir.path(), &cache, [&](int64_t d, int64_t t) { reports.emplace_back(d, t); });
  ASSERT_FALSE(needed);
  EXPECT_THAT(reports, IsEmpty());
}
#endif

TEST_F(DiffTest, AFolderReshapedIntoAFileOrBackCountsAsMissing) {
  // data was a file and is now a folder; docs/readme.txt was a folder and is now a file.
  dir.write("data", "a file where a folder belongs");
  std::filesystem::create_directories(dir.file("docs/readme.txt/en"));
  // Looking up a path below a regular file fails, but that failure must count as missing and not
  // stop the comparison.
  Entry inside{.Path = "data/x.bin", .SHA256 = sha256Hex("x"), .Size = 1, .URL = "u", .Deltas = {}};
  // With no size stated, the folder in the way has to be noticed as such: reading it would give an
  // error.
  Entry readme{.Path = "docs/readme.txt", .SHA256 = sha256Hex("r"), .Size = 0, .URL = "u", .Deltas = {}};
  Manifest m;
  m.Files = {inside, readme};
  auto needed = m.Diff(dir.path(), &cache, nullptr);
  ASSERT_TRUE(needed) << needed.error().text();
  ASSERT_EQ(needed->size(), 2u);
  EXPECT_EQ((*needed)[0].Path, "data/x.bin");
  EXPECT_EQ((*needed)[1].Path, "docs/readme.txt");
}

TEST_F(DiffTest, ManyFilesAreReadOnSeveralThreadsAndListedInManifestOrder) {
  std::vector<Entry> entries;
  std::vector<std::string> want;
  for (int i = 0; i < 600; ++i) {
    std::string path = fmt::format("d{}/f{:03}.bin", i % 7, i);
    entries.push_back(file(path, fmt::format("content {}", i)));
    if (i % 13 == 0) {
      // Runs after file() has computed the digest of the lower-case text, so the entry no longer
      // fits. This hits i = 0, 13, up to 598: 47 files.
      dir.write(path, fmt::format("CONTENT {}", i));  // same size, other bytes
      want.push_back(path);
    }
  }
  // The threads may finish in any order, yet the list must follow the manifest.
  EXPECT_EQ(diff(entries, &cache), want);
  // Looks at the last report alone, since a slow run may add others on the way.
  EXPECT_EQ(reports.back(), (Report{600, 600}));
}

#ifndef _WIN32  // named pipes, signals and execute bits are POSIX ones
TEST_F(DiffTest, CompareListsAWrongExecuteBitApartFromTheFilesToInstall) {
  Entry tool = file("bin/tool", "#!/bin/sh\n");
  tool.Mode = "0755";
  Entry data = file("data.pak", "data");
  data.Mode = "0644";
  Entry plain = file("plain.txt", "no mode stated");
  // The tool loses the execute bit its Mode asks for. plain.txt gains one below, but as its entry
  // states no mode it must not be listed.
  ASSERT_EQ(::chmod(dir.file("bin/tool").c_str(), 0644), 0);
  ASSERT_EQ(::chmod(dir.file("plain.txt").c_str(), 0755), 0);
  Manifest m;
  m.Files = {tool, data, plain};
  auto compared = m.Compare(background(), dir.path(), &cache, nullptr);
  ASSERT_TRUE(compared) << compared.error().text();
  // The contents are right, so a wrong mode alone must not cause a new installation.
  EXPECT_THAT(compared->Install, IsEmpty());
  ASSERT_EQ(compared->Modes.size(), 1u);
  EXPECT_EQ(compared->Modes[0].Path, "bin/tool");
}
#endif

#ifndef _WIN32  // named pipes, signals and execute bits are POSIX ones
TEST_F(DiffTest, ReportsAfter150MillisecondsAndOnceAtTheEnd) {
  // slow.bin is a pipe: opening it returns once the diff opens it too, so the writer's hold
  // starts when the diff has begun the second file and lasts longer than the interval.
  Entry first = file("a.bin", "a");
  Entry slow = pipe("slow.bin", "late");
  Entry last = file("b.bin", "b");
  // Needs its own thread: opening a pipe for writing waits for a reader, so on the test's thread
  // it would block before the diff starts.
  std::jthread writer([&] {
    std::ofstream out(dir.file("slow.bin"));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    out << "late";
  });
  EXPECT_THAT(diff({first, slow, last}, &cache), IsEmpty());
  // a.bin is done before the interval is over and gives no report. slow.bin ends after at least
  // 200 ms, past the 150, and gives 2 of 3; the final 3 of 3 does not wait for another interval.
  EXPECT_THAT(reports, ElementsAre(Report{2, 3}, Report{3, 3}));
}
#endif

#ifndef _WIN32  // named pipes, signals and execute bits are POSIX ones
TEST_F(DiffTest, CompareStopsWithTheContextsErrorOnceItEnds) {
  // slow.bin is a pipe whose writer ends the context between two reads of it: the comparison
  // gives up inside the file it hashes and never reaches the last one.
  Entry first = file("a.bin", "a");
  Entry slow = pipe("slow.bin", "late");
  Entry last = file("b.bin", "b");
  auto [ctx, cancel] = withCancel(background());
  std::jthread writer([&, cancel = cancel] {
    // The comparison may close the pipe before the rest is written: that must not end the
    // test program.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    // Blocks the signal in this thread alone, which is enough because a write to a closed pipe
    // signals the thread that wrote. The write then merely fails, and the stream ignores it.
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    std::ofstream out(dir.file("slow.bin"));
    // Without the flush "la" would stay in the stream's buffer, and the comparison would have
    // nothing to read before the context ends.
    out << "la" << std::flush;
    cancel();
    out << "te";
  });
  Manifest m;
  m.Files = {first, slow, last};
  auto compared = m.Compare(ctx, dir.path(), &cache, [&](int64_t d, int64_t t) { reports.emplace_back(d, t); });
  ASSERT_FALSE(compared);
  EXPECT_THAT(compared.error(), ErrorIs(ErrCanceled));
  // Rules out just the final report, as one for earlier progress could come on a slow run.
  EXPECT_THAT(reports, ::testing::Not(::testing::Contains(Report{3, 3}))) << "no final report";
}
#endif

}  // namespace
}  // namespace quelta::manifest
