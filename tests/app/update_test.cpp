/*
 * Runs the whole update of a game folder against a local service: fetching the manifest, checking
 * files, downloading, recording the version and clearing leftovers. The fixture publishes a small
 * game of version 12, and the tests change the manifest, the server's answers or the folder before
 * calling Update, Verify or Clean. Update trusts the file cache, Verify reads the contents again,
 * and Clean removes files that the manifest does not know. The results are read from the folder,
 * the progress reports and the requests the server saw.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "game_service.hpp"
#include "patch/patch.hpp"
#include "settings/settings.hpp"
#include "support/matchers.hpp"

namespace quelta::app {
namespace {

using namespace std::chrono_literals;
using quelta::testing::ErrorHas;
using quelta::testing::ErrorIs;
using quelta::testing::ErrorText;
using testing::AppFixture;
using testing::Reports;

// The order of the files matters to tests that replace an entry by its index: data/a.bin is
// Files[1]. Changes to service.m reach the server only with another publish().
struct UpdateRun : AppFixture {
  void SetUp() override {
    AppFixture::SetUp();
    service.m.Version = 12;
    service.add("Client.exe", "the client");
    service.add("data/a.bin", std::string(100000, 'a'));
    service.add("data/sub/b.bin", "bee");
    service.publish();
  }
  std::string cacheFile() { return game.read("reslauncher/filecache.txt"); }
  // Gives the recorded version as text, or an empty string if none has been recorded.
  std::string cversion() {
    auto loaded = settings::Load(game.path());
    auto it = loaded.file.values.find("CVERSION");
    return it == loaded.file.values.end() ? "" : it->second;
  }
};

TEST_F(UpdateRun, FirstRunInstallsEverythingAndRecordsTheVersion) {
  Reports reports;
  auto version = a.Update(background(), reports.callback());
  ASSERT_TRUE(version) << version.error().text();
  EXPECT_EQ(*version, 12);
  EXPECT_EQ(game.read("data/a.bin"), std::string(100000, 'a'));
  EXPECT_EQ(game.read("data/sub/b.bin"), "bee");
  EXPECT_EQ(cversion(), "12");
  EXPECT_EQ(reports.phases(), (std::vector<std::string>{"Checking for updates...", "Verifying game files",
                                                        "Downloading 3 update(s)...", "Updating", "Update complete."}));
  // The last report is the one marked Done, so the final file counts stand in the report before
  // it.
  auto all = reports.all();
  EXPECT_TRUE(all.back().Done);
  EXPECT_EQ(all[all.size() - 2].Files, 3);
  EXPECT_EQ(all[all.size() - 2].TotalFiles, 3);
  // A cache line ends with a tab and the path; including both separators keeps a longer path from
  // matching.
  EXPECT_NE(cacheFile().find("\tdata/sub/b.bin\n"), std::string::npos);
}

TEST_F(UpdateRun, MatchingFolderReportsUpToDateAndLeavesTheVersionAlone) {
  ASSERT_TRUE(a.Update(background(), nullptr));
  settings::File s = settings::Load(game.path()).file;
  // A version the manifest does not have. It is still 5 after the run, so a run that installs
  // nothing does not write the version.
  s.SetInt("CVERSION", 5);
  ASSERT_FALSE(s.Save(game.path()));
  Reports reports;
  auto version = a.Update(background(), reports.callback());
  ASSERT_TRUE(version);
  EXPECT_EQ(reports.phases(),
            (std::vector<std::string>{"Checking for updates...", "Verifying game files", "Up to date."}));
  EXPECT_TRUE(reports.all().back().Done);
  EXPECT_EQ(cversion(), "5");
}

TEST_F(UpdateRun, VerifyReadsEveryFileAndRewritesTheCache) {
  ASSERT_TRUE(a.Update(background(), nullptr));
  // Same size and time, different content: the cache vouches for it, verify does not.
  std::string path = game.file("data/sub/b.bin");
  // Taken before the file is overwritten, because its time is put back afterwards.
  auto before = *files::stat(path);
  game.write("data/sub/b.bin", "BEE");
  // Leaves the access time alone and splits the modification time, kept in nanoseconds, into whole
  // seconds and the rest. With the size still 3 bytes, the cache sees no difference.
  struct timespec times[2] = {{0, UTIME_OMIT}, {before.mod / 1000000000, before.mod % 1000000000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  ASSERT_TRUE(a.Update(background(), nullptr));
  EXPECT_EQ(game.read("data/sub/b.bin"), "BEE") << "a normal run trusts the cache";

  std::filesystem::remove(game.file("reslauncher/filecache.txt"));
  // Leaves only the header line in the cache. The entry for data/a.bin found below must therefore
  // come from Verify, which read that file without downloading it.
  game.write("reslauncher/filecache.txt", "quelta-filecache 1\n");
  Reports reports;
  ASSERT_TRUE(a.Verify(background(), reports.callback()));
  EXPECT_EQ(game.read("data/sub/b.bin"), "bee");
  EXPECT_NE(cacheFile().find("\tdata/a.bin\n"), std::string::npos) << cacheFile();
  EXPECT_TRUE(reports.saw("Downloading 1 update(s)..."));
}

TEST_F(UpdateRun, WhatAKilledRunLeftBehindIsRemovedByTheNextRun) {
  // Installs the game first, so the second run has nothing to download and the clean-up has to
  // happen regardless.
  ASSERT_TRUE(a.Update(background(), nullptr));
  // The game is installed, so no archive download comes to delete the old download folder.
  game.write("data/sub/.patch-4821.tmp", "half a file");
  game.write(".unpack-77.tmp", "half an entry");
  game.write(".dl-x1y2z3/part-00001", "half a part");
  game.write("screenshots/.patch-1.tmp", "the player's");
  game.write("data/notes.tmp", "the player's");
  // The name of a partial download carries the digest of the finished file. No entry of the
  // manifest has this one, so it can never be completed.
  std::string abandoned = "data/.patch-" + sha256Hex("a version no longer published") + ".partial";
  game.write(abandoned, "half a file");
  Reports reports;
  ASSERT_TRUE(a.Update(background(), reports.callback()));
  EXPECT_FALSE(game.exists(abandoned));
  EXPECT_FALSE(game.exists("data/sub/.patch-4821.tmp"));
  EXPECT_FALSE(game.exists(".unpack-77.tmp"));
  EXPECT_FALSE(game.exists(".dl-x1y2z3"));
  EXPECT_TRUE(game.exists("screenshots/.patch-1.tmp"));
  EXPECT_TRUE(game.exists("data/notes.tmp"));
  EXPECT_EQ(game.read("data/sub/b.bin"), "bee");
  // The removal is not reported as a phase of its own; to the player this is a run that found
  // everything up to date.
  EXPECT_EQ(reports.phases(),
            (std::vector<std::string>{"Checking for updates...", "Verifying game files", "Up to date."}));
}

TEST_F(UpdateRun, PartialDownloadOfAKilledRunIsContinuedWhileTheManifestNamesIt) {
  const std::string content(100000, 'a');
  std::string partial = "data/.patch-" + sha256Hex(content) + ".partial";
  // 60000 of the 100000 bytes are already there, under the name the download itself would use.
  game.write(partial, content.substr(0, 60000));

  ASSERT_TRUE(a.Update(background(), nullptr));

  EXPECT_EQ(game.read("data/a.bin"), content);
  EXPECT_FALSE(game.exists(partial));
  auto requests = service.server.requestsTo("/files/" + sha256Hex(content));
  ASSERT_EQ(requests.size(), 1u);
  // One single request for the missing rest, starting at offset 60000. The first part is not
  // fetched again, and the finished file matches the full content.
  EXPECT_EQ(requests[0].header("Range"), "bytes=60000-");
}

TEST_F(UpdateRun, SuccessfulRunLeavesNoPartialDownloadButInProtectedFolders) {
  // Hides the fixture's app of the same name, which is why the calls below say this->a.
  const std::string a = std::string(100000, 'a');
  auto partialOf = [](const std::string& folder, const std::string& content) {
    return folder + ".patch-" + sha256Hex(content) + ".partial";
  };
  quelta::testing::TempDir elsewhere;
  std::string outside = elsewhere.write("outside.bin", "not the launcher's");
  struct Case {
    // Three ways a run can succeed; the clean-up must not depend on whether something was
    // downloaded.
    std::string name;
    std::string missing;  // a file the run installs; "" for none
    bool verify;
  } cases[] = {
      {"a run that finds everything in place", "", false},
      {"a run that installs a file", "data/sub/b.bin", false},
      {"verify", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Brings the folder back to a complete install before the leftovers of this case are laid out.
    ASSERT_TRUE(this->a.Update(background(), nullptr));
    // Partial files beside each listed file, and one whose content is not in the manifest. They
    // are empty, so the download in the second case gains nothing from the one for "bee".
    std::vector<std::string> doomed = {partialOf("", "the client"), partialOf("data/", a),
                                       partialOf("data/sub/", "bee"), partialOf("data/sub/", "no longer listed")};
    for (const auto& p : doomed) game.write(p, "");
    std::string link = partialOf("data/", "bee");
    // A link with the name of a partial download. The run has to remove the link itself and leave
    // the file it points to alone.
    std::filesystem::create_symlink(outside, game.file(link));
    doomed.push_back(link);
    std::string kept = partialOf("screenshots/", a);
    game.write(kept, "the player's");
    if (!c.missing.empty()) std::filesystem::remove(game.file(c.missing));

    auto done = c.verify ? this->a.Verify(background(), nullptr) : this->a.Update(background(), nullptr);

    ASSERT_TRUE(done) << done.error().text();
    for (const auto& p : doomed) {
      // symlink_status does not follow links, so a link left behind would be found even if its
      // target were gone.
      EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(game.file(p)))) << p;
    }
    // The screenshots folder belongs to the player, so even a file with a fitting name stays
    // there.
    EXPECT_TRUE(game.exists(kept));
    EXPECT_EQ(elsewhere.read("outside.bin"), "not the launcher's");
    EXPECT_EQ(game.read("data/sub/b.bin"), "bee");
  }
}

TEST_F(UpdateRun, FailedRunRemovesOnlyThePartialDownloadsNoEntryBesideThemCanFinish) {
  ASSERT_TRUE(a.Update(background(), nullptr));
  std::string digest = sha256Hex(std::string(100000, 'a'));
  std::string beside = "data/.patch-" + digest + ".partial";          // where data/a.bin lands
  std::string elsewhere = "data/sub/.patch-" + digest + ".partial";   // no entry of that content there
  game.write(beside, "aaa");
  game.write(elsewhere, "aaa");
  std::filesystem::remove(game.file("data/sub/b.bin"));
  // Makes the run fail: data/sub/b.bin is missing and its download is answered with an error.
  service.server.serveStatus("/files/" + sha256Hex("bee"), 500);

  EXPECT_FALSE(a.Update(background(), nullptr));

  // After a failure, a partial file is kept if an entry in the same folder has its digest.
  // data/a.bin does, so the first stays; data/sub lists no file with that content, so the second
  // goes.
  EXPECT_TRUE(game.exists(beside));
  EXPECT_FALSE(game.exists(elsewhere));
  EXPECT_FALSE(game.exists("data/sub/.patch-" + sha256Hex("bee") + ".partial")) << "nothing arrived for it";
}

TEST_F(UpdateRun, RunThatCannotFitIsRefusedBeforeAnyDownloadUnlessTold) {
  constexpr int64_t huge = int64_t{1} << 52;  // 4 PiB
  service.server.serveBytes("/files/huge", "not that large");
  service.m.Files.push_back({.Path = "data/huge.bin", .SHA256 = sha256Hex("huge"), .Size = huge,
                             .URL = service.server.url("/files/huge")});
  service.publish();

  auto refused = a.Update(background(), nullptr);

  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error(), ErrorIs(ErrNotEnoughSpace));
  // The file alone has 4 PiB, which is 4096 TiB. The run asks for 8192, twice its size; the few
  // other bytes vanish in the rounding.
  EXPECT_THAT(refused.error(), ErrorHas("not enough free space in " + game.path() + ": 8192.0 TiB needed, "));
  // Only the signed release documents and the manifest may have been requested by the time the run
  // is refused.
  for (const auto& r : service.server.requests()) {
    if (r.path != "/timestamp.json" && r.path != "/release.json") {
      EXPECT_EQ(r.path, "/manifest.json");
    }
  }
  EXPECT_FALSE(game.exists("data"));

  // With the check off the download is attempted, and now the content is what fails: the server
  // sends 14 bytes where the manifest promises 4 PiB.
  a.IgnoreFreeSpace = true;
  auto tried = a.Update(background(), nullptr);
  ASSERT_FALSE(tried);
  EXPECT_THAT(tried.error(), ErrorHas("patch data/huge.bin: size mismatch: got 14, want "));
}

// The leftovers are judged by the manifest. Without it, a partial file worth continuing could not
// be told from an abandoned one, so nothing is removed.
TEST_F(UpdateRun, AFailedManifestFetchLeavesTheLeftoversAlone) {
  game.write("data/.patch-1.tmp", "half a file");
  service.server.serveStatus("/manifest.json", 500);
  ASSERT_FALSE(a.Update(background(), nullptr));
  EXPECT_TRUE(game.exists("data/.patch-1.tmp"));
}

TEST_F(UpdateRun, LauncherFilesInTheManifestAreNeverDownloaded) {
  service.add("Launcher.exe", "old launcher");
  service.add("reslauncher/settings.ini", "[SETTINGS]\nCVERSION=1\n");
  service.publish();
  Reports reports;
  ASSERT_TRUE(a.Update(background(), reports.callback()));
  EXPECT_FALSE(game.exists("Launcher.exe"));
  // The manifest now has five files, but the two that belong to the launcher are not counted, let
  // alone installed.
  EXPECT_TRUE(reports.saw("Downloading 3 update(s)..."));
}

TEST_F(UpdateRun, FailedDownloadKeepsWhatWasInstalledInTheCacheAndTheOldVersion) {
  ASSERT_TRUE(a.Update(background(), nullptr));
  service.m.Version = 13;
  // A file that can be installed, next to one that fails. The run has to keep the progress of the
  // first without claiming version 13.
  service.m.Files[1] = service.entryFor("data/a.bin", "new a");
  manifest::Entry broken = service.entryFor("data/z.bin", "zed");
  broken.URL = service.server.url("/broken/z.bin");
  service.server.serveStatus("/broken/z.bin", 500);
  service.m.Files.push_back(broken);
  service.publish();

  auto result = a.Update(background(), nullptr);
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error(), ErrorHas("patch data/z.bin: "));
  EXPECT_EQ(cversion(), "12");
  EXPECT_EQ(game.read("data/a.bin"), "new a");
  // The cache line holds digest and size, here 5 bytes for "new a". It is written although the run
  // failed, so the next run need not fetch this file again.
  EXPECT_NE(cacheFile().find(sha256Hex("new a") + "\t5\t"), std::string::npos) << cacheFile();
  EXPECT_FALSE(game.exists("data/z.bin"));
}

TEST_F(UpdateRun, FileGoneFromTheServerRetriesOnceWithTheNewList) {
  manifest::Entry gone = service.entryFor("data/c.bin", "sea");
  gone.URL = service.server.url("/gone/c.bin");
  service.m.Files.push_back(gone);
  service.publish();
  // The second fetch sees the new version, whose file is there.
  int fetches = 0;
  // Both lists have to be turned into bytes here: the first before its last entry is replaced, the
  // second after.
  auto first = *service.m.Bytes();
  service.m.Files.back() = service.entryFor("data/c.bin", "sea");
  auto fixed = *service.m.Bytes();
  // The first request gets the list with the dead address, later ones the corrected list. Signing
  // the corrected list while the first is being answered has the signature ready for the second
  // fetch. The handler refers to local variables, which live until the test ends.
  service.server.route("/manifest.json", [&](const quelta::testing::ServerRequest&, quelta::testing::ServerResponse& r) {
    r.body = ++fetches == 1 ? first : fixed;
    service.sign("manifest.json", fixed);
  });
  Reports reports;
  auto start = Clock::now();
  auto result = a.Update(background(), reports.callback());
  ASSERT_TRUE(result) << result.error().text();
  // The pause before the second attempt has its default length here, at least 3 seconds.
  EXPECT_GE(Clock::now() - start, 3s);
  EXPECT_TRUE(reports.saw("A new game version was just published - getting the new file list..."));
  EXPECT_EQ(reports.messages().back(), "Update complete.");
  EXPECT_EQ(game.read("data/c.bin"), "sea");
}

TEST_F(UpdateRun, FileGoneTwiceIsThePublishingError) {
  // Shortens the pause before the retry, which the test has to sit through.
  a.publishingPause = 50ms;
  manifest::Entry gone = service.entryFor("data/c.bin", "sea");
  gone.URL = service.server.url("/gone/c.bin");
  service.m.Files.push_back(gone);
  service.publish();
  auto result = a.Update(background(), nullptr);
  ASSERT_FALSE(result);
  // The error answers to both ErrPublishing and ErrNotOnServer. Its text is only the sentence for
  // the player, while the cause names the file that was missing.
  EXPECT_THAT(result.error(), ErrorIs(ErrPublishing));
  EXPECT_THAT(result.error(),
              ErrorText("The game files are being updated on the server right now. Please try again in a minute."));
  EXPECT_THAT(result.error(), ErrorIs(patch::ErrNotOnServer));
  EXPECT_THAT(result.error().cause(), ErrorHas("patch data/c.bin"));
  // The first fetch and one retry. A file that is still missing then ends the run instead of
  // starting another round.
  EXPECT_EQ(service.server.requestCount("/manifest.json"), 2u);
}

TEST_F(UpdateRun, CancelDuringThePublishingPauseReturnsTheContextError) {
  manifest::Entry gone = service.entryFor("data/c.bin", "sea");
  gone.URL = service.server.url("/gone/c.bin");
  service.m.Files.push_back(gone);
  service.publish();
  auto [ctx, cancel] = withCancel(background());
  // Cancels from within the progress report that announces the pause, so the run is certain to be
  // about to wait. The lambda holds its own copy of cancel.
  Progress progress = [&, cancel = cancel](const UpdateState& s) {
    if (s.Message.starts_with("A new game version")) cancel();
  };
  auto start = Clock::now();
  auto result = a.Update(ctx, progress);
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error(), ErrorIs(ErrCanceled));
  // Cancelling must not look like a publishing problem, although a missing file led to the pause.
  // Ending in under 3 seconds shows that the wait was cut short.
  EXPECT_FALSE(is(result.error(), ErrPublishing));
  EXPECT_LT(Clock::now() - start, 3s);
}

TEST_F(UpdateRun, ManifestFailureIsWrapped) {
  service.server.serveStatus("/manifest.json", 500);
  EXPECT_THAT(a.Update(background(), nullptr).error(), ErrorText("fetch manifest: http 500"));
}

TEST_F(UpdateRun, PacksOnAreInstalledAndPacksOffAreRemoved) {
  manifest::Pack pack{.ID = "hd", .Name = "HD textures"};
  // Two kinds of file in one pack, because they are treated differently when the pack is switched
  // off.
  pack.Files.push_back(service.entryFor("Mods/HD/Textures/t.dds", "texture"));
  pack.Files.push_back(service.entryFor("Mods/HD/reshade.ini", "ini"));
  service.m.Optional.push_back(pack);
  service.publish();
  enabledPacks = {"hd"};
  ASSERT_TRUE(a.Update(background(), nullptr));
  EXPECT_EQ(game.read("Mods/HD/Textures/t.dds"), "texture");

  enabledPacks.clear();
  Reports reports;
  ASSERT_TRUE(a.Update(background(), reports.callback()));
  // Only the texture counts as removed, and its emptied folder goes with it. The .ini file stays
  // on the disk. Since nothing had to be downloaded, the run still ends with "Up to date."
  EXPECT_TRUE(reports.saw("Removed 1 optional file(s)"));
  EXPECT_FALSE(game.exists("Mods/HD/Textures"));
  EXPECT_TRUE(game.exists("Mods/HD/reshade.ini"));
  EXPECT_EQ(reports.messages().back(), "Up to date.");
}

TEST_F(UpdateRun, CleanDeletesStrayFilesInSubfoldersOnly) {
  // This pack is not enabled, but its file is known to the manifest, so Clean must not take it for
  // a stray.
  manifest::Pack pack{.ID = "off"};
  pack.Files.push_back(service.entryFor("Mods/off.bin", "off"));
  service.m.Optional.push_back(pack);
  service.publish();
  ASSERT_TRUE(a.Update(background(), nullptr));
  // Names are compared with their letter case: data/A.bin is a stray although data/a.bin is
  // listed, and Data is another folder than data.
  for (const char* p : {"Data/old.pak", "data/A.bin", "Data/Old/Sub/x.bin"}) game.write(p, "stray");
  // Files to be kept: one at the top of the folder, screenshots under differently written folder
  // names, a download folder, a log and the file of the pack that is off.
  for (const char* p : {"old.dll", "Screenshots/shot1.png", "SCREENSHOT/x.bmp", ".dl-1234/part0", "Logs/game-debug.log",
                        "Mods/off.bin"}) {
    game.write(p, "keep");
  }
  // An empty folder, which Clean removes even though its name is that of a protected one.
  std::filesystem::create_directories(game.file("screenshots"));
  auto result = Clean(a, background());
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(result->removed, 3);
  // Three strays of five bytes each. The folders that disappear with them are not counted.
  EXPECT_EQ(result->freed, 15);
  for (const char* gone : {"Data", "data/A.bin", "screenshots"}) EXPECT_FALSE(game.exists(gone)) << gone;
  for (const char* kept : {"old.dll", "Screenshots/shot1.png", "SCREENSHOT/x.bmp", ".dl-1234/part0",
                           "Logs/game-debug.log", "Mods/off.bin", "reslauncher/filecache.txt", "data/a.bin"}) {
    EXPECT_TRUE(game.exists(kept)) << kept;
  }
}

TEST_F(UpdateRun, CleanAlsoRemovesTheEnginesLeftoversAtTheTop) {
  ASSERT_TRUE(a.Update(background(), nullptr));
  std::string partial = ".patch-" + sha256Hex("the client") + ".partial";
  // At the top of the folder only names in the engine's own form are removed; old.dll and
  // notes.partial do not fit it and stay.
  for (const std::string& p : {partial, std::string(".patch-1234.tmp"), std::string(".unpack-77.tmp")}) {
    game.write(p, "xy");
  }
  game.write("old.dll", "the player's");
  game.write("notes.partial", "the player's");

  // With true as the last argument Clean only lists what it would delete. The call after it still
  // finds all three files, which shows that nothing was touched.
  auto listed = Clean(a, background(), true);

  ASSERT_TRUE(listed) << listed.error().text();
  using Listed = std::vector<std::pair<std::string, int64_t>>;
  EXPECT_EQ(listed->files, (Listed{{".patch-1234.tmp", 2}, {partial, 2}, {".unpack-77.tmp", 2}}));
  auto cleaned = Clean(a, background());
  ASSERT_TRUE(cleaned) << cleaned.error().text();
  EXPECT_EQ(cleaned->removed, 3);
  EXPECT_FALSE(game.exists(partial));
  EXPECT_TRUE(game.exists("old.dll"));
  EXPECT_TRUE(game.exists("notes.partial"));
}

TEST_F(UpdateRun, CleanWithoutAManifestDeletesNothing) {
  // Without the list of game files, every file would look like a stray. Clean therefore gives up
  // before deleting and passes the fetch error on.
  service.server.serveStatus("/manifest.json", 404);
  game.write("reslauncher/settings.ini", "[SETTINGS]\nCVERSION=1\n");
  game.write("Data/old.pak", "stray");
  auto result = Clean(a, background());
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error(), ErrorText("http 404"));
  EXPECT_TRUE(game.exists("Data/old.pak"));
}

}  // namespace
}  // namespace quelta::app
