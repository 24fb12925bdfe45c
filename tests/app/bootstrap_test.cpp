/*
 * Runs the update of a game folder without a client against a loopback server and checks that the
 * game comes from one archive, in parts or as a single stream, or file by file when that fails.
 * The fixture lists the same files in the manifest and packs them into the archive. A test offers
 * that archive in some shape, updates, then judges the folder, the reports, the notes and the
 * requests. Offering publishes the manifest, so it comes before the update, and a later change to
 * the manifest needs another publish. Requests under /files/ reveal the file-by-file path.
 */
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/app_test_peer.hpp"
#include "game_service.hpp"
#include "support/matchers.hpp"

namespace quelta::app {
namespace {

using namespace std::chrono_literals;
using testing::AppFixture;
using testing::makeArchive;
using testing::Reports;
using ::testing::ElementsAre;
namespace fs = std::filesystem;

// The manifest and the archive are both built from this list, so a file is right whichever way it
// arrived. The long run of one letter compresses to very little, which keeps the archive far
// smaller than the files in it.
const std::vector<std::pair<std::string, std::string>> gameFiles = {
    {"Client.exe", "the client"},
    {"data/a.bin", std::string(300000, 'a')},
    {"data/sub/b.bin", "bee"},
};

struct Bootstrap : AppFixture {
  // Compressed bytes of gameFiles. offerParts() cuts this member, so a test that wants other
  // contents in parts assigns it first.
  std::string archive;
  void SetUp() override {
    AppFixture::SetUp();
    // Nothing is published here: the manifest has its version and files, but the server offers it
    // only once an offer helper has run.
    service.m.Version = 4;
    for (const auto& [path, content] : gameFiles) service.add(path, content);
    archive = makeArchive(gameFiles);
  }

