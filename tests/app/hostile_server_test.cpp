// A server that sends without end, or at a trickle: every run ends with a failure at its
// limit, and leaves no temporary file behind.
#include <sys/statvfs.h>

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/app_test_peer.hpp"
#include "game_service.hpp"
#include "http/client.hpp"
#include "support/matchers.hpp"

namespace quelta::app {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::AppFixture;
using testing::Reports;
namespace fs = std::filesystem;

struct HostileServer : AppFixture {
  // The manifest is only filled in here. Tests publish it themselves after adding their own
  // entries, as a change made after publishing would not be part of what was published.
  void SetUp() override {
    AppFixture::SetUp();
    service.m.Version = 3;
    service.add("Client.exe", "the client");
    service.add("data/a.bin", std::string(70000, 'a'));
  }
  // Bytes of all files below the game folder, and its temporary files and download folders.
  int64_t folderBytes() {
    int64_t total = 0;
    // Subfolders are included, and the folder must exist, since the iterator throws otherwise.
    for (const auto& e : fs::recursive_directory_iterator(game.path()))
      if (e.is_regular_file()) total += static_cast<int64_t>(e.file_size());
    return total;
  }
  std::vector<std::string> leftovers() {
    std::vector<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(game.path())) {
      std::string name = e.path().filename().string();
      // The iterator yields folders as well as files, so a download folder is found even when it
      // is empty.
      if (name.ends_with(".tmp") || name.starts_with(".dl-")) found.push_back(name);
    }
    return found;
  }
  static int64_t freeBytes(const std::string& path) {
    struct statvfs info {};
    // On failure this gives 0, which makes the reserve computed from it negative, and the test
    // that uses it stops at its own check.
    if (::statvfs(path.c_str(), &info) != 0) return 0;
    // f_bavail counts the blocks open to unprivileged users, in units of f_frsize.
    return static_cast<int64_t>(info.f_bavail) * static_cast<int64_t>(info.f_frsize);
  }
};

TEST_F(HostileServer, AnEndlessManifestFailsAtTheCapAndIsNotStored) {
  // 1 << 20 is 1048576 bytes, the 1 MiB that the error text names.
  a.Limits.manifestMaxBytes = 1 << 20;
  service.server.serveEndless("/manifest.json");
  auto result = a.Update(background(), nullptr);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "fetch manifest: manifest larger than 1 MiB");
  EXPECT_TRUE(fs::is_empty(cacheDir.path()));
  EXPECT_THAT(leftovers(), IsEmpty());
}

TEST_F(HostileServer, AnEndlessArchiveIsCutAtItsStatedSizeAndTheGameIsInstalledFileByFile) {
  service.server.serveEndless("/archive");
  const std::string url = service.server.url("/archive");
  struct Case {
    const char* name;
    manifest::Archive archive;
    size_t requests;
  };
  const Case cases[] = {
      {"parts", {.Size = 1000, .Parts = {{.URL = url, .SHA256 = "", .Size = 1000}}}, 3},
      {"stream", {.URL = url, .SHA256 = "", .Size = 1000}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // With the game gone, each case is a fresh install and does not find the files of the one
    // before.
    fs::remove_all(game.path());
    service.server.clearRequests();
    service.m.Archive = c.archive;
    service.publish();
    Reports reports;
    auto result = a.Update(background(), reports.callback());
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_TRUE(reports.saw("Preparing game files..."));
    // The archive in parts is asked for three times before the update turns to single files, the
    // one-stream archive once.
    EXPECT_EQ(service.server.requestCount("/archive"), c.requests);
    // The client is 10 bytes and a.bin 70000; the launcher's two own files are added at their
    // actual size. Any byte left over from the archive would break the sum.
    EXPECT_EQ(folderBytes(), 10 + 70000 + static_cast<int64_t>(game.read("reslauncher/filecache.txt").size() +
                                                                 game.read("reslauncher/settings.ini").size()));
    EXPECT_THAT(leftovers(), IsEmpty());
  }
  // One byte past the stated 1000 is enough to know that the body is too long, hence 1001.
  EXPECT_THAT(notesSoFar(), ::testing::Contains(HasSubstr("size mismatch: got 1001, want 1000")));
}

TEST_F(HostileServer, AnEndlessFileOfUnstatedSizeStopsAtTheFreeSpaceReserve) {
  constexpr int64_t room = 8 << 20;
  // Leaves about 8 MiB to write before the reserve is reached: with 100 MiB free, the reserve
  // becomes 92 MiB. Other programs writing to the same disk shift the point at which the download
  // stops.
  a.Limits.freeSpaceReserve = freeBytes(game.path()) - room;
  ASSERT_GT(a.Limits.freeSpaceReserve, 0);
  service.server.serveEndless("/endless");
  service.m.Files.push_back({.Path = "data/endless.bin", .SHA256 = std::string(64, '0'), .Size = 0,
                             .URL = service.server.url("/endless")});
  service.publish();
  auto result = a.Update(background(), nullptr);
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error().text(), HasSubstr("patch data/endless.bin: disk nearly full"));
  EXPECT_FALSE(game.exists("data/endless.bin"));
  // Holds only if the partial endless file is gone or was stopped in time; the ordinary files take
  // up far less than this.
  EXPECT_LE(folderBytes(), room);
  EXPECT_THAT(leftovers(), IsEmpty());
}

