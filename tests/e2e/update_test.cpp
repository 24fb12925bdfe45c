// lumo-cli installs, updates and verifies the demo game served by the devserver.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "core/files.hpp"
#include "e2e.hpp"
#include "manifest/cache.hpp"
#include "support/tmpfs_mount.hpp"
#include "support/subprocess.hpp"

namespace quelta::e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAreArray;

using UpdateTest = ServedGame;

std::vector<std::string> paths(const std::vector<manifest::Entry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.Path);
  return out;
}

// Keeps duplicates, so comparing the result with a list of paths also shows that no file was
// reported twice.
std::vector<std::string> files(const std::vector<Report>& reports) {
  std::vector<std::string> out;
  for (const auto& r : reports) out.push_back(r.file);
  return out;
}

TEST_F(UpdateTest, FirstInstallComesFromTheArchivePartsAndTheNextVersionFromDeltas) {
  manifest::Manifest v1 = publish(1);
  ASSERT_TRUE(v1.Archive.has_value());
  // The per-part request checks below rest on a real split, so the demo game must stay large
  // enough to be cut into four parts.
  ASSERT_THAT(v1.Archive->Parts, SizeIs(4));

  auto first = player->cli({"update", "--json"});
  ASSERT_EQ(first.exitCode, 0) << first.err;
  EXPECT_EQ(first.err, "");
  auto reports = parseReports(first.out);
  ASSERT_TRUE(reports.has_value()) << reports.error().text();
  // A first install verifies after installing. The update further down verifies first, to find out
  // what it has to fetch.
  EXPECT_THAT(phases(*reports), ElementsAre("Checking for updates...", "Downloading", "Installing",
                                            "Verifying game files", "Update complete."));
  // Everything came from the archive, and the folder is recorded as this version's install.
  EXPECT_THAT(files::readFile(player->gameDir() + "/reslauncher/settings.ini").value_or(""),
              ::testing::HasSubstr("CVERSION=1"));
  // One request per part and none for a single file shows that the archive alone supplied the
  // install, with no part fetched twice.
  for (const auto& part : v1.Archive->Parts)
    EXPECT_EQ(server->requests(pathOf(part.URL)), 1) << part.URL;
  for (const auto& e : v1.Files) EXPECT_EQ(server->requests(pathOf(e.URL)), 0) << e.Path;
  EXPECT_THAT(folderProblems(player->gameDir(), v1), IsEmpty());

  manifest::Manifest v2 = publish(2);
  // The difference between the two manifests is the yardstick for the rest of the test: the count
  // in the download message, the files reported and the requests made.
  std::vector<manifest::Entry> changed = changedEntries(v1, v2);
  ASSERT_THAT(changed, Not(IsEmpty()));
  auto second = player->cli({"update", "--json"});
  ASSERT_EQ(second.exitCode, 0) << second.err;
  reports = parseReports(second.out);
  ASSERT_TRUE(reports.has_value()) << reports.error().text();
  std::string downloading = fmt::format("Downloading {} update(s)...", changed.size());
  EXPECT_THAT(phases(*reports), ElementsAre("Checking for updates...", "Verifying game files",
                                            downloading, "Updating", "Update complete."));
  // Compared without regard to order, so the test does not depend on which file is finished first.
  EXPECT_THAT(files(withMessage(*reports, "Updating")), UnorderedElementsAreArray(paths(changed)));
  // Only the last report says the run is done.
  EXPECT_TRUE(reports->back().done);
  // Counting as well as checking the last report rules out an earlier report that already claims
  // to be done.
  EXPECT_EQ(std::count_if(reports->begin(), reports->end(), [](const Report& r) { return r.done; }),
            1);

  // A file with a delta from its version 1 is rebuilt from it and never downloaded whole.
  int rebuilt = 0;
  for (const auto& e : changed) {
    const manifest::Entry* old = findEntry(v1, e.Path);
    for (const auto& d : e.Deltas) {
      // A delta is usable only if it starts from the digest the player has. A file new in version
      // 2 has no old entry, and a delta from some other base is passed over; neither is counted.
      if (!old || d.From != old->SHA256) continue;
      ++rebuilt;
      EXPECT_EQ(server->requests(pathOf(d.URL)), 1) << e.Path;
      // The count covers the whole test, so the file was not fetched whole during the first
      // install either.
      EXPECT_EQ(server->requests(pathOf(e.URL)), 0) << e.Path;
    }
  }
  // Guards against an empty proof: with no matching delta the checks in the loop would never run.
  EXPECT_GT(rebuilt, 0);
  EXPECT_THAT(folderProblems(player->gameDir(), v2), IsEmpty());
  EXPECT_THAT(files::readFile(player->gameDir() + "/reslauncher/settings.ini").value_or(""),
              ::testing::HasSubstr("CVERSION=2"));
}

