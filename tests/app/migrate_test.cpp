// Moving an old launcher's install into the game folder, and removing the old launcher.
#include "app/migrate/migrate.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "app/migrate/access.hpp"
#include "app/app.hpp"
#include "app_test_peer.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "game_service.hpp"
#include "platform/process.hpp"
#include "support/as_user.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/tmpfs_mount.hpp"

namespace quelta::app {
namespace {

namespace fs = std::filesystem;
using quelta::testing::ScopedEnv;
using quelta::testing::TempDir;
using quelta::testing::TestGid;
using quelta::testing::TestUid;
using quelta::testing::TmpfsMount;

// Every file below dir (links as "-> target"), with its content, mode and modification time.
std::map<std::string, std::string> treeOf(const std::string& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  // The error_code overloads keep a missing folder from throwing; it gives an empty map, which
  // callers read as "nothing there". Links to folders are not entered, as that is the iterator's
  // default.
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::string rel = it->path().lexically_relative(dir).string();
    auto info = files::lstat(it->path().string());
    if (!info) continue;
    // Links are asked about before regular files because lstat describes the link itself. Folders
    // get no entry, so a tree of empty folders also compares as empty.
    if (info->isSymlink) {
      out[rel] = "-> " + fs::read_symlink(it->path()).string();
    } else if (info->isRegular) {
      out[rel] = fmt::format("{} {:o} {}", *files::readFile(it->path().string()), info->mode & 0777, info->mod);
    }
  }
  return out;
}

// Both files are required: the updater alone, or the settings file beside Launcher.exe without the
// updater, is not an old install. In the last case the updater exists only under its probe name,
// so the answer depends on the rename being undone before the check.
TEST(LegacyLayout, NeedsTheUpdaterAndTheGameSettingsFile) {
  struct Case {
    std::vector<std::string> files;
    bool legacy;
  } cases[] = {
      {{"LUpdater.exe", "reslauncher/settings.ini"}, true},
      {{"LUpdater.exe"}, false},
      {{"reslauncher/settings.ini", "Launcher.exe"}, false},
      // A rename probe cut off between its two renames is undone first.
      {{"LUpdater.exe.migrate-probe", "reslauncher/settings.ini"}, true},
  };
  for (const auto& c : cases) {
    // A fresh folder for each case keeps the files of one from completing the layout of the next.
    TempDir dir;
    for (const auto& f : c.files) dir.write(f, "x");
    EXPECT_EQ(legacyLayout(dir.path()), c.legacy) << c.files.front();
  }
}

// The two groups do not overlap in these cases. Launcher names match without regard to case, as
// "lupdater.EXE" shows, but the whole name counts: neither "Launcher.exe.old" nor a path ending in
// Launcher.exe is a launcher file.
TEST(LegacyNames, LauncherFilesAndOwnFiles) {
  struct Case {
    std::string name;
    bool legacy, own;
  } cases[] = {
      {"Launcher.exe", true, false},   {"lupdater.EXE", true, false},  {"Launcher.exe.old", false, false},
      {"LumoLauncher", false, true},   {"unins000.dat", false, true},  {"launcher-debug.log", false, true},
      {".quelta-dev", false, true},    {".migrate-a.tmp", false, true}, {"Client.exe", false, false},
      {"data\\Launcher.exe", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(legacyLauncherFile(c.name), c.legacy) << c.name;
    EXPECT_EQ(ownLauncherFile(c.name), c.own) << c.name;
  }
}

// A folder is taken when the manifest has a file in it or when it is a known one such as
// Screenshots or dump, so "unknown" stays behind. Loose files such as notes.txt are taken though
// the manifest does not list them. Since legacyLayout needs reslauncher/settings.ini, moving
// reslauncher last keeps the old folder recognisable until the other entries have gone.
TEST(LegacyGameEntries, LauncherFilesAndUnknownFoldersStayAndReslauncherGoesLast) {
  TempDir dir;
  for (const char* f : {"Launcher.exe", "LUpdater.exe", "notes.txt", "zzz.txt", "Client.exe", "unknown/a",
                        "Data/x.pak", "Screenshots/1.png", "dump/core", "reslauncher/settings.ini",
                        "LumoLauncher", "game-debug.log"})
    dir.write(f, "x");
  manifest::Manifest m;
  // The manifest writes "data\x.pak" while the folder on disk is "Data". The match has to ignore
  // case, and the result must carry the name as it is on disk.
  m.Files.push_back({.Path = "data\\x.pak"});
  m.Files.push_back({.Path = "Client.exe"});
  auto names = legacyGameEntries(dir.path(), m);
  ASSERT_TRUE(names) << names.error().text();
  EXPECT_EQ(*names, (std::vector<std::string>{"Client.exe", "Data", "Screenshots", "dump", "notes.txt", "zzz.txt",
                                              "reslauncher"}));
  // A folder that cannot be listed is an error, not an empty list, so it cannot pass for an
  // install with nothing to move.
  EXPECT_FALSE(legacyGameEntries(dir.file("missing"), m));
}

// Names present on one side are renamed whole; a folder present on both sides is merged entry by
// entry. The steps show the difference: reslauncher exists in both, so its "sub" and
// "settings.ini" are renamed one at a time.
TEST(MoveMerge, MergesTreesTheOldFileWinsAndFileAgainstFolderFails) {
  TempDir src, dst;
  src.write("reslauncher/settings.ini", "old settings");
  src.write("reslauncher/sub/a.txt", "a");
  src.write("both.txt", "from the old install");
  src.write("clash", "a file");
  fs::create_symlink("both.txt", src.file("link"));
  dst.write("reslauncher/filecache.txt", "cache");
  dst.write("both.txt", "already there");
  dst.write("clash/inside", "a folder");

  std::vector<std::string> steps;
  MoveOptions o{.observer = [&](const MoveStep& s) { steps.push_back(s.step + " " + s.name); }};
  // "clash" comes last in the list, so the entries before it have already been moved when the
  // error arrives. A failed move is not rolled back.
  Error err = moveInto(src.path(), dst.path(), {"both.txt", "link", "reslauncher", "clash"}, o);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text(), "move clash: " + dst.file("clash") + " is a file on one side and a folder on the other");
  EXPECT_EQ(dst.read("both.txt"), "from the old install");
  EXPECT_EQ(fs::read_symlink(dst.file("link")), "both.txt");
  EXPECT_EQ(dst.read("reslauncher/settings.ini"), "old settings");
  EXPECT_EQ(dst.read("reslauncher/sub/a.txt"), "a");
  EXPECT_EQ(dst.read("reslauncher/filecache.txt"), "cache");
  // Once its entries have been merged into the other side, the emptied source folder is removed
  // too.
  EXPECT_FALSE(fs::exists(src.file("reslauncher")));
  // The clash is found before either side is touched, so the old file keeps its content.
  EXPECT_EQ(src.read("clash"), "a file");
  // settings.ini goes after "sub" although it sorts before it by name. The old install therefore
  // still has its settings file while the rest of reslauncher is being moved.
  EXPECT_EQ(steps, (std::vector<std::string>{"rename both.txt", "rename link", "rename reslauncher/sub",
                                             "rename reslauncher/settings.ini"}));
}

// Two overlaps are covered. With old/Game as the target, the entry "Game" holds the target and is
// passed over without an error. With the parent as the target, moving old/old would have to
// replace the folder being moved from, so it is refused.
TEST(MoveInto, NeverIntoItselfNorOntoTheOldFolder) {
  TempDir root;
  root.write("old/Game/keep.txt", "k");
  root.write("old/a.txt", "a");
  // The new game folder inside an entry stays; a name that would land on the old folder fails.
  EXPECT_FALSE(moveInto(root.file("old"), root.file("old/Game"), {"Game", "a.txt"}));
  EXPECT_EQ(root.read("old/Game/a.txt"), "a");
  EXPECT_EQ(root.read("old/Game/keep.txt"), "k");
  root.write("old/old", "x");
  // The destination for the entry "old" works out as root/old, which is the source folder itself.
  Error err = moveInto(root.file("old"), root.path(), {"old"});
  ASSERT_TRUE(err);
  EXPECT_TRUE(fs::exists(root.file("old/old")));
}

// Stale copies are recognised by a name that begins with ".migrate-" and ends in ".tmp".
// "my.migrate-notes.tmp" has that text in the middle and must survive. The search also covers
// Game/data, though "screenshots" is the one entry being moved.
TEST(MoveInto, RemovesTheCopiesAKilledRunLeftAndNothingElse) {
  TempDir root;
  root.write("old/screenshots/shot1.png", "png");
  for (const char* stale : {"Game/.migrate-1.tmp", "Game/screenshots/.migrate-2.tmp", "Game/data/.migrate-3.tmp"})
    root.write(stale, "half a copy");
  root.write("Game/screenshots/my.migrate-notes.tmp", "the player's");
  ASSERT_FALSE(moveInto(root.file("old"), root.file("Game"), {"screenshots"}));
  EXPECT_EQ(root.read("Game/screenshots/shot1.png"), "png");
  for (const char* stale : {"Game/.migrate-1.tmp", "Game/screenshots/.migrate-2.tmp", "Game/data/.migrate-3.tmp"})
    EXPECT_FALSE(fs::exists(root.file(stale))) << stale;
  EXPECT_EQ(root.read("Game/screenshots/my.migrate-notes.tmp"), "the player's");
}

// A rename cannot cross file systems, so with the target on a tmpfs moveInto has to copy and then
// delete. "mount" is declared after "other" and is thus destroyed first, before the folder it is
// mounted in.
class AcrossFileSystems : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(other.file("mnt"));
    mount.emplace(other.file("mnt"), "64m");
    // A skip raised in SetUp also keeps the test body from running, so the tests below can rely on
    // the mount.
    if (!mount->ok()) GTEST_SKIP() << "a tmpfs cannot be mounted here (needs root)";
    // The target folder is not created here; space counting and moving both have to cope with its
    // absence.
    target = other.file("mnt/Game");
  }
  TempDir src, other;
  std::optional<TmpfsMount> mount;
  std::string target;
};

