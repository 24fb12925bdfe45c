// Permissions as published, the manifest asked for again after a server error, and the
// update plan of a dry run.
#include <set>
#include <sys/stat.h>

#include <atomic>

#include <gtest/gtest.h>

#include "game_service.hpp"
#include "support/matchers.hpp"

namespace quelta::app {
namespace {

using namespace std::chrono_literals;
using quelta::testing::ErrorText;
using testing::AppFixture;
using testing::Reports;

unsigned permissions(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // The mask keeps the setuid, setgid and sticky bits beside the usual nine, so a stray one would
  // show in a comparison.
  return st.st_mode & 07777;
}

// The entries stay in the order they are added, and a later test relies on data/a.txt being
// Files[2]. Client.exe is left without a mode of its own. Modes are set before publish() so that
// the served manifest carries them.
struct ModesAndPlans : AppFixture {
  void SetUp() override {
    AppFixture::SetUp();
    service.m.Version = 3;
    service.add("Client.exe", "the client");
    service.add("bin/game.x86_64", "#!/bin/sh\necho game\n").Mode = "0755";
    service.add("data/a.txt", "plain data").Mode = "0644";
    service.publish();
  }
  size_t fileRequests() {
    size_t n = 0;
    for (const auto& r : service.server.requests()) n += r.path.starts_with("/files/") ? 1 : 0;
    return n;
  }
};

TEST_F(ModesAndPlans, ExecutableArrivesExecutableAndALostBitIsRepairedWithoutADownload) {
  ::umask(022);
  ASSERT_TRUE(a.Update(background(), nullptr));
  EXPECT_EQ(permissions(game.file("bin/game.x86_64")), 0755u);
  EXPECT_EQ(permissions(game.file("data/a.txt")), 0644u);

  // The player's copy tool dropped the bit, and another set it where it does not belong.
  ASSERT_EQ(::chmod(game.file("bin/game.x86_64").c_str(), 0644), 0);
  // One file has lost its execute bit and the other has gained it, with group write as well. The
  // contents are untouched, so a repair needs no download.
  ASSERT_EQ(::chmod(game.file("data/a.txt").c_str(), 0775), 0);
  // Forgetting the requests of the first install makes the count below cover the second update
  // alone.
  service.server.clearRequests();
  Reports reports;
  ASSERT_TRUE(a.Update(background(), reports.callback()));
  EXPECT_EQ(permissions(game.file("bin/game.x86_64")), 0755u);
  EXPECT_EQ(permissions(game.file("data/a.txt")), 0644u);
  EXPECT_EQ(fileRequests(), 0u);
  EXPECT_TRUE(reports.saw("Repaired the permissions of 2 file(s)"));
  // A set is used because the order of the reports does not matter, nor does a file being named
  // more than once.
  std::set<std::string> repaired;
  for (const auto& s : reports.all())
    if (s.Message == repairingPermissions) repaired.insert(s.File);
  EXPECT_EQ(repaired, (std::set<std::string>{"bin/game.x86_64", "data/a.txt"}));
  EXPECT_TRUE(reports.saw("Up to date."));
}

// A published mode is reduced to one question, whether the owner may execute: 0100 gives 0755 and
// 0600 gives 0644. Text that is not three or four octal digits gives no mode at all, as with the 9
// in "0789" or the five digits of "07555".
TEST_F(ModesAndPlans, ModeIsNeverMoreThanExecuteOrNot) {
  struct Case {
    std::string mode;
    std::optional<unsigned> want;
  };
  for (const auto& c : std::vector<Case>{{"0755", 0755u},
                                         {"755", 0755u},
                                         {"4777", 0755u},  // no setuid, no group or other write
                                         {"0100", 0755u},
                                         {"0666", 0644u},
                                         {"0600", 0644u},
                                         {"", std::nullopt},
                                         {"0o755", std::nullopt},
                                         {"0789", std::nullopt},
                                         {"07555", std::nullopt}}) {
    EXPECT_EQ(manifest::fileMode(manifest::Entry{.Mode = c.mode}), c.want) << c.mode;
  }
}

// With the mode left out of the manifest, 0700 survives an update. With the "0755" of the fixture
// it would have been repaired.
TEST_F(ModesAndPlans, ManifestWithoutModeKeepsTheInstallersDefaultAndIsNotCompared) {
  for (auto& e : service.m.Files) e.Mode.clear();
  service.publish();
  ASSERT_TRUE(a.Update(background(), nullptr));
  ASSERT_EQ(::chmod(game.file("bin/game.x86_64").c_str(), 0700), 0);
  ASSERT_TRUE(a.Update(background(), nullptr));
  EXPECT_EQ(permissions(game.file("bin/game.x86_64")), 0700u);
}

TEST_F(ModesAndPlans, ServerErrorOnTheManifestIsAskedForAgainTwiceAfterPauses) {
  std::string body = *service.m.Bytes();
  std::atomic<int> calls{0};
  service.server.route("/manifest.json", [&](const quelta::testing::ServerRequest&, quelta::testing::ServerResponse& r) {
    // The first two requests get a 503 and the third gets the manifest. Starting the counter
    // lower, as is done further down, lengthens the run of failures.
    if (++calls <= 2) {
      r.status = 503;
      return;
    }
    r.body = body;
  });
  // The pauses add up to 80 ms, which is the least time the successful update can take.
  a.manifestRetryWaits = {20ms, 60ms};
  auto start = Clock::now();
  ASSERT_TRUE(a.Update(background(), nullptr));
  EXPECT_GE(Clock::now() - start, 80ms);
  EXPECT_EQ(calls.load(), 3);

  // A third failure in a row stands.
  calls = -10;
  // From -10, three requests bring the counter to -7, still within the failing range. The final
  // value therefore shows that exactly three were made before the update gave up.
  auto failed = a.Update(background(), nullptr);
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error(), ErrorText("fetch manifest: http 503"));
  EXPECT_EQ(calls.load(), -7);
}

// A 404 would not change on a second try, so one request must be the end of it, unlike the 503
// above.
TEST_F(ModesAndPlans, ClientErrorsOnTheManifestAreNotAskedForAgain) {
  service.server.serveStatus("/manifest.json", 404);
  ASSERT_FALSE(a.Update(background(), nullptr));
  EXPECT_EQ(service.server.requestCount("/manifest.json"), 1u);
}

TEST_F(ModesAndPlans, RefusedConnectionIsTriedThreeTimes) {
  int port = 0;
  {
    // The server is used just to obtain a port. It is destroyed at the end of the block, which
    // leaves nothing listening there, and the connection is refused.
    quelta::testing::TestServer gone;
    port = gone.port();
  }
  a.Config.ManifestURL = fmt::format("http://127.0.0.1:{}/manifest.json", port);
  auto failed = a.Update(background(), nullptr);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(is(failed.error(), http::ErrConnection)) << failed.error().text();
  int asked = 0;
  // Each true comparison adds one. Three attempts have two pauses between them, hence two notes.
  for (const auto& n : notesSoFar()) asked += n.starts_with("manifest: ") && n.find("asking again") != std::string::npos;
  EXPECT_EQ(asked, 2);
}

TEST_F(ModesAndPlans, CancelDuringTheManifestPauseEndsAtOnce) {
  service.server.serveStatus("/manifest.json", 500);
  a.manifestRetryWaits = {30s};
  auto cancellable = withCancel(background());
  const Context ctx = cancellable.first;
  // The first note cancels the context. With a pause of 30 seconds configured, ending within 10
  // shows that the wait itself is interrupted.
  a.OnNote = [cancel = cancellable.second](const std::string&) { cancel(); };
  auto start = Clock::now();
  auto failed = a.Update(ctx, nullptr);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(is(failed.error(), ErrCanceled)) << failed.error().text();
  EXPECT_LT(Clock::now() - start, 10s);
}

TEST_F(ModesAndPlans, PlanListsDeltasWholeFilesAndModesAndChangesNothing) {
  ASSERT_TRUE(a.Update(background(), nullptr));
  const std::string oldData = "plain data", newData = "plain data, version 4";
  // A real patch from the installed file.
  testing::TempDir work;
  work.write("old", oldData);
  work.write("new", newData);
  // This needs the bsdiff program on the machine. A real patch gives the plan a true size to
  // count.
  ASSERT_EQ(std::system(("bsdiff " + work.file("old") + " " + work.file("new") + " " + work.file("patch")).c_str()), 0);
  std::string patch = work.read("patch");
  service.server.serveBytes("/deltas/a", patch);
  service.m.Version = 4;
  service.m.Files[2] = service.entryFor("data/a.txt", newData);
  // A delta is tied to the hash of the file it starts from, so it applies here because the
  // installed a.txt still has the old content.
  service.m.Files[2].Deltas = {{sha256Hex(oldData), service.server.url("/deltas/a"), static_cast<int64_t>(patch.size())}};
  service.add("data/new.bin", std::string(5000, 'n'));
  // The dropped execute bit gives the plan one mode to repair, with no bytes to download for it.
  ASSERT_EQ(::chmod(game.file("bin/game.x86_64").c_str(), 0644), 0);
  service.publish();
  std::string cacheBefore = game.read("reslauncher/filecache.txt");
  service.server.clearRequests();

  auto plan = a.PlanUpdate(background());
  ASSERT_TRUE(plan) << plan.error().text();
  EXPECT_EQ(plan->Version, 4);
  EXPECT_FALSE(plan->Archive);
  ASSERT_EQ(plan->Files.size(), 2u);
  EXPECT_EQ(plan->Files[0].Entry.Path, "data/a.txt");
  ASSERT_TRUE(plan->Files[0].Delta);
  EXPECT_EQ(plan->Files[0].Bytes, static_cast<int64_t>(patch.size()));
  EXPECT_EQ(plan->Files[1].Entry.Path, "data/new.bin");
  EXPECT_FALSE(plan->Files[1].Delta);
  // The total is the patch size plus the 5000 bytes of the new file; the full size of a.txt does
  // not enter it.
  EXPECT_EQ(plan->Bytes, static_cast<int64_t>(patch.size()) + 5000);
  ASSERT_EQ(plan->Modes.size(), 1u);
  EXPECT_EQ(plan->Modes[0].Path, "bin/game.x86_64");

  // From here on the checks show that planning is read-only: contents, modes and the file cache
  // are as they were.
  EXPECT_EQ(game.read("data/a.txt"), oldData);
  EXPECT_FALSE(game.exists("data/new.bin"));
  EXPECT_EQ(permissions(game.file("bin/game.x86_64")), 0644u);
  EXPECT_EQ(game.read("reslauncher/filecache.txt"), cacheBefore);
  for (const auto& r : service.server.requests()) {
    // These two may be asked for as well as the manifest. A request for a file or a delta would
    // fail the comparison.
    if (r.path != "/timestamp.json" && r.path != "/release.json") {
      EXPECT_EQ(r.path, "/manifest.json");
    }
  }
}

TEST_F(ModesAndPlans, PlanOfAFirstInstallCountsTheArchiveOnce) {
  std::string archive = testing::makeArchive({{"Client.exe", "the client"}});
  service.server.serveBytes("/a.tar.zst", archive);
  service.m.Archive = manifest::Archive{.URL = service.server.url("/a.tar.zst"), .SHA256 = sha256Hex(archive),
                                        .Size = static_cast<int64_t>(archive.size())};
  service.publish();
  auto plan = a.PlanUpdate(background());
  ASSERT_TRUE(plan) << plan.error().text();
  EXPECT_TRUE(plan->Archive);
  EXPECT_EQ(plan->ArchiveBytes, static_cast<int64_t>(archive.size()));
  // The manifest still lists its files, but a first install takes them from the archive. Listing
  // them here too would count their bytes twice.
  EXPECT_TRUE(plan->Files.empty());
  EXPECT_EQ(plan->Bytes, static_cast<int64_t>(archive.size()));
  EXPECT_FALSE(game.exists("Client.exe"));
}

}  // namespace
}  // namespace quelta::app