// A trickle never pauses long enough for a stall, but averages under the low-speed limit.
TEST_F(HostileServer, ATricklingBodyFailsLikeAStallAfterThreeAttempts) {
  a.Limits.lowSpeed = {.bytesPerSecond = 1024, .window = 1s};
  struct Case {
    const char* name;
    std::string path;
    std::string wantText;
  };
  const std::vector<Case> cases = {
      {"manifest", "/manifest.json", "fetch manifest: manifest download stalled, 3 attempts"},
      {"file", "/trickle", "patch data/slow.bin: Get"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the slow file of the previous round and keeps the two entries from SetUp.
    service.m.Files.resize(2);
    std::string slow(64 << 10, 's');
    service.m.Files.push_back(service.entryFor("data/slow.bin", slow));
    service.m.Files.back().URL = service.server.url("/trickle");
    // Publishing comes before serveSlow, which in the manifest case takes over the path that was
    // just published.
    service.publish();
    auto text = service.m.Bytes();
    ASSERT_TRUE(text);
    // 50 bytes every 200 ms make 250 a second, below the 1024 required, while no pause is longer
    // than 200 ms.
    service.server.serveSlow(c.path, c.path == "/trickle" ? slow : *text, 50, 200ms);
    service.server.clearRequests();

    auto result = a.Update(background(), nullptr);
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error().text(), HasSubstr(c.wantText));
    if (c.path == "/trickle") {
      EXPECT_TRUE(is(result.error(), http::ErrStalled)) << result.error().text();
    }
    EXPECT_EQ(service.server.requestCount(c.path), 3u);
    EXPECT_THAT(leftovers(), IsEmpty());
  }
}

// A local copy that points the server's 304 at a damaged body, and cannot be deleted.
TEST_F(HostileServer, AnUnusableLocalCopyThatCannotBeDeletedCostsOneRequest) {
  service.publish("\"v3\"");
  auto cache = AppTestPeer(a).manifestCacheOf();
  ASSERT_TRUE(cache);
  fs::create_directories(cacheDir.path());
  // The first line is the stored ETag, the same as the published one, and the JSON after it breaks
  // off, so a 304 would point at a body that cannot be parsed.
  cacheDir.write(files::baseName(cache->path), "\"v3\"\n{\"files\": [");
  // The immutable flag on the folder keeps its entries from being removed. Setting it needs
  // privileges and a file system that supports it, so the test is skipped where that fails.
  if (std::system(("chattr +i '" + cacheDir.path() + "' 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "no chattr on this file system";
  }
  // The result is checked only after the flag is off again; an ASSERT in between would leave a
  // folder that cannot be cleaned up.
  auto m = a.fetchManifest(background());
  (void)std::system(("chattr -i '" + cacheDir.path() + "'").c_str());
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_EQ(m->Version, 3);
  auto sent = service.server.requestsTo("/manifest.json");
  // The first request offers the ETag; the second leaves it out to get the full body, and nothing
  // is asked a third time.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].header("If-None-Match"), "\"v3\"");
  EXPECT_FALSE(sent[1].hasHeader("If-None-Match"));
}

TEST_F(HostileServer, EveryOperationOnAFolderThatIsBeingWorkedOnFailsAtOnce) {
  service.publish();
  // Held to the end of the test, so every operation in the loop meets a taken lock.
  auto held = FolderLock::take(game.path());
  ASSERT_TRUE(held) << held.error().text();
  // A second lock of the same folder conflicts even within one process.
  for (auto run : {+[](App& x) { return x.Update(background(), nullptr).error(); },
                   +[](App& x) { return x.Verify(background(), nullptr).error(); },
                   +[](App& x) { return Clean(x, background()).error(); },
                   +[](App& x) { return Uninstall(x).error(); }}) {
    // Written anew each round, so every operation starts from a folder that records version 3.
    game.write("reslauncher/settings.ini", "[SETTINGS]\nCVERSION=3\n");
    Error err = run(a);
    EXPECT_TRUE(is(err, ErrFolderBusy)) << err.text();
    EXPECT_EQ(err.text(), "another launcher is working on the game folder " + game.path());
  }
  // The lock is tried before the network: no operation got as far as asking for the manifest.
  EXPECT_EQ(service.server.requestCount("/manifest.json"), 0u);
}

}  // namespace
}  // namespace quelta::app