TEST_F(AcrossFileSystems, CopiesKeepContentModeTimeAndLinksAndLeaveNoTemporaryFile) {
  src.write("reslauncher/settings.ini", "settings");
  src.write("data/a.bin", std::string(3 << 20, 'a'));
  src.write("run.sh", "#!/bin/sh\n");
  ::chmod(src.file("run.sh").c_str(), 0750);
  // UTIME_OMIT leaves the access time alone. The modification time is set to one long past, which
  // a copy made now would not have unless it was carried over.
  timespec times[2] = {{0, UTIME_OMIT}, {1600000000, 123456789}};
  ::utimensat(AT_FDCWD, src.file("data/a.bin").c_str(), times, 0);
  fs::create_symlink("../run.sh", src.file("data/link"));
  // Content, mode and time are recorded before the move, because the sources are gone afterwards.
  auto before = treeOf(src.path());

  // 3 << 20 is 3145728 bytes for a.bin, then 10 for run.sh and 8 for settings.ini. The link adds
  // nothing.
  EXPECT_EQ(bytesToCopy(src.path(), target, {"data", "run.sh", "reslauncher"}), (3 << 20) + 10 + 8);
  std::vector<std::string> steps;
  MoveOptions o{.observer = [&](const MoveStep& s) { steps.push_back(fmt::format("{} {} {}", s.step, s.name, s.bytes)); }};
  ASSERT_FALSE(moveInto(src.path(), target, {"data", "run.sh", "reslauncher"}, o));
  EXPECT_EQ(treeOf(target), before);
  EXPECT_TRUE(treeOf(src.path()).empty());
  // treeOf leaves out folders, so the empty map above would not notice one left behind; this asks
  // for the folder itself.
  EXPECT_FALSE(fs::exists(src.file("data")));
  // Steps follow the order of the names passed in, and folders are reported file by file, unlike a
  // rename, which takes a whole folder in one step.
  EXPECT_EQ(steps, (std::vector<std::string>{"copy data/a.bin 3145728", "copy data/link 0", "copy run.sh 10",
                                             "copy reslauncher/settings.ini 8"}));
  for (const auto& [rel, _] : treeOf(target)) EXPECT_EQ(rel.find(".migrate-"), std::string::npos) << rel;
}

