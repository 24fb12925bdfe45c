// lumo-cli never loses a file that belongs to the player, never leaves one that the
// manifest does not install, and keeps out of a folder that another run is working on.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "core/files.hpp"
#include "core/text.hpp"
#include "e2e.hpp"

namespace quelta::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::UnorderedElementsAre;
using testing::splitLines;

// Runs lumo-cli on a game folder or a published tree that was changed beforehand, and checks which
// files survive. A test typically publishes a game, updates once, changes files as a player, a
// virus scanner or a copying tool might, and then runs the command in question. folderProblems
// compares the folder with a manifest and gives an empty list when it finds nothing wrong; the
// player's own files are read back one by one. A file that cannot be read gives a marker text that
// no test expects.
std::string readFile(const std::string& path) { return files::readFile(path).value_or("<missing>"); }

class PlayerFilesTest : public ServedGame {
 protected:
  std::string game(const std::string& rel) const { return player->gameDir() + "/" + rel; }

  // A copy of the demo game's version 1 to change before publishing it.
  std::string demoCopy(const std::string& name) {
    std::string copy = work.file(name);
    fs::copy(demoGame().v1, copy, fs::copy_options::recursive);
    return copy;
  }

  std::vector<std::string> phasesOf(const testing::Outcome& ran) {
    auto reports = parseReports(ran.out);
    // A function that returns a value cannot use ASSERT, so unreadable reports are recorded as a
    // failure and give an empty list.
    EXPECT_TRUE(reports.has_value()) << reports.error().text();
    return reports ? phases(*reports) : std::vector<std::string>{};
  }
};

TEST_F(PlayerFilesTest, ABootstrapOverAnInstallKeepsThePlayersSeedFiles) {
  manifest::Manifest v1 = publish(1);
  ASSERT_EQ(player->cli({"update"}).exitCode, 0);
  writeFile(game("QXD9.ini"), "; the player's graphics options\r\n");
  writeFile(game("ressystem/Option.mco"), "the player's resolution");
  fs::remove(game("Client.exe"));  // quarantined by a virus scanner

  auto ran = player->cli({"update", "--json"});
  ASSERT_EQ(ran.exitCode, 0) << ran.err;
  // Without this phase the test would not show what a bootstrap does, as an ordinary update might
  // spare the seed files anyway.
  EXPECT_THAT(phasesOf(ran), Contains("Installing"));
  EXPECT_EQ(readFile(game("QXD9.ini")), "; the player's graphics options\r\n");
  EXPECT_EQ(readFile(game("ressystem/Option.mco")), "the player's resolution");
  // Exactly these two differ from the manifest, so the rest, Client.exe included, is back.
  EXPECT_THAT(folderProblems(player->gameDir(), v1),
              UnorderedElementsAre(::testing::StartsWith("QXD9.ini: digest"),
                                   ::testing::StartsWith("ressystem/Option.mco: digest")));
}

TEST_F(PlayerFilesTest, ATamperedStreamArchivePlantsNothingTheManifestDoesNotInstall) {
  manifest::Manifest v1 = publishGame(demoGame().v1, 1, 0);
  ASSERT_TRUE(v1.Archive.has_value());
  // The same files, a DLL beside the client, and a file over the player's screenshot.
  std::string tampered = demoCopy("tampered");
  writeFile(tampered + "/version.dll", "planted");
  writeFile(tampered + "/screenshots/shot.png", "planted");
  // Cutting baseUrl off the archive's address leaves its path in the tree: baseUrl + "/a" becomes
  // the file tree + "/a".
  std::string archive = tree + v1.Archive->URL.substr(baseUrl.size());
  ASSERT_EQ(std::system(fmt::format("tar -C '{}' -cf - . | zstd -q -c > '{}'", tampered, archive).c_str()), 0);
  // With the size corrected the archive cannot be told by its length, only by the digest, which
  // still belongs to the untouched one. The manifest has to be written out again below for the
  // server to give the new size.
  v1.Archive->Size = static_cast<int64_t>(fs::file_size(archive));  // the digest still tells
  auto text = v1.Bytes();
  ASSERT_TRUE(text.has_value());
  writeFile(tree + "/manifest.json", *text);
  writeFile(game("screenshots/shot.png"), "the player's screenshot");

  auto ran = player->cli({"update", "--json"});
  ASSERT_EQ(ran.exitCode, 0) << ran.err;
  EXPECT_THAT(phasesOf(ran), Contains("Verifying game files..."));
  // The tampered archive is not fatal: the run ends with 0 and a complete game, but neither
  // planted file may be left behind.
  EXPECT_FALSE(fs::exists(game("version.dll")));
  EXPECT_EQ(readFile(game("screenshots/shot.png")), "the player's screenshot");
  EXPECT_THAT(folderProblems(player->gameDir(), v1), IsEmpty());
}