  // The archive cut into n parts, each served with its digest.
  void offerParts(size_t n) {
    manifest::Archive arch{.Size = static_cast<int64_t>(archive.size())};
    // Adding one after the division keeps the count at n or below: 10 bytes in 3 parts give a step
    // of 4 and pieces of 4, 4 and 2 bytes. Without it the step would be 3 and a fourth part of one
    // byte would follow. Tests that plant part files repeat this formula and must change with it.
    size_t step = archive.size() / n + 1;
    for (size_t i = 0, off = 0; off < archive.size(); ++i, off += step) {
      std::string piece = archive.substr(off, step);
      std::string path = "/parts/" + std::to_string(i);
      service.server.serveBytes(path, piece);
      arch.Parts.push_back({service.server.url(path), sha256Hex(piece), static_cast<int64_t>(piece.size())});
    }
    // This archive has neither a URL nor a digest of its own, just the digests of its parts. Tests
    // that need one of them set it afterwards and publish again.
    service.m.Archive = arch;
    service.publish();
  }
  // The digest is passed apart from the data so that a test can announce one that does not match.
  // Parts stays empty, which leaves the URL as the one source.
  void offerStream(const std::string& data, const std::string& digest) {
    service.server.serveBytes("/game.tar.zst", data);
    service.m.Archive = manifest::Archive{
        .URL = service.server.url("/game.tar.zst"), .SHA256 = digest, .Size = static_cast<int64_t>(data.size())};
    service.publish();
  }
  size_t fileRequests() {
    size_t n = 0;
    // Adds one for each request whose path begins with /files/, where GameService serves the
    // single files. The count runs since the last clearRequests(), so loops that check it per
    // round clear first.
    for (const auto& r : service.server.requests()) n += r.path.starts_with("/files/");
    return n;
  }
  // The archive cut into n parts and named by its digest, so that a broken run keeps them.
  void offerKeptParts(size_t n) {
    offerParts(n);
    // offerParts() has published already, so the manifest goes out a second time, now with the
    // digest that gives the parts folder a name a later run can find again.
    service.m.Archive->SHA256 = sha256Hex(archive);
    service.publish();
  }
  // Every file came from the archive, and its download folder is gone.
  void expectInstalledFromTheArchive() {
    for (const auto& [path, content] : gameFiles) EXPECT_EQ(game.read(path), content) << path;
    EXPECT_EQ(fileRequests(), 0u);
    EXPECT_FALSE(downloadFolderLeft());
  }
  bool downloadFolderLeft() {
    // Looks at the top level of the game folder alone and matches the prefix, so the folder of any
    // archive counts, also one planted by the test.
    for (const auto& e : fs::directory_iterator(game.path())) {
      if (e.path().filename().string().starts_with(".dl-")) return true;
    }
    return false;
  }
};

TEST_F(Bootstrap, PartsInstallTheGameSoNoFileIsDownloadedAlone) {
  offerParts(3);
  Reports reports;
  auto result = a.Update(background(), reports.callback());
  ASSERT_TRUE(result) << result.error().text();
  for (const auto& [path, content] : gameFiles) EXPECT_EQ(game.read(path), content) << path;
  EXPECT_EQ(fileRequests(), 0u);
  EXPECT_FALSE(downloadFolderLeft());
  auto phases = reports.phases();
  // phases() folds repeats, so the many download reports count as one entry. The verifying message
  // of this path has no dots at its end; the one the stream tests look for does.
  EXPECT_EQ(phases, (std::vector<std::string>{"Checking for updates...", "Downloading", "Installing",
                                              "Verifying game files", "Update complete."}));
  auto all = reports.all();
  // The report after the opening check already carries the full total, taken from the archive's
  // compressed size and not from the sizes of the files.
  EXPECT_EQ(all[1].TotalBytes, static_cast<int64_t>(archive.size()));
  for (const auto& s : all) {
    if (s.Message == "Installing") {
      // Packing a folder with tar also stores entries for the directories, yet the total is the
      // three game files.
      EXPECT_EQ(s.TotalFiles, 3);
    }
  }
}

TEST_F(Bootstrap, CompletePartsOfAnEarlierRunOfTheSameArchiveAreNotFetchedAgain) {
  offerKeptParts(3);
  std::string kept = partsFolderName(*service.m.Archive);
  // Pins the folder name, because the test plants its files there by hand; under another name they
  // would be ignored and the ranges below would fail for the wrong reason.
  ASSERT_EQ(kept, ".dl-" + sha256Hex(archive));
  size_t step = archive.size() / 3 + 1;
  game.write(kept + "/part-00000", archive.substr(0, step));
  // Part 0 is planted whole, part 1 half and part 2 not at all. With an archive of 250 bytes the
  // step is 84 and the cut 42, so part 1 must be asked for with "bytes=42-".
  size_t cut = step / 2;
  game.write(kept + "/part-00001", archive.substr(step, cut));  // cut short
  // The folder of a different archive must not be taken for this one, and
  // expectInstalledFromTheArchive() also requires that it is gone after the run.
  game.write(".dl-" + sha256Hex("another archive") + "/part-00000", "x");

  auto result = a.Update(background(), nullptr);

  ASSERT_TRUE(result) << result.error().text();
  expectInstalledFromTheArchive();
  EXPECT_EQ(service.server.requestCount("/parts/0"), 0u);
  EXPECT_THAT(service.server.rangesAsked("/parts/1"), ElementsAre(fmt::format("bytes={}-", cut)));
  EXPECT_THAT(service.server.rangesAsked("/parts/2"), ElementsAre(""));
}

TEST_F(Bootstrap, PartFileOfAnEarlierRunIsContinuedOrStartedOverWhenItCannotBe) {
  offerKeptParts(3);
  std::string kept = partsFolderName(*service.m.Archive) + "/part-00001";
  size_t step = archive.size() / 3 + 1;
  // Bytes of part 1 exactly as offerParts(3) cut them: the second stretch of one step.
  const std::string piece = archive.substr(step, step);
  const size_t cut = piece.size() / 2;
  const std::string asked = fmt::format("bytes={}-", cut);
  // How the server treats a Range header: it serves the rest, claims a partial answer that starts
  // at byte 0, or sends the whole part as if no range had been asked.
  enum class Answer { Honest, RangeFromZero, IgnoresRange };
  struct Case {
    std::string name;
    std::string kept;
    Answer answer;
    // Range headers expected for part 1, in order; an empty one is a request for the whole part.
    // Two entries mean that the kept bytes were tried first and then given up.
    std::vector<std::string> wantRanges;
  } cases[] = {
      {"cut short: only the rest is asked for", piece.substr(0, cut), Answer::Honest, {asked}},
      {"wrong bytes: found wrong once whole, then asked for whole", std::string(cut, 'w'), Answer::Honest,
       {asked, ""}},
      {"longer than the part: asked for whole", piece + "xyz", Answer::Honest, {""}},
      {"the rest answered from byte 0: asked for whole", piece.substr(0, cut), Answer::RangeFromZero, {asked, ""}},
      {"Range ignored: the whole answer replaces what was kept", piece.substr(0, cut), Answer::IgnoresRange, {asked}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The archive is used when Client.exe is absent, so the files installed by the round before
    // have to go, or this round would not touch the parts at all.
    for (const auto& [path, content] : gameFiles) fs::remove(game.file(path));
    game.write(kept, c.kept);
    using quelta::testing::ServerRequest, quelta::testing::ServerResponse;
    // Replaces the handler of the round before. It refers to the loop's case by reference, which
    // holds because the update ends within the same round.
    service.server.route("/parts/1", [&](const ServerRequest& req, ServerResponse& r) {
      r.body = piece;
      r.honourRanges = c.answer == Answer::Honest;
      if (c.answer == Answer::RangeFromZero && req.hasHeader("Range")) {
        r.status = 206;
        // For a piece of 84 bytes this says "bytes 0-83/84" although "bytes=42-" was asked.
        // Appending such a body to the kept 42 bytes would give a broken part, so the start of the
        // range has to be compared with what was asked.
        r.setHeader("Content-Range", fmt::format("bytes 0-{}/{}", piece.size() - 1, piece.size()));
      }
    });
    // Both the ranges and the count of /files/ requests below must stem from this round alone.
    service.server.clearRequests();

    auto result = a.Update(background(), nullptr);

    ASSERT_TRUE(result) << result.error().text();
    expectInstalledFromTheArchive();
    EXPECT_EQ(service.server.rangesAsked("/parts/1"), c.wantRanges);
  }
}

// Covers both ways in which a part file can share its bytes with a file elsewhere. Opening it for
// append or truncation would change the outside file, so the run has to put a fresh file in its
// place. The linked bytes do not count as a kept beginning either: the part is asked for whole.
TEST_F(Bootstrap, PartFileThatIsALinkIsReplacedWithoutWritingThroughIt) {
  offerKeptParts(3);
  quelta::testing::TempDir elsewhere;
  std::string outside = elsewhere.write("outside.bin", "not the launcher's");
  std::string kept = game.file(partsFolderName(*service.m.Archive) + "/part-00001");
  for (bool hard : {false, true}) {
    SCOPED_TRACE(hard ? "a second name of a file outside" : "a symbolic link");
    for (const auto& [path, content] : gameFiles) fs::remove(game.file(path));
    // The parts folder goes away at the end of a successful run, so the second round has to make
    // it again before it can place its link.
    fs::create_directories(fs::path(kept).parent_path());
    hard ? fs::create_hard_link(outside, kept) : fs::create_symlink(outside, kept);

    ASSERT_TRUE(a.Update(background(), nullptr));

    expectInstalledFromTheArchive();
    EXPECT_EQ(elsewhere.read("outside.bin"), "not the launcher's");
    EXPECT_THAT(service.server.rangesAsked("/parts/1"), ElementsAre(""));
    service.server.clearRequests();
  }
}

TEST_F(Bootstrap, CancelledPartsDownloadKeepsItsFolderForTheNextRun) {
  offerKeptParts(3);
  auto [ctx, cancel] = withCancel(background());
  service.server.route("/parts/2", [cancel](const quelta::testing::ServerRequest&, quelta::testing::ServerResponse& resp) {
    // Cancelling before the answer is sent means the context has ended by the time the client sees
    // the 503, so the run ends as cancelled and not as a failed archive. Only then must the folder
    // stay; BadPartStopsAllPartsAndTheRunInstallsFileByFile expects it removed.
    cancel();
    resp.status = 503;
  });

  EXPECT_FALSE(a.Update(ctx, nullptr));

  EXPECT_TRUE(game.exists(partsFolderName(*service.m.Archive)));
}

// Lines of /proc/self/maps: every thread stack is a mapping, also the stack of a task that
// has ended but was never joined.
size_t mappings() {
  std::ifstream maps("/proc/self/maps");
  // The stream buffer iterator hands over raw characters. A formatted read would skip white space
  // and with it the line ends counted here.
  return static_cast<size_t>(std::count(std::istreambuf_iterator<char>(maps), {}, '\n'));
}

// Samples the process's mappings while the last of 400 parts is being served, when nearly all
// other downloads have ended. Stacks of ended but unjoined tasks would still be mapped then and
// show up as growth of several hundred.
TEST_F(Bootstrap, ManyPartsKeepOnlyTheRunningDownloadsAlive) {
  constexpr size_t parts = 400;
  manifest::Archive arch{.Size = static_cast<int64_t>(archive.size())};
  std::atomic<size_t> mappingsAtLastPart = 0;
  for (size_t i = 0; i < parts; ++i) {
    // Both ends come from the same integer formula, so neighbours meet without gap or overlap and
    // the last part ends at the archive's end. With 1000 bytes, part 0 is bytes 0 to 1 and part 1
    // is bytes 2 to 4.
    size_t from = i * archive.size() / parts;
    std::string piece = archive.substr(from, (i + 1) * archive.size() / parts - from);
    std::string path = "/parts/" + std::to_string(i);
    if (i + 1 < parts) {
      service.server.serveBytes(path, piece);
    } else {
      // piece is copied because it dies with this turn of the loop, while the handler runs during
      // the update. The sample goes into an atomic since the handler writes it from the server's
      // side.
      service.server.route(path, [&, piece](const quelta::testing::ServerRequest&, quelta::testing::ServerResponse& r) {
        mappingsAtLastPart = mappings();
        r.body = piece;
      });
    }
    arch.Parts.push_back({service.server.url(path), sha256Hex(piece), static_cast<int64_t>(piece.size())});
  }
  service.m.Archive = arch;
  service.publish();
  size_t before = mappings();
  ASSERT_TRUE(a.Update(background(), nullptr));
  for (const auto& [path, content] : gameFiles) EXPECT_EQ(game.read(path), content) << path;
  EXPECT_EQ(fileRequests(), 0u);
  // Proves that the handler ran; an untouched zero would make the growth negative and pass the
  // limit below.
  ASSERT_GT(mappingsAtLastPart, 0u);
  // Signed, so that fewer mappings than before give a negative number instead of wrapping round to
  // a huge one.
  auto grown = static_cast<long>(mappingsAtLastPart.load()) - static_cast<long>(before);
  EXPECT_LT(grown, 100) << "the tasks of parts already downloaded were left standing";
}

TEST_F(Bootstrap, PartsWinOverTheSingleURL) {
  offerParts(2);
  // Nothing is served at this address, so a run that tried it first would leave a request behind.
  service.m.Archive->URL = service.server.url("/never");
  service.publish();
  ASSERT_TRUE(a.Update(background(), nullptr));
  EXPECT_EQ(service.server.requestCount("/never"), 0u);
}

// Any Client.exe, even an outdated one, marks the game as installed. The archive is then left
// alone and the old client is replaced through the ordinary comparison.
TEST_F(Bootstrap, PresentClientSkipsTheArchive) {
  offerParts(2);
  game.write("Client.exe", "old client");
  ASSERT_TRUE(a.Update(background(), nullptr));
  EXPECT_EQ(service.server.requestCount("/parts/0"), 0u);
  EXPECT_EQ(game.read("Client.exe"), "the client");
}

TEST_F(Bootstrap, BadPartStopsAllPartsAndTheRunInstallsFileByFile) {
  offerParts(3);
  service.m.Archive->Parts[1].SHA256 = sha256Hex("something else");
  service.publish();
  // A leftover under the launcher's own prefix is swept away with the failed download, while a
  // hidden folder of another name must survive.
  game.write(".dl-stale/part-00000", "left over");
  game.write(".hidden/keep", "mine");
  Reports reports;
  ASSERT_TRUE(a.Update(background(), reports.callback()));
  // A hash mismatch is retried up to three attempts in all before the archive is given up.
  EXPECT_EQ(service.server.requestCount("/parts/1"), 3u);
  auto noted = notesSoFar();
  ASSERT_FALSE(noted.empty());
  EXPECT_EQ(noted.back(), "archive download failed, installing file by file: part " +
                              service.m.Archive->Parts[1].URL + ": hash mismatch");
  EXPECT_TRUE(reports.saw("Preparing game files..."));
  EXPECT_FALSE(reports.saw("Installing"));
  EXPECT_FALSE(downloadFolderLeft());
  EXPECT_TRUE(game.exists(".hidden/keep"));
  // One request for each game file: nothing from the failed archive was installed.
  EXPECT_EQ(fileRequests(), 3u);
  for (const auto& [path, content] : gameFiles) EXPECT_EQ(game.read(path), content) << path;
}

// Parts share one byte counter, so a failed attempt must subtract what it added itself and not
// reset the total. The neighbour brings it to 200000, the bad answer to 350000, taking that back
// to 200000, and the good answer to 400000. A reset to zero would end at 200000, no subtraction at
// 550000.
TEST_F(Bootstrap, FailedAttemptTakesOnlyItsOwnBytesOffTheCounter) {
  std::string good(200000, 'g');
  std::string bad(150000, 'b');
  service.server.serveBytes("/good", good);
  int attempts = 0;
  service.server.route("/flaky", [&](const quelta::testing::ServerRequest&, quelta::testing::ServerResponse& r) {
    r.body = ++attempts < 2 ? bad : good;
  });
  std::atomic<int64_t> counter = 0;
  fs::create_directories(game.file("dl"));
  PartCounter neighbour{counter};
  // These calls return an error that tests false on success.
  ASSERT_FALSE(AppTestPeer(a).downloadPart(background(), service.server.url("/good"), "", 0, neighbour, game.file("dl/n")));
  ASSERT_EQ(counter, 200000);
  ASSERT_FALSE(AppTestPeer(a).downloadPartRetrying(background(), service.server.url("/flaky"), sha256Hex(good), 0, counter,
                                      game.file("dl/p")));
  EXPECT_EQ(counter, 400000) << "the failed attempt's 150000 bytes were taken back";
  EXPECT_EQ(attempts, 2);
  ASSERT_EQ(notesSoFar().size(), 1u);
  EXPECT_EQ(notesSoFar()[0], "part " + service.server.url("/flaky") + " attempt 1/3: part " +
                                 service.server.url("/flaky") + ": hash mismatch");
}

TEST_F(Bootstrap, StreamInstallsWhileDownloading) {
  offerStream(archive, sha256Hex(archive));
  Reports reports;
  ASSERT_TRUE(a.Update(background(), reports.callback()));
  for (const auto& [path, content] : gameFiles) EXPECT_EQ(game.read(path), content) << path;
  EXPECT_EQ(fileRequests(), 0u);
  // The dotted message belongs to a stream whose digest was wrong, as the next test shows; a
  // matching digest makes that comparison unnecessary.
  EXPECT_FALSE(reports.saw("Verifying game files..."));
  auto all = reports.all();
  ASSERT_GE(all.size(), 3u);
  EXPECT_EQ(all[1].Message, "Downloading");
  bool sawEnd = false;
  // Looks for one report that reached the full size, wherever it stands, since progress may be
  // reported at any step.
  for (const auto& s : all) sawEnd |= s.Message == "Downloading" && s.Bytes == static_cast<int64_t>(archive.size());
  EXPECT_TRUE(sawEnd);
}

// The digest of a stream is known only after its last byte, when the files are already written. A
// mismatch therefore leads to a comparison with the manifest, and files that pass it are kept
// without another download.
TEST_F(Bootstrap, StreamWithWrongDigestKeepsItsFilesAndSaysSo) {
  offerStream(archive, sha256Hex("not the archive"));
  Reports reports;
  ASSERT_TRUE(a.Update(background(), reports.callback()));
  EXPECT_TRUE(reports.saw("Verifying game files..."));
  EXPECT_EQ(fileRequests(), 0u) << "the extracted files were right and stay";
}

// The comparison after the bootstrap judges only the manifest's base files; whatever else an
// archive holds would stay for good, so it is never written.
TEST_F(Bootstrap, ExtractionWritesOnlyWhatTheComparisonJudges) {
  // The settings file is in the manifest, yet it must not be overwritten: the player's copy stays
  // and the archive's entry counts among the four skipped ones.
  service.add("QXD9.ini", "shipped defaults");
  std::vector<std::pair<std::string, std::string>> tampered = gameFiles;
  for (const auto& extra : std::vector<std::pair<std::string, std::string>>{{"QXD9.ini", "shipped defaults"},
                                                                            {"version.dll", "planted"},
                                                                            {"screenshots/a.png", "planted"},
                                                                            {"reslauncher/settings.ini", "CVERSION=99"}})
    tampered.push_back(extra);
  const std::string data = makeArchive(tampered);
  for (bool parts : {false, true}) {
    SCOPED_TRACE(parts ? "parts" : "stream");
    fs::remove_all(game.path());
    game.write("QXD9.ini", "the player's");
    game.write("screenshots/a.png", "the player's");
    // offerParts() reads the member and not a parameter, so the altered archive has to be stored
    // there.
    archive = data;
    if (parts) {
      offerParts(2);
    } else {
      offerStream(data, sha256Hex(data));
    }
    ASSERT_TRUE(a.Update(background(), nullptr));
    for (const auto& [path, content] : gameFiles) EXPECT_EQ(game.read(path), content) << path;
    EXPECT_EQ(game.read("QXD9.ini"), "the player's");
    EXPECT_EQ(game.read("screenshots/a.png"), "the player's");
    EXPECT_FALSE(game.exists("version.dll"));
    // The launcher may write settings of its own here, so the check is merely that the archive's
    // version number did not get in.
    EXPECT_THAT(game.read("reslauncher/settings.ini"), ::testing::Not(::testing::HasSubstr("99")));
    EXPECT_EQ(fileRequests(), 0u);
    EXPECT_THAT(notesSoFar(), ::testing::Contains("archive: skipped 4 entries that the manifest does not install"));
  }
}

TEST_F(Bootstrap, DamagedArchivesEndQuietlyAndTheRunInstallsFileByFile) {
  std::string corruptFrame = archive;
  // XOR with a value other than zero is certain to change the byte.
  corruptFrame[corruptFrame.size() / 2] ^= 0x55;
  std::string corruptHeader;
  {
    // Rebuild with a damaged tar header: flip a byte of the first header's checksum.
    quelta::testing::TempDir t;
    t.write("a.tar.zst", archive);
    ASSERT_EQ(std::system(("zstd -q -d -c '" + t.file("a.tar.zst") + "' > '" + t.file("a.tar") + "'").c_str()), 0);
    std::string tar = t.read("a.tar");
    // The checksum of a tar header starts at byte 148 in octal digits, so byte 150 is its third
    // digit. Swapping it for another octal digit keeps the field readable but makes the sum wrong:
    // a '0' turned into '7' adds 7 times 512.
    tar[150] = tar[150] == '0' ? '7' : '0';
    t.write("b.tar", tar);
    ASSERT_EQ(std::system(("zstd -q -c '" + t.file("b.tar") + "' > '" + t.file("b.tar.zst") + "'").c_str()), 0);
    corruptHeader = t.read("b.tar.zst");
  }
  struct Case {
    const char* name;
    std::string data;
  } cases[] = {{"truncated", archive.substr(0, archive.size() / 2)},
               {"corrupt zstd frame", corruptFrame},
               {"corrupt tar header", corruptHeader}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(game.path());
    // The folder is made again empty, without a client, so that each case starts as a first
    // install.
    fs::create_directories(game.path());
    service.server.clearRequests();
    // The digest is that of the damaged bytes, so it matches, and the damage has to be noticed by
    // the unpacking itself.
    offerStream(c.data, sha256Hex(c.data));
    Reports reports;
    auto result = a.Update(background(), reports.callback());
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_TRUE(reports.saw("Preparing game files..."));
    for (const auto& [path, content] : gameFiles) EXPECT_EQ(game.read(path), content) << path;
  }
}

}  // namespace
}  // namespace quelta::app