// A fifo stands for the special files that cannot be copied by content. The move refuses it and
// leaves it in place.
TEST_F(AcrossFileSystems, DevicesAreRefusedAndASmallTargetRefusesUpFront) {
  ASSERT_EQ(::mknod(src.file("fifo").c_str(), S_IFIFO | 0644, 0), 0);
  Error err = moveInto(src.path(), target, {"fifo"});
  ASSERT_TRUE(err);
  EXPECT_NE(err.text().find("is not a file, folder or link"), std::string::npos) << err.text();
  EXPECT_TRUE(fs::exists(src.file("fifo")));

  // 64 MiB of room less the reserve cannot take even a small file.
  src.write("big", std::string(1 << 20, 'b'));
  // The size needed is counted first and checked against the free space, so the refusal comes
  // before a byte is written. For the 1 << 20 byte file the text says "1.0 MiB needed"; rfind with
  // position 0 compares just the beginning, since the free space that follows varies.
  Error space = checkMoveSpace(target, bytesToCopy(src.path(), target, {"big"}));
  ASSERT_TRUE(space);
  EXPECT_EQ(space.text().rfind("not enough free space in " + target + ": 1.0 MiB needed, ", 0), 0) << space.text();
}

// An old install, a game service and an App whose game folder is elsewhere.
struct Migration : testing::AppFixture {
  TempDir old;
  void SetUp() override {
    // The base fixture goes first, as the lines below fill in its service and its App.
    testing::AppFixture::SetUp();
    service.m.Version = 1;
    // The manifest lists Client.exe alone. The old notes.txt is unlisted on purpose, to show that
    // a loose file is moved as well.
    service.add("Client.exe", "client");
    service.publish();
    service.server.serveStatus("/event", 204);
    a.Config.EventURL = service.server.url("/event");
    for (const char* f : {"Launcher.exe", "LUpdater.exe", "Client.exe", "notes.txt", "reslauncher/settings.ini"})
      old.write(f, std::string("old ") + f);
    // MigrateLegacy takes no folder argument and finds the old install through this field;
    // migrateLegacy is handed the folder directly.
    a.LegacyFolder = old.path();
    // Other tests on this machine run game clients named Client.exe.
    a.GameProcess = "lumo-test-" + std::to_string(::getpid()) + ".exe";
  }
  // Each report becomes "result/reason". An empty reason leaves the slash at the end, so a plain
  // success reads "done/".
  std::vector<std::string> events() {
    std::vector<std::string> out;
    for (const auto& r : service.server.requestsTo("/event")) out.push_back(r.param("result") + "/" + r.param("reason"));
    return out;
  }
};