TEST_F(PlayerFilesTest, TurningAPackOffRemovesOnlyItsOwnFilesAndNothingThroughALink) {
  manifest::Manifest v1 = publish(1);
  const manifest::Pack* pack = v1.Pack(std::string(PackID));
  ASSERT_TRUE(pack);
  ASSERT_EQ(player->cli({"packs", "enable", std::string(PackID)}).exitCode, 0);
  ASSERT_EQ(player->cli({"update"}).exitCode, 0);
  // The player's own DLL at the pack's path, and the shaders moved to a shared folder.
  writeFile(game("reshade/ReShade64.dll"), "the player's own build");
  std::string shared = work.file("shared-shaders");
  fs::rename(game("reshade-shaders"), shared);
  // Deleting the pack's files by path alone would go through this link and empty the shared
  // folder.
  fs::create_directory_symlink(shared, game("reshade-shaders"));
  size_t sharedFiles = 0;
  for (const auto& e : fs::recursive_directory_iterator(shared)) sharedFiles += e.is_regular_file();
  // Zero files before and zero after would match without proving anything.
  ASSERT_GT(sharedFiles, 0u);

  ASSERT_EQ(player->cli({"packs", "disable", std::string(PackID)}).exitCode, 0);
  auto ran = player->cli({"update"});
  ASSERT_EQ(ran.exitCode, 0) << ran.err;
  EXPECT_EQ(readFile(game("reshade/ReShade64.dll")), "the player's own build");
  EXPECT_TRUE(fs::is_symlink(game("reshade-shaders")));
  size_t left = 0;
  for (const auto& e : fs::recursive_directory_iterator(shared)) left += e.is_regular_file();
  EXPECT_EQ(left, sharedFiles);
  for (const auto& e : pack->Files) {
    // ReShade.ini stays, the DLL no longer has the pack's content, and the shader paths still
    // exist because they resolve through the link. The rest of the pack must be gone.
    bool kept = e.Path == "ReShade.ini" || e.Path == "reshade/ReShade64.dll" || e.Path.starts_with("reshade-shaders/");
    if (!kept) {
      EXPECT_FALSE(fs::exists(game(e.Path))) << e.Path;
    }
  }
}

TEST_F(PlayerFilesTest, CleanKeepsSeedFilesTheManifestDoesNotShip) {
  std::string copy = demoCopy("without-seeds");
  fs::remove(copy + "/ressystem/KeyMapping.mco");
  fs::remove(copy + "/ressystem/OptionSound.mco");
  manifest::Manifest v1 = publishGame(copy, 1, 4);
  ASSERT_EQ(player->cli({"update"}).exitCode, 0);
  writeFile(game("ressystem/KeyMapping.mco"), "the player's keys");
  writeFile(game("ressystem/OptionSound.mco"), "the player's sound");
  writeFile(game("ressystem/stray.mco"), "stray");

  auto ran = player->cli({"clean", "--yes"});
  ASSERT_EQ(ran.exitCode, 0) << ran.err;
  // Only stray.mco goes: its content has 5 characters, the 5 B freed. The two seed files would
  // have raised both numbers.
  EXPECT_EQ(ran.out, "Removed 1 file(s), freed 5 B.\n");
  EXPECT_EQ(readFile(game("ressystem/KeyMapping.mco")), "the player's keys");
  EXPECT_EQ(readFile(game("ressystem/OptionSound.mco")), "the player's sound");
}