TEST_F(UpdateTest, VerifyRepairsAFileThatUpdateTrustsTheCacheFor) {
  manifest::Manifest v1 = publish(1);
  ASSERT_EQ(player->cli({"update"}).exitCode, 0);
  const manifest::Entry* damaged = findEntry(v1, "data/world.pak");
  const manifest::Entry* deleted = findEntry(v1, "readme.txt");
  ASSERT_TRUE(damaged && deleted);

  // Same size and modification time: only reading the file shows the damage.
  std::string path = player->gameDir() + "/" + damaged->Path;
  // Taken before the damage, to supply both the middle of the file and the times to put back.
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  {
    // Opening for both reading and writing keeps the content, where writing alone would truncate
    // it. The block closes the stream before the times are restored; a later flush would set a new
    // modification time and give the damage away.
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    // Eight bytes are overwritten in the middle, so the size does not change.
    f.seekp(before.st_size / 2);
    f.write("damaged!", 8);
  }
  // utimensat expects the access time first and the modification time second.
  timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  // The missing file gives update something to repair. That it repairs this file alone shows that
  // it ran properly and still passed over the damaged one.
  std::filesystem::remove(player->gameDir() + "/" + deleted->Path);

  auto update = player->cli({"update", "--json"});
  ASSERT_EQ(update.exitCode, 0) << update.err;
  auto reports = parseReports(update.out);
  ASSERT_TRUE(reports.has_value()) << reports.error().text();
  EXPECT_THAT(files(withMessage(*reports, "Updating")), ElementsAre(deleted->Path));
  // Exactly one problem is left, the wrong digest, so update has neither noticed nor worsened the
  // damage.
  EXPECT_THAT(folderProblems(player->gameDir(), v1),
              ElementsAre(::testing::StartsWith(damaged->Path + ": digest")));

  auto verify = player->cli({"verify", "--json"});
  ASSERT_EQ(verify.exitCode, 0) << verify.err;
  reports = parseReports(verify.out);
  ASSERT_TRUE(reports.has_value()) << reports.error().text();
  // Verify reads the contents and so finds the one file that update passed over; hence the count
  // of 1 in the message.
  EXPECT_THAT(phases(*reports),
              ElementsAre("Checking for updates...", "Verifying game files",
                          "Downloading 1 update(s)...", "Updating", "Update complete."));
  EXPECT_THAT(files(withMessage(*reports, "Updating")), ElementsAre(damaged->Path));
  EXPECT_EQ(resultOf(verify.out)["repaired"], json::Value::array({damaged->Path})) << verify.out;
  EXPECT_THAT(folderProblems(player->gameDir(), v1), IsEmpty());

  // Verify rewrote the cache from what it read: every file but the player's own is vouched
  // for again.
  manifest::Cache cache = manifest::LoadCache(player->gameDir());
  for (const auto& e : v1.Files) {
    // Seed files are the player's to change, so the cache is not expected to vouch for them.
    if (manifest::seedFiles.contains(e.Path)) continue;
    auto info = files::stat(files::joinManifestPath(player->gameDir(), e.Path));
    ASSERT_TRUE(info.has_value()) << e.Path;
    // The entry must match the file as it is on disk now, which is why its state is read afresh
    // after the repair.
    EXPECT_TRUE(cache.valid(*info, e)) << e.Path;
  }
}