// How a stand-in game client (sleep under the client's name) is started.
enum class ClientStart { AsThisUser, AsAnotherUser, UnderAWindowsPath };

// Starts the stand-in copied to dir: as this user, as the test user through setpriv, or from
// elsewhere with the Windows path a program under Wine has for its first argument (Z: being
// /); returned once its exec is done.
Result<platform::Process> startClient(const std::string& dir, const std::string& name, ClientStart how) {
  std::string client = files::join(dir, name);
  // A copy of sleep gives a real process whose program file has the wanted name and folder. Its
  // argument of 30 seconds bounds its life if a test ends early.
  fs::copy_file("/bin/sleep", client, fs::copy_options::overwrite_existing);
  ::chmod(client.c_str(), 0755);
  platform::Command cmd{.program = client, .args = {"30"}};
  std::string argv0 = client;
  if (how == ClientStart::AsAnotherUser) {
    // setpriv changes the user and group and then execs the client, so the pid stays the same and
    // the first argument becomes the client's path.
    cmd.program = "/usr/bin/setpriv";
    cmd.args = {fmt::format("--reuid={}", TestUid), fmt::format("--regid={}", TestGid), "--clear-groups", client,
                "30"};
  } else if (how == ClientStart::UnderAWindowsPath) {
    // A path like /tmp/x/game.exe becomes Z:\tmp\x\game.exe. bash puts it in $0 and passes it to
    // exec -a, so the process runs /bin/sleep and its first argument alone names the folder.
    argv0 = "Z:" + client;
    std::replace(argv0.begin(), argv0.end(), '/', '\\');
    cmd.program = "/bin/bash";
    cmd.args = {"-c", "exec -a \"$0\" /bin/sleep 30", argv0};
  }
  auto child = platform::start(cmd);
  if (!child) return child;
  // Until its exec is done the child shows another program's command line (an exec sets the
  // new arguments last).
  std::string cmdline = "/proc/" + std::to_string(child->pid()) + "/cmdline";
  // Arguments in /proc are separated by zero bytes. Including that byte in the comparison demands
  // the whole first argument, not a longer one that merely begins with the same text.
  auto started = [&] { return files::readFile(cmdline).value_or("").starts_with(argv0 + '\0'); };
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!started() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The state is asked once more after the loop, so a client that started just as the deadline
  // passed still counts.
  if (!started()) return Unexpected(errorf("{} did not start", client));
  return child;
}