TEST_F(PlayerFilesTest, CleanAndUninstallRefuseAFolderThatIsNoGameInstall) {
  publish(1);
  // The game folder set to a home folder.
  writeFile(game(".ssh/id_ed25519"), "key");
  writeFile(game("Documents/letter.txt"), "letter");
  // clean runs without --yes and uninstall with it; a confirmation must not get past the refusal.
  for (std::vector<std::string> args : {std::vector<std::string>{"clean"}, {"uninstall", "--yes"}}) {
    SCOPED_TRACE(args[0]);
    auto ran = player->cli(args);
    EXPECT_EQ(ran.exitCode, 1);
    EXPECT_THAT(splitLines(ran.err), ElementsAre(fmt::format(
                                         "not a game install: {} holds neither reslauncher/settings.ini nor "
                                         "reslauncher/filecache.txt",
                                         player->gameDir())));
    EXPECT_EQ(readFile(game(".ssh/id_ed25519")), "key");
    EXPECT_EQ(readFile(game("Documents/letter.txt")), "letter");
    // A settings.ini left there by the refused run would make the folder pass as a game install
    // the next time.
    EXPECT_FALSE(fs::exists(game("reslauncher")));
  }
}

TEST_F(PlayerFilesTest, AManifestWithoutTheClientNeverBootstrapsAgain) {
  std::string copy = demoCopy("without-client");
  fs::remove(copy + "/Client.exe");
  manifest::Manifest v1 = publishGame(copy, 1, 4);
  ASSERT_TRUE(v1.Archive.has_value());
  // The first run fills an empty folder, the second finds it complete. As a missing Client.exe
  // otherwise leads to a bootstrap, a manifest without one could start it on each run.
  for (int run = 0; run < 2; ++run) {
    auto ran = player->cli({"update", "--json"});
    ASSERT_EQ(ran.exitCode, 0) << ran.err;
    EXPECT_THAT(phasesOf(ran), Not(Contains("Installing"))) << "run " << run;
    if (run == 1) {
      EXPECT_EQ(phasesOf(ran).back(), "Up to date.");
    }
  }
  // No part of the archive was asked for in either run, so the files came without it.
  for (const auto& part : v1.Archive->Parts) EXPECT_EQ(server->requests(pathOf(part.URL)), 0) << part.URL;
  EXPECT_THAT(folderProblems(player->gameDir(), v1), IsEmpty());
}

TEST_F(PlayerFilesTest, AVersionThatTurnsFilesIntoFoldersAndBackInstallsAndVerifies) {
  std::string one = demoCopy("one");
  writeFile(one + "/docs/readme.txt", "one file");
  writeFile(one + "/manual/en.txt", "a folder of manuals");
  manifest::Manifest v1 = publishGame(one, 1, 0);
  ASSERT_EQ(player->cli({"update"}).exitCode, 0);

  std::string two = demoCopy("two");
  // docs/readme.txt was a file and becomes a folder, manual goes the other way, so each old entry
  // has to be gone before the new one can take its name.
  writeFile(two + "/docs/readme.txt/en.txt", "now a folder");
  writeFile(two + "/manual", "now one file");
  // The e2e:: prefix picks the free function, which also takes the folder of the version before;
  // the plain name used above returns a manifest. This one gives a value that is false on success,
  // hence ASSERT_FALSE.
  ASSERT_FALSE(e2e::publishGame(tree, baseUrl, two, 2, 0, one));
  auto v2 = readManifest(tree);
  ASSERT_TRUE(v2.has_value());

  for (const char* command : {"update", "verify"}) {
    auto ran = player->cli({command});
    ASSERT_EQ(ran.exitCode, 0) << command << ": " << ran.err;
  }
  EXPECT_EQ(readFile(game("docs/readme.txt/en.txt")), "now a folder");
  EXPECT_EQ(readFile(game("manual")), "now one file");
  EXPECT_THAT(folderProblems(player->gameDir(), *v2), IsEmpty());

  // And back again.
  ASSERT_FALSE(e2e::publishGame(tree, baseUrl, one, 3, 0, two));
  auto v3 = readManifest(tree);
  ASSERT_TRUE(v3.has_value());
  // Version 3 has the files of version 1, so both paths change kind once more.
  auto ran = player->cli({"update"});
  ASSERT_EQ(ran.exitCode, 0) << ran.err;
  EXPECT_THAT(folderProblems(player->gameDir(), *v3), IsEmpty());
}

