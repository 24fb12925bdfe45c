/*
 * Follows a next version through its staging folder: its manifest is fetched and checked against
 * the announcement, the entries that differ are worked out, old files are hard-linked in as bases
 * for patching, progress is measured, and complete files are finally taken over into the game
 * folder. The tests use real temporary folders and a local server. Much of it turns on hard links:
 * a staged file that is still the live file under a second name must not count as downloaded, be
 * taken, or be written through. The last tests cover the locks that keep runs apart.
 */
#include "stage/stage.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "core/files.hpp"
#include "core/sha256.hpp"
#include "http/client.hpp"
#include "patch/install.hpp"
#include "patch/patch.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"

namespace quelta::stage {
namespace {

namespace fs = std::filesystem;
using manifest::Entry;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using quelta::testing::TempDir;
using quelta::testing::TestServer;

// Digest and size come from the content itself, so an entry matches a file exactly when the file
// holds that text. It has no URL and no deltas; tests that download add them.
Entry entryOf(std::string path, const std::string& content) {
  return Entry{std::move(path), sha256Hex(content), static_cast<int64_t>(content.size()), "", {}};
}

std::vector<std::string> pathsOf(const std::vector<Entry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.Path);
  return out;
}

// A file that cannot be read gives a marker text, so a comparison fails with a readable message
// instead of ending the test program.
std::string read(const std::string& path) { return files::readFile(path).value_or("<missing>"); }

TEST(StagingFolder, IsNamedAfterItsVersionAndOnlySuchNamesCount) {
  EXPECT_EQ(folderName(12), ".dl-next-12");
  // Zero means "not a staging folder". The number must fill the rest of the name and carry no
  // sign: "1x" and "-3" both give 0.
  struct Case {
    std::string_view name;
    int64_t version;
  } cases[] = {{".dl-next-12", 12}, {".dl-next-", 0}, {".dl-next-1x", 0}, {".dl-abc", 0}, {"dl-next-3", 0}, {".dl-next--3", 0}};
  for (const auto& c : cases) EXPECT_EQ(versionOf(c.name), c.version) << c.name;
}

TEST(StagingFolder, StaleOnesGoAndTheKeptOnesAndOtherDownloadFoldersStay) {
  TempDir game;
  for (const char* name : {".dl-next-2/files/a", ".dl-next-3/files/a", ".dl-next-4/manifest.json", ".dl-parts/part-00001"})
    game.write(name, "x");
  // Version 9 is not in the kept list, yet this stays, since only folders are removed.
  game.write(".dl-next-9", "a plain file of that name");
  removeStale(game.path(), {2, 3});
  EXPECT_TRUE(fs::exists(game.file(".dl-next-2/files/a")));
  EXPECT_TRUE(fs::exists(game.file(".dl-next-3/files/a")));
  EXPECT_FALSE(fs::exists(game.file(".dl-next-4")));
  EXPECT_TRUE(fs::exists(game.file(".dl-parts/part-00001")));
  EXPECT_TRUE(fs::exists(game.file(".dl-next-9")));
}

TEST(ChangedEntries, AreThePathsWhoseContentTheCurrentVersionDoesNotList) {
  Entry same = entryOf("same.bin", "same");
  Entry sameUpper = same;
  // Digests are compared without regard to case, so this entry counts as unchanged. The cast to
  // unsigned char is needed because toupper is undefined for negative values.
  for (auto& c : sameUpper.SHA256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  Entry changedOld = entryOf("changed.bin", "old"), changedNew = entryOf("changed.bin", "new");
  Entry added = entryOf("added.bin", "added"), removed = entryOf("removed.bin", "removed");
  // The content of another path does not count: the file is staged at its own path.
  Entry moved = entryOf("moved/same.bin", "same");
  // The result follows the order of the next version's list. A file found only in the current
  // list, such as removed.bin, does not appear.
  auto changed = changedEntries({same, changedOld, removed}, {sameUpper, changedNew, added, moved});
  EXPECT_THAT(pathsOf(changed), ElementsAre("changed.bin", "added.bin", "moved/same.bin"));
}

class NextManifest : public ::testing::Test {
 protected:
  std::string document(int64_t version) const {
    manifest::Manifest m;
    m.Version = version;
    m.Files = {Entry{"Client.exe", sha256Hex("client"), 6, "http://127.0.0.1/files/c", {}}};
    return m.Bytes().value();
  }
  // Size and digest are taken from doc while the version is passed separately, so a case can
  // announce a version that the document contradicts.
  manifest::NextVersion announce(const std::string& doc, int64_t version) const {
    return {version, server.url("/manifest-2.json"), sha256Hex(doc), static_cast<int64_t>(doc.size()), ""};
  }
  TestServer server;
  std::shared_ptr<http::Client> client = http::newDownloadClient();
};

TEST_F(NextManifest, IsUsedOnlyWhenItIsExactlyTheAnnouncedDocument) {
  const std::string good = document(2);
  // Each refused row breaks one check and passes those before it. Versions 2 and 3 give documents
  // of equal length, so only the digest tells them apart; the extra space is caught by the size;
  // "{}" matches its announced size and digest and fails only as a manifest.
  struct Case {
    const char* name;
    std::string served;
    manifest::NextVersion announced;
    int64_t current;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"the announced one", good, announce(good, 2), 1, nullptr},
      {"another document of the same size", document(3), announce(good, 2), 1, "manifest digest"},
      {"the same with a byte more", good + " ", announce(good, 2), 1, "bytes where"},
      {"announced with another digest", good, {2, "", sha256Hex("other"), static_cast<int64_t>(good.size()), ""}, 1, "digest"},
      {"a version other than announced", document(3), announce(document(3), 2), 1, "version 3 where 2"},
      {"not newer than the current one", good, announce(good, 2), 2, "not newer"},
      {"no manifest", "{}", announce("{}", 2), 1, "manifest:"},
  };
  for (const auto& c : cases) {
    server.serveBytes("/manifest-2.json", c.served);
    // The rows are const and one has an empty URL, so the address is set on a copy.
    manifest::NextVersion announced = c.announced;
    announced.URL = server.url("/manifest-2.json");
    auto got = fetchNext(background(), *client, announced, c.current);
    if (!c.error) {
      ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().text();
      EXPECT_EQ(got->first.Version, 2) << c.name;
      EXPECT_EQ(got->second, good) << c.name;
    } else {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_TRUE(is(got.error(), ErrBadNext)) << c.name << ": " << got.error().text();
      EXPECT_THAT(got.error().text(), HasSubstr(c.error)) << c.name;
    }
  }
}

TEST_F(NextManifest, AMissingOrOversizedDocumentIsRefusedAndAKeptCopyIsCheckedAgain) {
  const std::string good = document(2);
  server.serveBytes("/manifest-2.json", good);
  // The last argument lowers the size limit to 10 bytes. The announced size alone is enough to
  // refuse, which is why the server sees no request.
  auto oversized = fetchNext(background(), *client, announce(good, 2), 1, 10);
  ASSERT_FALSE(oversized.has_value());
  EXPECT_THAT(oversized.error().text(), HasSubstr("more than the 10 a manifest may have"));
  EXPECT_EQ(server.requestCount("/manifest-2.json"), 0u) << "refused before it is asked for";

  server.serveStatus("/manifest-2.json", 404);
  auto missing = fetchNext(background(), *client, announce(good, 2), 1);
  ASSERT_FALSE(missing.has_value());
  EXPECT_THAT(missing.error().text(), HasSubstr("http 404"));

  TempDir staging;
  staging.write("manifest.json", good);
  EXPECT_TRUE(storedNext(staging.path(), announce(good, 2), 1).has_value());
  // This document is as long as the announced one, so a check of the size alone would let the
  // stale copy through.
  staging.write("manifest.json", document(3));
  EXPECT_FALSE(storedNext(staging.path(), announce(good, 2), 1).has_value()) << "a rebuilt next version is fetched anew";
}

// Two separate folders stand for the game and its staging area. Hard links between them work only
// if both are on the same file system.
class Staged : public ::testing::Test {
 protected:
  TempDir game;
  TempDir stagingDir;
  std::string filesDir() const { return stagingDir.path(); }
  std::string live(const std::string& rel) const { return game.file(rel); }
  std::string staged(const std::string& rel) const { return stagingDir.file(rel); }
};

TEST_F(Staged, TheSwitchTakesOnlyRightFilesAndLeavesTheRestToBeFetched) {
  game.write("data/right.bin", "old right");
  game.write("data/wrong.bin", "old wrong");
  game.write("data/linked.bin", "old linked");
  Entry right = entryOf("data/right.bin", "new right");
  right.Mode = "0755";
  Entry wrong = entryOf("data/wrong.bin", "new wrong");
  // Its digest matches the staged content, so only the link shared with the live file shows that
  // it was never downloaded.
  Entry linked = entryOf("data/linked.bin", "old linked");  // a base left by a killed run
  Entry fresh = entryOf("new/folder/fresh.bin", "fresh");
  Entry absent = entryOf("data/absent.bin", "absent");
  stagingDir.write("data/right.bin", "new right");
  stagingDir.write("data/wrong.bin", "not what the manifest says");
  stagingDir.write("new/folder/fresh.bin", "fresh");
  fs::create_directories(staged("data"));
  ASSERT_EQ(::link(live("data/linked.bin").c_str(), staged("data/linked.bin").c_str()), 0);

  // Neither the wrong nor the absent file is an error: take returns the entries it moved, and the
  // caller fetches the others.
  auto taken = take(background(), game.path(), filesDir(), {right, wrong, linked, fresh, absent});
  ASSERT_TRUE(taken.has_value()) << taken.error().text();
  // Compared as a set, so the order in which files are taken is left open.
  std::set<std::string> names;
  for (const auto& e : *taken) names.insert(e.Path);
  EXPECT_EQ(names, (std::set<std::string>{"data/right.bin", "new/folder/fresh.bin"}));
  EXPECT_EQ(read(live("data/right.bin")), "new right");
  EXPECT_EQ(read(live("new/folder/fresh.bin")), "fresh");
  EXPECT_EQ(read(live("data/wrong.bin")), "old wrong");
  EXPECT_EQ(read(staged("data/wrong.bin")), "not what the manifest says");
  EXPECT_TRUE(fs::exists(staged("data/linked.bin")));
  struct stat st {};
  ASSERT_EQ(::stat(live("data/right.bin").c_str(), &st), 0);
  // The mode comes from the entry's "0755"; the mask removes the file type bits that stat also
  // reports.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST_F(Staged, AStoppedSwitchStopsBeforeReadingTheRest) {
  stagingDir.write("a.bin", "a");
  auto [ctx, cancel] = withCancel(background());
  // Cancelled before the call, so even a file with the right content stays in staging.
  cancel();
  auto taken = take(ctx, game.path(), filesDir(), {entryOf("a.bin", "a")});
  EXPECT_FALSE(taken.has_value());
  EXPECT_TRUE(fs::exists(staged("a.bin")));
}

TEST_F(Staged, ItsAmountCountsCompleteFilesAndPartialDownloadsButNotLinkedBases) {
  Entry complete = entryOf("complete.bin", std::string(100, 'c'));
  Entry partial = entryOf("partial.bin", std::string(200, 'p'));
  Entry linked = entryOf("linked.bin", std::string(300, 'l'));
  Entry shortFile = entryOf("short.bin", std::string(400, 's'));
  stagingDir.write("complete.bin", std::string(100, 'c'));
  // partialPath returns a full path while write wants a relative one. Taking the base name works
  // here because partial.bin lies at the top of the folder.
  stagingDir.write(files::baseName(patch::partialPath(staged("partial.bin"), partial.SHA256)), std::string(50, 'p'));
  // Has the full 300 bytes its entry asks for, so size alone would count it as complete.
  game.write("linked.bin", std::string(300, 'x'));
  ASSERT_EQ(::link(live("linked.bin").c_str(), staged("linked.bin").c_str()), 0);
  stagingDir.write("short.bin", "s");
  Amount amount = measure(filesDir(), {complete, partial, linked, shortFile});
  EXPECT_EQ(amount.files, 1);
  EXPECT_EQ(amount.totalFiles, 4);
  // 100 bytes of the complete file plus 50 of the partial one. The linked base and the one byte of
  // short.bin add nothing, though both entries count in the total of 100 + 200 + 300 + 400 = 1000.
  EXPECT_EQ(amount.bytes, 150);
  EXPECT_EQ(amount.totalBytes, 1000);
}

TEST_F(Staged, PruningKeepsTheListedFilesThePartialDownloadsAndTheCache) {
  Entry kept = entryOf("data/kept.bin", "kept");
  stagingDir.write("data/kept.bin", "kept");
  stagingDir.write("data/dropped.bin", "dropped");
  // The digest in this name belongs to no listed entry, and the partial download is kept all the
  // same.
  stagingDir.write("data/.patch-" + std::string(64, 'a') + ".partial", "half");
  stagingDir.write("reslauncher/filecache.txt", "cache");
  prune(filesDir(), {kept});
  EXPECT_TRUE(fs::exists(staged("data/kept.bin")));
  EXPECT_FALSE(fs::exists(staged("data/dropped.bin")));
  EXPECT_TRUE(fs::exists(staged("data/.patch-" + std::string(64, 'a') + ".partial")));
  EXPECT_TRUE(fs::exists(staged("reslauncher/filecache.txt")));
}

TEST_F(Staged, BasesAreLinkedOnlyWhereADeltaOrChunksCanUseThemAndInstallsNeverWriteThroughThem) {
  TestServer server;
  const std::string oldContent = "version one of the file, long enough to patch";
  const std::string newContent = "version two of the file, long enough to patch!";
  game.write("patched.bin", oldContent);
  game.write("whole.bin", oldContent);
  Entry patched = entryOf("patched.bin", newContent);
  patched.URL = server.url("/files/patched.bin");
  // This digest is not that of oldContent, so the delta cannot be applied to the base and the file
  // has to come from its full URL. Having a delta is still enough for the base to be linked.
  patched.Deltas = {{sha256Hex("no such version"), server.url("/deltas/none"), 10}};
  Entry whole = entryOf("whole.bin", newContent);
  whole.URL = server.url("/files/whole.bin");
  server.serveBytes("/files/patched.bin", newContent);
  server.serveBytes("/files/whole.bin", newContent);

  linkBases(game.path(), filesDir(), {patched, whole});
  struct stat st {};
  ASSERT_EQ(::stat(staged("patched.bin").c_str(), &st), 0);
  // Two names for one file: the live one and the staged one.
  EXPECT_EQ(st.st_nlink, 2u);
  EXPECT_FALSE(fs::exists(staged("whole.bin")));

  patch::Options options;
  options.Client = http::newDownloadClient();
  ASSERT_FALSE(patch::Apply(background(), {patched, whole}, filesDir(), options));
  EXPECT_EQ(read(staged("patched.bin")), newContent);
  EXPECT_EQ(read(live("patched.bin")), oldContent) << "the live file is never written through its link";
  ASSERT_EQ(::stat(live("patched.bin").c_str(), &st), 0);
  // Back to one name: the install put a new file in place of the staged link and left the live
  // file's data alone.
  EXPECT_EQ(st.st_nlink, 1u);
}

TEST(GameFolder, IsBusyExactlyWhileAnotherHolderHasItsLock) {
  TempDir game;
  EXPECT_FALSE(folderBusy(game.path())) << "no lock file yet";
  std::string path = game.write("reslauncher/.lock", "");
  // A flock belongs to the open file, not to the process, so this descriptor conflicts with the
  // one the probe opens even though both are in the same program.
  files::Fd holder(::open(path.c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(holder);
  EXPECT_FALSE(folderBusy(game.path()));
  ASSERT_EQ(::flock(holder.get(), LOCK_EX), 0);
  EXPECT_TRUE(folderBusy(game.path()));
  ASSERT_EQ(::flock(holder.get(), LOCK_UN), 0);
  EXPECT_FALSE(folderBusy(game.path()));
  // The probe holds nothing afterwards: the folder can be locked at once.
  EXPECT_EQ(::flock(holder.get(), LOCK_EX | LOCK_NB), 0);
}

TEST(StagingLock, IsHeldByOneRunAtATime) {
  TempDir staging;
  auto first = Lock::take(staging.path());
  ASSERT_TRUE(first.has_value()) << first.error().text();
  // The first lock is still in scope here. The second attempt must return ErrStagingBusy rather
  // than wait, or the test would never end.
  auto second = Lock::take(staging.path());
  ASSERT_FALSE(second.has_value());
  EXPECT_TRUE(is(second.error(), ErrStagingBusy));
}

}  // namespace
}  // namespace quelta::stage