TEST_F(Migration, ThisUsersGameClientFromTheOldFolderStopsItAndNothingChanges) {
  auto child = startClient(old.path(), a.GameProcess, ClientStart::AsThisUser);
  ASSERT_TRUE(child) << child.error().text();
  EXPECT_TRUE(processRunning(toLower(a.GameProcess), old.path()));
  // The snapshot is taken with the client already copied in, so the comparison below covers that
  // file too.
  auto before = treeOf(old.path());
  auto result = MigrateLegacy(a, background());
  ASSERT_FALSE(result);
  // A running game comes back as an error, whereas a folder with nothing to migrate comes back as
  // a successful false.
  EXPECT_TRUE(is(result.error(), errGameStillRunning));
  EXPECT_EQ(treeOf(old.path()), before);
  EXPECT_EQ(events(), (std::vector<std::string>{"skipped/busy"}));
  (void)child->signal(SIGKILL);
  (void)child->wait();
  // The wait above reaps the child; without it a zombie entry would remain in /proc when the
  // question is asked again.
  EXPECT_FALSE(processRunning(a.GameProcess, old.path()));
}

// Both the user and the folder must match. Under Wine the program file lies elsewhere, so the
// folder has to be read from the Windows path in the first argument, as the last two cases show.
TEST_F(Migration, OnlyThisUsersClientsFromTheOldFolderCount) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's process needs root";
  struct Case {
    const char* name;
    bool fromOldFolder;
    ClientStart how;
    bool counts;
  };
  const Case cases[] = {
      {"this user's, from another folder", false, ClientStart::AsThisUser, false},
      {"another user's, from the old folder", true, ClientStart::AsAnotherUser, false},
      {"this user's under Wine, named by a Windows path into the old folder", true, ClientStart::UnderAWindowsPath,
       true},
      {"this user's under Wine, named by a Windows path elsewhere", false, ClientStart::UnderAWindowsPath, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir elsewhere;
    std::string dir = c.fromOldFolder ? old.path() : elsewhere.path();
    ::chmod(dir.c_str(), 0755);  // open to the test user
    auto child = startClient(dir, a.GameProcess, c.how);
    ASSERT_TRUE(child) << child.error().text();
    EXPECT_EQ(processRunning(a.GameProcess, old.path()), c.counts);
    (void)child->signal(SIGKILL);
    (void)child->wait();
    // The old folder is shared by the cases, so the copied client is removed before the next one
    // starts.
    ASSERT_TRUE(fs::remove(files::join(dir, a.GameProcess)));
  }
}