TEST_F(PlayerFilesTest, VerifyGivesBackALostExecuteBitWithoutDownloadingTheFile) {
  std::string linuxGame = demoCopy("linux");
  std::string script = linuxGame + "/bin/start-game.sh";
  writeFile(script, "#!/bin/sh\nexec ./Client.exe \"$@\"\n");
  fs::permissions(script, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::add);
  manifest::Manifest v1 = publishGame(linuxGame, 1, 0);
  const manifest::Entry* entry = findEntry(v1, "bin/start-game.sh");
  ASSERT_TRUE(entry);
  // A new file is usually 0644, and adding the three execute bits, 0111, makes it 0755.
  EXPECT_EQ(entry->Mode, "0755");
  ASSERT_EQ(player->cli({"update"}).exitCode, 0);

  auto modeOf = [&] { return fs::status(game(entry->Path)).permissions() & fs::perms::mask; };
  EXPECT_EQ(modeOf(), static_cast<fs::perms>(0755));
  // As after a copy or an unpacking tool that drops the execute bit.
  fs::permissions(game(entry->Path), static_cast<fs::perms>(0644));
  // Counted after the update and before verify, so an equal number later means the repair changed
  // the permissions and fetched nothing.
  int fetched = server->requests(pathOf(entry->URL));

  auto ran = player->cli({"verify", "--json"});
  ASSERT_EQ(ran.exitCode, 0) << ran.err;
  EXPECT_EQ(resultOf(ran.out)["repaired"], json::Value::array({entry->Path})) << ran.out;
  auto reports = parseReports(ran.out);
  ASSERT_TRUE(reports.has_value()) << reports.error().text();
  for (const auto& r : withMessage(*reports, "Repairing permissions")) EXPECT_EQ(r.phase, "updating");
  EXPECT_THAT(withMessage(*reports, "Repairing permissions"), Not(IsEmpty()));
  EXPECT_EQ(modeOf(), static_cast<fs::perms>(0755));
  EXPECT_EQ(server->requests(pathOf(entry->URL)), fetched);
  EXPECT_THAT(folderProblems(player->gameDir(), v1), IsEmpty());
}

TEST_F(PlayerFilesTest, ADamagedPreferencesFileIsKeptAsLauncherJsonBad) {
  std::string prefs = player->configDir() + "/LumoQuelta/launcher.json";
  // The text breaks off inside the word true, as after an interrupted write, so it does not parse.
  writeFile(prefs, "{\"optional\": {\"reshade\": tr");
  auto ran = player->cli({"packs", "enable", "reshade"});
  ASSERT_EQ(ran.exitCode, 0) << ran.err;
  EXPECT_EQ(readFile(prefs + ".bad"), "{\"optional\": {\"reshade\": tr");
  EXPECT_THAT(readFile(prefs), ::testing::HasSubstr("\"reshade\": true"));
}

TEST_F(PlayerFilesTest, ASecondUpdateOnTheSameFolderFailsAtOnceAndTheFirstCompletes) {
  manifest::Manifest v1 = publish(1);
  ASSERT_TRUE(v1.Archive.has_value());
  // The second part holds back half its body for a while: the first run is mid-download.
  server->addFault({.kind = devserver::Fault::Kind::Stall,
                    .path = pathOf(v1.Archive->Parts[1].URL),
                    .bytes = -1,
                    .pause = 3s,
                    .times = 1});
  auto first = player->startCli({"update", "--json"});
  ASSERT_TRUE(first.has_value()) << first.error().text();
  auto deadline = std::chrono::steady_clock::now() + 20s;
  // Once the second part is requested, the first run is known to be at work. The deadline keeps
  // the test from hanging if that never happens.
  while (server->requests(pathOf(v1.Archive->Parts[1].URL)) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);

  // This run has to start within the 3 s that the server holds the part back; it must fail rather
  // than wait its turn.
  auto second = player->cli({"update"});
  EXPECT_EQ(second.exitCode, 1);
  EXPECT_EQ(second.err, fmt::format("another launcher is working on the game folder {}\n"
                        "hint: another launcher is updating this folder; wait for it to finish\n",
                        player->gameDir()));

  // The refused run must not have disturbed the first, which ends normally and leaves a folder
  // that verifies.
  auto done = (*first)->wait(60s);
  ASSERT_EQ(done.exitCode, 0) << done.err;
  auto verify = player->cli({"verify"});
  ASSERT_EQ(verify.exitCode, 0) << verify.err;
  EXPECT_THAT(folderProblems(player->gameDir(), v1), IsEmpty());
}

}  // namespace
}  // namespace quelta::e2e