TEST_F(UpdateTest, DryRunShowsThePlanAndChangesNothing) {
  manifest::Manifest v1 = publish(1);
  auto first = player->cli({"update", "--dry-run", "--json"});
  ASSERT_EQ(first.exitCode, 0) << first.err;
  json::Value plan = resultOf(first.out);
  EXPECT_EQ(plan["result"], "ok") << first.out;
  EXPECT_EQ(plan["dryRun"], true);
  EXPECT_FALSE(plan["archive"].is_null()) << "a first install starts from the archive";
  // Not even the launcher's own folder may appear, since it would make the game look partly
  // installed.
  EXPECT_FALSE(std::filesystem::exists(player->gameDir() + "/reslauncher"));
  for (const auto& part : v1.Archive->Parts) EXPECT_EQ(server->requests(pathOf(part.URL)), 0);

  // The real install between the dry runs also shows that a well-formed rate is accepted, as the
  // counterpart to "fast" at the end.
  ASSERT_EQ(player->cli({"update", "--limit-rate", "50M"}).exitCode, 0);
  manifest::Manifest v2 = publish(2);
  std::vector<manifest::Entry> changed = changedEntries(v1, v2);
  // Kept so that the comparison at the end can show that planning version 2 did not record it as
  // installed.
  std::string settingsBefore = files::readFile(player->gameDir() + "/reslauncher/settings.ini").value_or("");

  auto shown = player->cli({"update", "--dry-run"});
  ASSERT_EQ(shown.exitCode, 0) << shown.err;
  EXPECT_THAT(shown.out, ::testing::HasSubstr(fmt::format("{} file(s)", changed.size())));
  EXPECT_THAT(shown.out, ::testing::ContainsRegex("  delta  "));
  auto json = player->cli({"update", "--dry-run", "--json"});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  plan = resultOf(json.out);
  // With version 1 in place the plan must build on the installed files and not start again from
  // the archive.
  EXPECT_TRUE(plan["archive"].is_null());
  EXPECT_EQ(plan["files"].size(), changed.size()) << json.out;
  EXPECT_GT(plan["deltas"].get<int64_t>(), 0) << json.out;

  // Nothing was fetched but the manifest, and the folder is still version 1's.
  for (const auto& e : changed) {
    // Zero over the whole test: neither the install of version 1 nor the dry runs of version 2
    // asked for these files.
    EXPECT_EQ(server->requests(pathOf(e.URL)), 0) << e.Path;
    for (const auto& d : e.Deltas) EXPECT_EQ(server->requests(pathOf(d.URL)), 0) << e.Path;
  }
  EXPECT_THAT(folderProblems(player->gameDir(), v1), IsEmpty());
  EXPECT_EQ(files::readFile(player->gameDir() + "/reslauncher/settings.ini").value_or(""), settingsBefore);

  auto refused = player->cli({"update", "--limit-rate", "fast"});
  // A malformed option exits with 2, apart from the 1 that a failed run gives in the other tests.
  EXPECT_EQ(refused.exitCode, 2);
  EXPECT_THAT(refused.err, ::testing::HasSubstr("--limit-rate"));
}

TEST_F(UpdateTest, DryRunsCreateNothingAndVerifyWithoutAnInstallSaysSoAndDownloadsNothing) {
  manifest::Manifest v1 = publish(1);
  const std::string game = player->gameDir();
  // Planning a first install must succeed although the game folder does not exist yet.
  auto planned = player->cli({"update", "--dry-run", "--json"});
  EXPECT_EQ(planned.exitCode, 0) << planned.err;
  EXPECT_EQ(resultOf(planned.out)["result"], "ok");
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"update", "--dry-run"}, {"clean", "--dry-run"}, {"uninstall", "--dry-run"}}) {
    // The exit code is left unchecked on purpose of scope: this loop asks only whether the command
    // created the folder.
    player->cli(command);
    EXPECT_FALSE(std::filesystem::exists(game)) << command[0] << " --dry-run made the game folder";
  }

  // The order matters: the round without a folder has to come before the one that creates it.
  for (bool folderThere : {false, true}) {
    SCOPED_TRACE(folderThere ? "an empty game folder" : "no game folder");
    if (folderThere) std::filesystem::create_directories(game);
    auto ran = player->cli({"verify", "--json"});
    EXPECT_EQ(ran.exitCode, 1);
    json::Value result = resultOf(ran.out);
    EXPECT_EQ(result["error"]["message"], "not installed: run update") << ran.out;
    EXPECT_EQ(result["error"]["kind"], "not-installed") << ran.out;
    // The same sentence goes to the error output and to the JSON result, so people and scripts get
    // the same reason.
    EXPECT_EQ(testing::splitLines(ran.err).front(), "not installed: run update");
    // The folder's existence must be the same after the run as before it: verify neither creates a
    // missing folder nor removes an empty one.
    EXPECT_EQ(std::filesystem::exists(game), folderThere);
    EXPECT_THAT(filesBelow(game), IsEmpty());
  }
  for (const auto& part : v1.Archive->Parts) EXPECT_EQ(server->requests(pathOf(part.URL)), 0) << part.URL;
  for (const auto& e : v1.Files) EXPECT_EQ(server->requests(pathOf(e.URL)), 0) << e.Path;
}