// The first phase without the install step moves the game files and reports false. What remains is
// the updater without the settings file: legacyLayout no longer matches, and the second phase
// starts from this state.
TEST_F(Migration, MovesTheGameAndLeavesTheLauncherFiles) {
  auto moved = migrateLegacy(a, background(), old.path(), {.install = false});
  ASSERT_TRUE(moved) << moved.error().text();
  EXPECT_FALSE(*moved);
  EXPECT_EQ(game.read("notes.txt"), "old notes.txt");
  EXPECT_EQ(game.read("reslauncher/settings.ini"), "old reslauncher/settings.ini");
  EXPECT_TRUE(old.exists("Launcher.exe"));
  EXPECT_TRUE(old.exists("LUpdater.exe"));
  EXPECT_FALSE(old.exists("reslauncher"));
  EXPECT_FALSE(legacyLayout(old.path()));
}

TEST_F(Migration, NothingHappensWhenTheGameFolderIsTheOldFolderOrThereIsNoOldLayout) {
  a.Config.GameDir = old.path();
  // value_or(true) turns an error into true, so comparing with false accepts nothing but a success
  // that did no migration.
  EXPECT_EQ(MigrateLegacy(a, background()).value_or(true), false);
  a.Config.GameDir = game.path();
  fs::remove(old.file("LUpdater.exe"));
  EXPECT_EQ(MigrateLegacy(a, background()).value_or(true), false);
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(old.exists("notes.txt"));
}

// The updater file marks the second phase as still to be done. The phase cleans the game folder,
// removes the old launcher files and reports "done". It must not run under the old launcher's own
// name, which is compared without regard to case.
TEST_F(Migration, SecondPhaseRemovesTheOldLauncherOnceAndNeverAsLauncherExe) {
  ASSERT_TRUE(migrateLegacy(a, background(), old.path(), {.install = false}));
  // A file in data that the manifest does not list shows whether the clean ran.
  game.write("data/stray.bin", "not listed");
  old.write("Launcher.exe.old", "older");

  finishLegacyMigration(a, background(), {}, old.path(), "launcher.EXE");
  EXPECT_TRUE(old.exists("LUpdater.exe"));
  EXPECT_TRUE(events().empty());

  testing::Reports reports;
  finishLegacyMigration(a, background(), reports.callback(), old.path(), "LumoLauncher");
  EXPECT_EQ(reports.messages(), (std::vector<std::string>{"Removing the old launcher..."}));
  for (const char* f : {"Launcher.exe", "Launcher.exe.old", "LUpdater.exe"}) EXPECT_FALSE(old.exists(f)) << f;
  EXPECT_FALSE(game.exists("data/stray.bin"));
  EXPECT_EQ(events(), (std::vector<std::string>{"done/"}));

  // Done once: the updater is gone, so nothing runs again.
  finishLegacyMigration(a, background(), reports.callback(), old.path(), "LumoLauncher");
  EXPECT_EQ(events().size(), 1u);
}

TEST_F(Migration, SecondPhaseReportsAFailedCleanKeepsTheUpdaterAndFinishesOnTheNextRun) {
  ASSERT_TRUE(migrateLegacy(a, background(), old.path(), {.install = false}));
  service.server.serveStatus("/manifest.json", 500);
  // Clearing the cache folder keeps a stored manifest from standing in for the failed request.
  a.ManifestCacheDir.clear();
  finishLegacyMigration(a, background(), {}, old.path(), "LumoLauncher");
  // When the clean fails, neither launcher file is removed. As the updater is still there, the
  // next run starts the phase again.
  EXPECT_TRUE(old.exists("LUpdater.exe"));
  EXPECT_TRUE(old.exists("Launcher.exe"));
  EXPECT_EQ(events(), (std::vector<std::string>{"failed/clean"}));

  // Publishing again puts a good manifest in place of the status 500, so the same call can now
  // succeed.
  service.publish();
  finishLegacyMigration(a, background(), {}, old.path(), "LumoLauncher");
  EXPECT_FALSE(old.exists("LUpdater.exe"));
  EXPECT_EQ(events(), (std::vector<std::string>{"failed/clean", "done/"}));
}