TEST_F(UpdateTest, AFolderTooSmallIsRefusedBeforeAnyDownloadAndWithoutTheTestFailsAsDiskFull) {
  manifest::Manifest v1 = publish(1);
  int64_t total = 0;
  for (const auto& e : v1.Files) total += e.Size;
  // 256 << 10 is 262144 bytes, twice the 128 KiB of the mount below, so the game cannot fit
  // whatever the file system itself takes up.
  ASSERT_GT(total, 256 << 10) << "the demo game must outgrow the tmpfs";
  // A mount needs an existing directory to be mounted on.
  std::filesystem::create_directories(player->gameDir());
  testing::TmpfsMount small(player->gameDir(), "128k");
  // Mounting needs rights that a test machine may not give, so the test is skipped there and not
  // failed.
  if (!small.ok()) GTEST_SKIP() << "cannot mount a tmpfs here";

  auto refused = player->cli({"update", "--json"});
  EXPECT_EQ(refused.exitCode, 1);
  json::Value result = resultOf(refused.out);
  EXPECT_EQ(result["error"]["kind"], "disk-full") << refused.out;
  EXPECT_THAT(refused.err, ::testing::HasSubstr("not enough free space in " + player->gameDir() + ": "));
  // No request for content at all shows that the space was checked before the download and not
  // discovered during it.
  for (const auto& e : v1.Files) EXPECT_EQ(server->requests(pathOf(e.URL)), 0) << e.Path;
  for (const auto& part : v1.Archive->Parts) EXPECT_EQ(server->requests(pathOf(part.URL)), 0) << part.URL;
  // Nothing but the lock that the run took.
  std::vector<std::string> written;
  // Directories are left out, so empty ones do not matter here; only files count.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(player->gameDir()))
    if (!entry.is_directory()) written.push_back(entry.path().lexically_relative(player->gameDir()).string());
  EXPECT_THAT(written, ElementsAre("reslauncher/.lock"));

  // With the check switched off the run goes on until the mount is really full. The error must
  // still be of the kind disk-full and not some general write failure.
  auto tried = player->cli({"update", "--json", "--ignore-free-space"});
  EXPECT_EQ(tried.exitCode, 1);
  result = resultOf(tried.out);
  EXPECT_EQ(result["result"], "error") << tried.out;
  EXPECT_EQ(result["error"]["kind"], "disk-full") << tried.out << tried.err;
}