TEST(RemoveLegacyShortcuts, DeletesWhatNamesTheOldLauncherInEachFormAndKeepsTheRest) {
  TempDir home;
  std::string prefix = home.file("wine");
  // A Wine prefix has a system.reg beside drive_c; an empty one is enough here.
  home.write("wine/system.reg", "");
  std::string launcher = home.write("wine/drive_c/Games/Lumo/Launcher.exe", "old");
  // The same launcher has two Windows names: C: stands for the prefix's drive_c, and Z: for the
  // root of the file system.
  std::string cForm = "C:\\Games\\Lumo\\Launcher.exe";
  std::string zForm = "Z:" + launcher;
  for (char& c : zForm)
    if (c == '/') c = '\\';
  // For ASCII text, UTF-16 in little-endian order is each character followed by a zero byte: "C:"
  // becomes 43 00 3A 00.
  auto utf16 = [](const std::string& s) {
    std::string out;
    for (char c : s) out += std::string{c, '\0'};
    return out;
  };
  ScopedEnv env;
  // Both variables point into the temporary home, so the real desktop and menu of whoever runs the
  // test are left alone.
  env.set("XDG_DESKTOP_DIR", home.file("Desktop"));
  env.set("XDG_DATA_HOME", home.file("share"));
  // A file goes when it is a shortcut or desktop entry and names this launcher; Lumo.txt names it
  // but has the wrong extension. The Wine menu entry names the .lnk instead of the launcher. Its
  // eight backslashes in the source are four in the file, and undoing two rounds of escaping
  // leaves the single one of the path.
  struct Case {
    std::string path, content;
    bool gone;
  } cases[] = {
      {"wine/drive_c/users/Public/Desktop/Lumo.lnk", "\x4c\0\0\0" + utf16(cForm), true},
      {"wine/drive_c/users/me/Desktop/Lumo.lnk", "shortcut to " + zForm, true},
      {"wine/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Lumo/Lumo.lnk", utf16(zForm), true},
      {"wine/drive_c/users/me/Desktop/Other.lnk", utf16("C:\\Games\\Other\\Launcher.exe"), false},
      {"wine/drive_c/users/me/Desktop/Lumo.txt", cForm, false},
      {"Desktop/lumo.desktop", "[Desktop Entry]\nExec=wine \"" + launcher + "\"\n", true},
      {"Desktop/other.desktop", "[Desktop Entry]\nExec=wine /opt/other/Launcher.exe\n", false},
      // Wine's menu entries name the shortcut file, escaped twice.
      {"share/applications/wine/Programs/Lumo/Lumo.desktop",
       "[Desktop Entry]\nExec=env WINEPREFIX=\"" + prefix +
           "\" wine C:\\\\\\\\ProgramData\\\\\\\\Microsoft\\\\\\\\Windows\\\\\\\\Start\\\\ Menu\\\\\\\\Programs"
           "\\\\\\\\Lumo\\\\\\\\Lumo.lnk\n",
       true},
      {"share/applications/lumo.lnk", "x " + launcher, true},
  };
  for (const auto& c : cases) home.write(c.path, c.content);
  // A link to a matching file is neither followed nor deleted.
  fs::create_symlink(home.file("Desktop/lumo.desktop"), home.file("share/applications/link.desktop"));

  removeLegacyShortcuts(launcher);
  for (const auto& c : cases) EXPECT_EQ(!home.exists(c.path), c.gone) << c.path;
  // is_symlink looks at the link itself, so it holds even though the file the link points to has
  // just been deleted.
  EXPECT_TRUE(fs::is_symlink(home.file("share/applications/link.desktop")));
}

}  // namespace
}  // namespace quelta::app