// The manifest address answering {} or naming another document of the service (any JSON
// object without the manifest's fields) must never make the game's files look unused.
TEST_F(UpdateTest, ADocumentThatIsNoManifestFailsTheUpdateAndCleanDeletesNothing) {
  manifest::Manifest v1 = publish(1);
  ASSERT_EQ(player->cli({"update"}).exitCode, 0);
  const std::string manifestCopies = player->environment().at("XDG_CACHE_HOME") + "/LumoQuelta";
  // The snapshots hold contents as well as paths, so a file rewritten in place would show up too.
  const auto copiesBefore = filesBelow(manifestCopies);
  ASSERT_EQ(copiesBefore.size(), 1u) << "the local copy of the manifest";
  const auto gameBefore = filesBelow(player->gameDir());

  // The defaults describe the first case, an answer of {}. The other cases replace the kind, the
  // message and the hint, since they fail at the signature and not at the version.
  struct Case {
    std::string name;
    std::string manifestURL;  // empty: the manifest's own address answers {}
    std::string kind = "bad-manifest";
    std::string message = "fetch manifest: manifest: no version";
    std::string hint = "hint: check that QUELTA_MANIFEST_URL or --manifest-url names the game's current manifest";
  };
  // Beside the other documents no signed release lies, so they are refused before they are read.
  const std::string unsignedTree = "fetch manifest: signature check failed: the server has no timestamp.json "
                                "(timestamp.json: HTTP 404 Not Found)";
  const std::string unsignedHint = "hint: the server's files are not signed by the game's publisher; nothing was changed";
  const Case cases[] = {
      {"an empty object", ""},
      {"the server status", server->url() + std::string(devserver::StatusPath), "bad-signature", unsignedTree, unsignedHint},
      // The news lies beside the manifest, whose release lists another document.
      {"the news", server->url() + std::string(devserver::NewsPath), "bad-signature",
       "fetch manifest: signature check failed: manifest.json (sha256 ", unsignedHint},
      {"the client configuration", server->url() + std::string(devserver::ClientConfigPath), "bad-signature",
       unsignedTree, unsignedHint}};
  // Only the manifest's own address is replaced. The other cases reach their documents through
  // --manifest-url, so the answer can stay in place for all of them.
  server->setAnswer(std::string(devserver::ManifestPath), 200, "{}");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> flags;
    if (!c.manifestURL.empty()) flags = {"--manifest-url", c.manifestURL};
    // The argument list comes in as a copy, so the case's flags can be appended without changing
    // the command in the table.
    auto with = [&](std::vector<std::string> args) {
      args.insert(args.end(), flags.begin(), flags.end());
      return player->cli(args);
    };
    // clean runs with --yes, so no question stands between a wrongly accepted document and the
    // deletion of the game's files.
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"update", "--json"}, {"verify", "--json"}, {"clean", "--yes", "--json"}}) {
      SCOPED_TRACE(command[0]);
      auto ran = with(command);
      EXPECT_EQ(ran.exitCode, 1) << ran.out;
      json::Value result = resultOf(ran.out);
      EXPECT_EQ(result["error"]["kind"], c.kind) << ran.out;
      EXPECT_THAT(result["error"]["message"].get<std::string>(), StartsWith(c.message)) << ran.out;
      // Exactly two lines: the message, then the hint. A further line on the error output fails
      // the test.
      EXPECT_THAT(testing::splitLines(ran.err), ElementsAre(StartsWith(c.message), c.hint));
    }
    // Checked after each case and not once at the end, so the trace names the document that
    // changed something.
    EXPECT_EQ(filesBelow(manifestCopies), copiesBefore) << "nothing stored as the local copy";
    EXPECT_EQ(filesBelow(player->gameDir()), gameBefore);
  }
  // The control: with the real manifest back, the same installation updates normally, so the
  // refusals above came from the documents.
  server->clearAnswers();
  auto ran = player->cli({"update"});
  EXPECT_EQ(ran.exitCode, 0) << ran.err;
  EXPECT_THAT(folderProblems(player->gameDir(), v1), IsEmpty());
}

TEST_F(UpdateTest, AManifestOlderThanTheInstalledVersionIsReportedAndNotApplied) {
  publish(1);
  ASSERT_EQ(player->cli({"update"}).exitCode, 0);
  manifest::Manifest v2 = publish(2);
  ASSERT_EQ(player->cli({"update"}).exitCode, 0);
  // Gives clean something to delete. Without it, an unchanged folder would say nothing about
  // clean.
  writeFile(player->gameDir() + "/data/added-by-the-player/stray.dat", "stray");
  // Publishing version 1 again after version 2 was installed makes the server offer the older
  // manifest.
  publish(1);
  const auto before = filesBelow(player->gameDir());
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"update", "--json"}, {"clean", "--yes", "--json"}}) {
    SCOPED_TRACE(command[0]);
    auto ran = player->cli(command);
    EXPECT_EQ(ran.exitCode, 1) << ran.out;
    json::Value result = resultOf(ran.out);
    EXPECT_EQ(result["error"]["kind"], "bad-manifest") << ran.out;
    // Names both versions, the offered 1 and the installed 2, so the player can see which way
    // round they are.
    EXPECT_EQ(result["error"]["message"], "fetch manifest: manifest: version 1 is older than the installed version 2");
  }
  // The snapshot was taken with the stray file in place, so that file must have survived as well.
  EXPECT_EQ(filesBelow(player->gameDir()), before);
  EXPECT_THAT(folderProblems(player->gameDir(), v2), IsEmpty());
}

}  // namespace
}  // namespace quelta::e2e
