// The table of power cuts: each write path of the built programs, run on the power-cut file
// system and cut after N of its calls (every N of a small run, a random sample of a large
// one), then run again as a player would. After each cut and after the run that follows:
// every file the cache vouches for has that digest, the version record names a version whose
// files all verify, the launcher is one whole build, every settings or options file holds its
// old or its new content, and no file the player had is gone.
//
// QUELTA_POWERLOSS_CUTS sets the sample of a large run (default 12); QUELTA_POWERLOSS_SEED
// replays one (each failure names the seed, the call and what the cut kept);
// QUELTA_POWERLOSS_SWEEP caps the runs that are cut at every call (the sanitizer builds, whose
// every run is several times slower, sample every row).
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>

#include "core/files.hpp"
#include "core/text.hpp"
#include "e2e.hpp"
#include "manifest/cache.hpp"
#include "settings/settings.hpp"
#include "support/lossy_fs.hpp"
#include "support/scoped_env.hpp"

namespace quelta::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::LossyFs;
using testing::Outcome;
using testing::Unsynced;

// The files of the player that no run may lose, by path below the disk.
const std::map<std::string, std::string> PlayerFiles = {
    {"game/screenshots/first-boss.png", "a screenshot"},
    {"game/game-debug.log", "the game's own log"},
};

std::string readOr(const std::string& path, const std::string& missing) {
  auto content = files::readFile(path);
  return content ? *content : missing;
}

// Stops the program under test when the file system reaches its limit. When the limit comes
// before the test learned the program's process id, the file system's call waits until it
// has: the program is held in that call, so it is stopped before it sees any answer.
class Killer {
 public:
  void fire() {
    std::unique_lock lock(mu_);
    known_.wait_for(lock, std::chrono::seconds(30), [this] { return pid_ > 0; });
    if (pid_ > 0) ::kill(pid_, SIGKILL);
  }
  void started(pid_t pid) {
    std::lock_guard lock(mu_);
    pid_ = pid;
    known_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable known_;
  pid_t pid_ = 0;
};

int64_t envNumber(const char* name, int64_t fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::strtoll(value, nullptr, 10) : fallback;
}

// A disk on the power-cut file system with the game folder and the configuration folder of
// one player, served by a devserver that publishes the demo game and a launcher build.
class PowerCutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0 || ::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "needs root and /dev/fuse";
    ASSERT_FALSE(demoGame().v1.empty());
    tree = work.file("tree");
    published = work.write("published/lumo-launcher", readOr(testing::programPath("lumo-standin-v2"), ""));
    auto accounts = devserver::loadAccounts(std::string(QUELTA_SOURCE_DIR) + "/tools/lumo-devserver/demo-accounts.json");
    ASSERT_TRUE(accounts.has_value()) << accounts.error().text();
    auto started = devserver::Server::start({.root = tree, .accounts = *accounts, .launcherFile = published});
    ASSERT_TRUE(started.has_value()) << started.error().text();
    server = std::move(*started);
    baseUrl = server->url() + std::string(devserver::TreePrefix);
    disk = std::make_unique<LossyFs>(work.file("state"), work.file("disk"));
    ASSERT_TRUE(disk->ok());
    player = std::make_unique<Player>(baseUrl + "/manifest.json");
    player->setEnv("QUELTA_GAME_DIR", at("game"));
    player->setEnv("XDG_CONFIG_HOME", at("config"));
    player->setEnv("QUELTA_AUTH_URL", server->tlsUrl() + "/api/v1/auth/login");
    player->setEnv("QUELTA_CA_BUNDLE", work.write("ca.pem", server->certificatePem()));
    player->setEnv("QUELTA_BEAT_URL", server->tlsUrl() + std::string(devserver::BeatPath));
    player->setEnv("LUMO_DEMO_CLIENT_SECONDS", "0");
  }
  void TearDown() override {
    disk.reset();
    if (server) server->stop();
  }

  std::string at(const std::string& rel) const { return work.file("disk") + "/" + rel; }
  std::string gameDir() const { return at("game"); }

  // Publishes a version of the demo game (4 archive parts, deltas from version 1).
  manifest::Manifest publish(int version) {
    Error err = publishDemo(tree, baseUrl, version);
    EXPECT_FALSE(err) << err.text();
    auto m = readManifest(tree);
    EXPECT_TRUE(m.has_value()) << m.error().text();
    versions[version] = m.value_or(manifest::Manifest{});
    return versions[version];
  }

  // The disk as it was before the run: the template's files (put straight into the backing
  // folder) and the player's own, all durable.
  void prepare() {
    fill(*disk, templateDir);
    for (const auto& [rel, content] : PlayerFiles) writeFile(disk->live() + "/" + rel, content);
    disk->syncAll();
    recordBefore = recordedVersion();
  }
  // Empties the disk and copies the template's files onto it, as durable.
  static void fill(LossyFs& on, const std::string& from) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(on.live(), ec)) fs::remove_all(entry.path(), ec);
    if (!from.empty()) {
      // Modification times kept, so that the cache vouches for the files as it did.
      Outcome copied = testing::Subprocess::run({"/bin/cp", "-a", from + "/.", on.live()}, {});
      ASSERT_EQ(copied.exitCode, 0) << copied.err;
    }
    on.syncAll();
  }

  // Installs a published version into the template (not on the disk) the way a player would.
  void installTemplate() {
    templateDir = work.file("template");
    Player installer(baseUrl + "/manifest.json");
    installer.setEnv("QUELTA_GAME_DIR", templateDir + "/game");
    installer.setEnv("XDG_CONFIG_HOME", templateDir + "/config");
    Outcome done = installer.cli({"update"});
    ASSERT_EQ(done.exitCode, 0) << done.err;
  }

  // The program under test (lumo-cli unless a row names another) with these arguments.
  std::vector<std::string> argvOf(std::vector<std::string> args) const {
    args.insert(args.begin(), testing::programPath(program));
    return args;
  }
  Outcome runProgram(const std::vector<std::string>& args) const {
    return testing::Subprocess::run(argvOf(args), player->environment(), 60s, input);
  }

  // Runs the command to its end on a prepared disk and tells how many calls it made.
  int64_t callsOf(const std::vector<std::string>& args) {
    prepare();
    int64_t before = disk->calls();
    Outcome done = runProgram(args);
    EXPECT_EQ(done.exitCode, 0) << fmt::format("{}", fmt::join(args, " ")) << ": " << done.err;
    return disk->calls() - before;
  }

  // Runs the command on a prepared disk and cuts the power after n of its calls (Ended: once
  // it has ended).
  static constexpr int64_t Ended = -1;
  void cutAfter(const std::vector<std::string>& args, int64_t n, Unsynced keep) {
    prepare();
    Killer killer;
    disk->cutAfter(n == Ended ? Ended : disk->calls() + n, [&killer] { killer.fire(); });
    auto child = testing::Subprocess::start(argvOf(args), player->environment(), input);
    ASSERT_TRUE(child) << child.error().text();
    killer.started((*child)->pid());
    Outcome cut = (*child)->wait(60s);
    if (cut.exitCode != 0) {
      EXPECT_EQ(cut.signal, SIGKILL) << "the power went off after " << n << " calls";
    }
    disk->cut(keep);
  }

  // Every file the cache on the disk would take without reading has the digest it records.
  void expectCacheTruthful(const std::string& when) {
    std::string text = readOr(gameDir() + "/reslauncher/filecache.txt", "");
    for (const auto& line : testing::splitLines(text)) {
      std::vector<std::string> fields;
      size_t start = 0;
      for (int i = 0; i < 3; ++i) {
        size_t tab = line.find('\t', start);
        if (tab == std::string::npos) break;
        fields.push_back(line.substr(start, tab - start));
        start = tab + 1;
      }
      if (fields.size() != 3) continue;
      fields.push_back(line.substr(start));
      std::string path = files::joinManifestPath(gameDir(), fields[3]);
      auto info = files::stat(path);
      if (!info || std::to_string(info->size) != fields[1] || std::to_string(info->mod) != fields[2]) continue;
      auto digest = manifest::HashFile(path);
      EXPECT_EQ(digest.value_or("unreadable"), toLower(fields[0])) << when << ": the cache vouches for " << fields[3];
    }
  }

  // The version in the game settings file, if any, is one whose files all verify.
  // The version in the game settings file is the one it held before the run (a run that finds
  // the folder up to date leaves the record alone, also when the files are of a newer version
  // whose run was cut after its installs), or one whose files all verify.
  void expectVersionRecordTrue(const std::string& when) {
    std::string recorded = recordedVersion();
    if (recorded == recordBefore) return;
    int version = std::atoi(recorded.c_str());
    ASSERT_TRUE(versions.contains(version)) << when << ": the record names version " << recorded;
    EXPECT_THAT(missingOrWrong(versions[version]), ::testing::IsEmpty())
        << when << ": the record names version " << recorded;
  }

  std::vector<std::string> missingOrWrong(const manifest::Manifest& m) const {
    std::vector<std::string> problems;
    for (const auto& e : m.Files) {
      std::string path = files::joinManifestPath(gameDir(), e.Path);
      // The player's options: installed when missing, then theirs.
      if (manifest::seedFiles.contains(e.Path) && files::exists(path)) continue;
      auto digest = manifest::HashFile(path);
      if (!digest || *digest != toLower(e.SHA256)) problems.push_back(e.Path);
    }
    return problems;
  }

  // "CVERSION" of the game settings file; empty when there is none.
  std::string recordedVersion() const {
    auto loaded = settings::Load(gameDir());
    auto found = loaded.file.values.find("CVERSION");
    return found == loaded.file.values.end() ? "" : found->second;
  }

  // The record names this version and every file of it verifies.
  void expectInstalled(const std::string& when, int version) {
    EXPECT_EQ(recordedVersion(), std::to_string(version)) << when;
    EXPECT_THAT(missingOrWrong(versions[version]), ::testing::IsEmpty()) << when;
  }

  void expectPlayerFilesKept(const std::string& when) {
    for (const auto& [rel, content] : PlayerFiles) EXPECT_EQ(readOr(at(rel), "(gone)"), content) << when << ": " << rel;
  }

  // The content of each file is what it held before the run or what the full run left.
  void expectOldOrNew(const std::string& when, const std::vector<std::string>& rels,
                      const std::map<std::string, std::string>& before, const std::map<std::string, std::string>& after) {
    for (const auto& rel : rels) {
      std::string now = readOr(at(rel), "(missing)");
      EXPECT_THAT(now, ::testing::AnyOf(before.at(rel), after.at(rel))) << when << ": " << rel;
    }
  }

  std::map<std::string, std::string> contents(const std::vector<std::string>& rels) const {
    std::map<std::string, std::string> out;
    for (const auto& rel : rels) out[rel] = readOr(at(rel), "(missing)");
    return out;
  }

  // The calls after which the run is cut: every one of a run of at most `all` calls, else a
  // random sample (its seed printed, so the same cuts can be made again).
  std::vector<int64_t> cutsOf(int64_t total, int64_t all) {
    all = std::min(all, envNumber("QUELTA_POWERLOSS_SWEEP", all));
    std::vector<int64_t> cuts;
    if (total <= all) {
      for (int64_t n = 0; n < total; ++n) cuts.push_back(n);
      return cuts;
    }
    auto seed = static_cast<uint64_t>(envNumber("QUELTA_POWERLOSS_SEED", std::random_device{}()));
    std::mt19937_64 random(seed);
    std::uniform_int_distribution<int64_t> pick(0, total - 1);
    int64_t samples = envNumber("QUELTA_POWERLOSS_CUTS", 12);
    std::set<int64_t> chosen;
    while (static_cast<int64_t>(chosen.size()) < std::min(samples, total)) chosen.insert(pick(random));
    std::printf("cuts of %lld calls: %lld with QUELTA_POWERLOSS_SEED=%llu\n", static_cast<long long>(total),
                static_cast<long long>(samples), static_cast<unsigned long long>(seed));
    seedNote = fmt::format(" (QUELTA_POWERLOSS_SEED={})", seed);
    return {chosen.begin(), chosen.end()};
  }

  static std::string keptText(Unsynced keep) { return keep == Unsynced::Lost ? "nothing unsynced" : "half the unsynced writes"; }

  using Check = std::function<void(const std::string& when)>;
  struct Checks {
    Check always;    // after the cut, and after the run that follows it
    Check settled;   // after the run that follows the cut
    Check finished;  // after a cut that came when the run had ended
  };

  // Cuts the command at each chosen call, checks the disk, runs `next` to its end, checks again.
  // The last cut comes after the run ended: what it finished must then still be there.
  void sweep(const std::vector<std::string>& args, const std::vector<std::string>& next, int64_t all,
             const Checks& checks) {
    int64_t total = callsOf(args);
    ASSERT_GT(total, 0);
    std::vector<int64_t> cuts = cutsOf(total, all);
    cuts.push_back(Ended);
    int i = 0;
    for (int64_t n : cuts) {
      Unsynced keep = (i++ % 2 == 0) ? Unsynced::Lost : Unsynced::FirstHalf;
      std::string when = n == Ended ? fmt::format("cut after the run ended, keeping {}", keptText(keep))
                                    : fmt::format("cut after {} of {} calls, keeping {}{}", n, total, keptText(keep), seedNote);
      cutAfter(args, n, keep);
      checks.always(when);
      if (n == Ended && checks.finished) checks.finished(when);
      Outcome again = runProgram(next);
      EXPECT_EQ(again.exitCode, 0) << when << ", then " << fmt::format("{}", fmt::join(next, " ")) << ": " << again.err;
      checks.always(when + ", then run again");
      if (checks.settled) checks.settled(when + ", then run again");
      if (HasFailure()) return;  // the first cut that breaks is the one to replay
    }
  }

  // An install, update or pack switch: the cache and the record tell the truth, the player's
  // files stay, the next run brings every file of the version, and a finished run is kept.
  Checks installChecks(int version) {
    return {.always =
                [this](const std::string& when) {
                  expectCacheTruthful(when);
                  expectVersionRecordTrue(when);
                  expectPlayerFilesKept(when);
                },
            .settled =
                [this, version](const std::string& when) {
                  EXPECT_THAT(missingOrWrong(versions[version]), ::testing::IsEmpty()) << when;
                },
            .finished = [this, version](const std::string& when) { expectInstalled(when, version); }};
  }

  // Files the run rewrites: each holds its old or its new content, and the player's files stay;
  // a finished run leaves the new contents.
  Checks fileChecks(std::vector<std::string> rels, std::map<std::string, std::string> before,
                    std::map<std::string, std::string> after) {
    return {.always =
                [=, this](const std::string& when) {
                  expectOldOrNew(when, rels, before, after);
                  expectPlayerFilesKept(when);
                },
            .finished = [=, this](const std::string& when) { EXPECT_EQ(contents(rels), after) << when; }};
  }

  testing::TempDir work;
  std::string program = "lumo-cli";
  std::optional<std::string> input;  // the program's standard input
  std::string tree, published, baseUrl, templateDir, seedNote;
  std::string recordBefore;  // "CVERSION" on the prepared disk
  std::unique_ptr<devserver::Server> server;
  std::unique_ptr<LossyFs> disk;
  std::unique_ptr<Player> player;
  std::map<int, manifest::Manifest> versions;
};

TEST_F(PowerCutTest, FirstInstallFromTheArchiveParts) {
  publish(1);
  sweep({"update"}, {"update"}, 0, installChecks(1));
}

TEST_F(PowerCutTest, DeltaUpdate) {
  publish(1);
  installTemplate();
  publish(2);
  sweep({"update"}, {"update"}, 0, installChecks(2));
}

TEST_F(PowerCutTest, PackSwitch) {
  publish(1);
  installTemplate();
  sweep({"packs", "enable", std::string(PackID)}, {"update"}, 0, installChecks(1));
}

TEST_F(PowerCutTest, Clean) {
  publish(1);
  installTemplate();
  writeFile(templateDir + "/game/data/stale-from-an-old-version.dat", "not in the manifest");
  // A removal the power cut undid is harmless: the next clean removes the file again.
  Checks checks = installChecks(1);
  checks.settled = [&](const std::string& when) {
    expectInstalled(when, 1);
    EXPECT_FALSE(fs::exists(gameDir() + "/data/stale-from-an-old-version.dat")) << when;
  };
  sweep({"clean", "--yes"}, {"clean", "--yes"}, 400, checks);
}

// The options files and the preferences: each is its old or its new content at every cut.
TEST_F(PowerCutTest, OptionsSet) {
  publish(1);
  installTemplate();
  const std::vector<std::string> written = {"game/QXD9.ini", "game/ressystem/Option.mco",
                                            "config/LumoQuelta/launcher.json"};
  const std::vector<std::string> set = {"options", "set", "resolution=1280x720", "quality=medium",
                                        "vsync=false", "reshade=on", "multi-client=0"};
  prepare();
  auto before = contents(written);
  ASSERT_EQ(player->cli(set).exitCode, 0);
  auto after = contents(written);
  for (const auto& rel : written) ASSERT_NE(before[rel], after[rel]) << rel << " is one the run changes";
  Checks checks = fileChecks(written, before, after);
  checks.always = [&, oldOrNew = checks.always](const std::string& when) {
    oldOrNew(when);
    if (fs::exists(gameDir() + "/QXD9.ini.bak")) {
      EXPECT_EQ(readOr(gameDir() + "/QXD9.ini.bak", ""), before["game/QXD9.ini"]) << when;
    }
    expectCacheTruthful(when);
  };
  sweep(set, {"options"}, 0, checks);
}

// The launcher file is the old build or the new one, whole, at every call of the swap.
TEST_F(PowerCutTest, SelfUpdateSwap) {
  const std::string v1 = readOr(testing::programPath("lumo-standin-v1"), "");
  const std::string v2 = readOr(published, "");
  ASSERT_FALSE(v1.empty());
  ASSERT_NE(v1, v2);
  templateDir = work.file("with-launcher");
  writeFile(templateDir + "/launcher/lumo-launcher", v1);
  ::chmod((templateDir + "/launcher/lumo-launcher").c_str(), 0755);
  const std::string exe = at("launcher/lumo-launcher");
  auto build = [&] {
    std::string content = readOr(exe, "(missing)");
    return content == v1 ? std::string("v1") : content == v2 ? std::string("v2") : fmt::format("{} bytes of neither", content.size());
  };
  const std::vector<std::string> run = {"self-update", "--exe", exe};
  sweep(run, run, 600,
        {.always =
             [&](const std::string& when) {
               EXPECT_THAT(build(), ::testing::AnyOf("v1", "v2")) << when;
               expectPlayerFilesKept(when);
             },
         .settled =
             [&](const std::string& when) {
               EXPECT_EQ(build(), "v2") << when;
               // The old build stays beside it until the new one starts.
               EXPECT_THAT(work.names("state/live/launcher"),
                           ::testing::IsSubsetOf({"lumo-launcher", "lumo-launcher.old"}))
                   << when;
             },
         .finished = [&](const std::string& when) { EXPECT_EQ(build(), "v2") << when; }});
}

// The DPI store (beside the preferences) that a start of the client rewrites: the old or the
// new store at every cut, never an empty or damaged one.
TEST_F(PowerCutTest, DpiStore) {
  publish(1);
  installTemplate();
  const std::string store = "config/LumoQuelta/compat-layers.json";
  // A layer from before the wrapper was installed, which the start takes away.
  writeFile(templateDir + "/" + store, "{\n  \"" + gameDir() + "/Client.exe\": \"~ HIGHDPIAWARE\"\n}\n");
  const std::vector<std::string> written = {store};
  const std::vector<std::string> play = {"play", "--password-stdin", "--no-update", "--account", "demo"};
  input = "demo\n";
  prepare();
  auto before = contents(written);
  Outcome played = runProgram(play);
  ASSERT_EQ(played.exitCode, 0) << played.err << played.out;
  auto after = contents(written);
  ASSERT_NE(before, after) << "the start rewrites the store";
  sweep(play, play, 200, fileChecks(written, before, after));
}

TEST_F(PowerCutTest, PreferencesChange) {
  publish(1);
  installTemplate();
  const std::vector<std::string> written = {"config/LumoQuelta/launcher.json"};
  prepare();
  ASSERT_EQ(player->cli({"multi-client", "on"}).exitCode, 0);
  auto before = contents(written);
  // The preferences file as it stands after the first change is the one the cut change meets.
  fs::copy(disk->live(), work.file("with-prefs"), fs::copy_options::recursive);
  templateDir = work.file("with-prefs");
  for (const auto& [rel, content] : PlayerFiles) fs::remove(templateDir + "/" + rel);
  prepare();
  ASSERT_EQ(player->cli({"multi-client", "off"}).exitCode, 0);
  auto after = contents(written);
  ASSERT_NE(before, after);
  sweep({"multi-client", "off"}, {"multi-client"}, 600, fileChecks(written, before, after));
}

// The old launcher's install on a disk of its own moves into the game folder on another: every
// file of the player is at one place or the other, whole, at every cut of either disk, also
// when the old disk had flushed everything on its own just before.
TEST_F(PowerCutTest, MigrationMoveAcrossTwoDisks) {
  publish(1);
  std::string oldTemplate = work.file("old-template");
  fs::create_directories(oldTemplate + "/old");
  fs::copy(demoGame().v1, oldTemplate + "/old", fs::copy_options::recursive);
  writeFile(oldTemplate + "/old/reslauncher/settings.ini", "CVERSION=1\n");
  writeFile(oldTemplate + "/old/Launcher.exe", "old launcher");
  writeFile(oldTemplate + "/old/LUpdater.exe", "old updater");
  writeFile(oldTemplate + "/old/notes.txt", "the player's notes");
  writeFile(oldTemplate + "/old/screenshots/shot1.png", "png");
  LossyFs oldDisk(work.file("old-state"), work.file("old-disk"));
  ASSERT_TRUE(oldDisk.ok());
  const std::string old = work.file("old-disk/old");
  std::map<std::string, std::string> original;
  for (const auto& entry : fs::recursive_directory_iterator(oldTemplate + "/old")) {
    std::string rel = entry.path().lexically_relative(oldTemplate + "/old").string();
    if (entry.is_regular_file() && rel != "Launcher.exe" && rel != "LUpdater.exe") original[rel] = readOr(entry.path(), "");
  }
  const std::string quietGame = "lumo-powerloss-" + std::to_string(::getpid()) + ".exe";
  const std::vector<std::string> move = {"migrate", "--game-process", quietGame, "--from", old};
  auto prepareBoth = [&] {
    prepare();
    fill(oldDisk, oldTemplate);
  };
  auto nothingLost = [&](const std::string& when, bool allMoved) {
    for (const auto& [rel, content] : original) {
      if (rel == "reslauncher/settings.ini") continue;  // the update after the move records its version there
      std::string atTarget = readOr(gameDir() + "/" + rel, "(missing)");
      std::string atSource = readOr(old + "/" + rel, "(missing)");
      if (allMoved) {
        EXPECT_EQ(atTarget, content) << when << ": " << rel;
      } else {
        EXPECT_TRUE(atTarget == content || atSource == content)
            << when << ": " << rel << " is \"" << atTarget << "\" in the game folder and \"" << atSource << "\" in the old one";
      }
    }
    expectPlayerFilesKept(when);
  };

  prepareBoth();
  int64_t targetBefore = disk->calls(), sourceBefore = oldDisk.calls();
  Outcome full = runProgram(move);
  ASSERT_EQ(full.exitCode, 0) << full.err << full.out;
  const int64_t targetCalls = disk->calls() - targetBefore, sourceCalls = oldDisk.calls() - sourceBefore;
  nothingLost("after a whole move", true);

  std::vector<std::pair<LossyFs*, int64_t>> cuts;
  for (int64_t n : cutsOf(targetCalls, 0)) cuts.emplace_back(disk.get(), n);
  for (int64_t n : cutsOf(sourceCalls, 0)) cuts.emplace_back(&oldDisk, n);
  int i = 0;
  for (auto [cutDisk, n] : cuts) {
    const bool oldDiskFlushed = i++ % 2 == 1;
    std::string when = fmt::format("cut after {} calls on the {} disk{}{}", n, cutDisk == &oldDisk ? "old" : "game",
                                   oldDiskFlushed ? ", the old disk having flushed everything" : "", seedNote);
    prepareBoth();
    LossyFs* other = cutDisk == &oldDisk ? disk.get() : &oldDisk;
    Killer killer;
    cutDisk->cutAfter(cutDisk->calls() + n, [&] {
      other->cutAfter(other->calls(), nullptr);  // the power is off on both
      killer.fire();
    });
    auto child = testing::Subprocess::start(argvOf(move), player->environment());
    ASSERT_TRUE(child) << child.error().text();
    killer.started((*child)->pid());
    (*child)->wait(60s);
    if (oldDiskFlushed) oldDisk.syncAll();
    disk->cut();
    oldDisk.cut();
    nothingLost(when, false);
    Outcome again = runProgram(move);
    EXPECT_EQ(again.exitCode, 0) << when << ", then moved again: " << again.err << again.out;
    nothingLost(when + ", then moved again", true);
    if (HasFailure()) return;
  }
}

// The table's own check: a writer that renames before it flushes the file is caught (after a
// cut the file is empty), and the same writer in the right order passes.
TEST_F(PowerCutTest, CatchesAWriterThatRenamesBeforeItsFsync) {
  // Every call of this small run is cut, also in the sanitizer runs, so the fault's few calls
  // are never left out of a sample.
  testing::ScopedEnv everyCall;
  everyCall.unset("QUELTA_POWERLOSS_SWEEP");
  program = "lumo-planted-writer";
  templateDir = work.file("with-settings");
  writeFile(templateDir + "/config/settings.txt", "the old settings");
  const std::vector<std::string> rels = {"config/settings.txt"};
  const std::map<std::string, std::string> before = {{rels[0], "the old settings"}};
  const std::map<std::string, std::string> after = {{rels[0], "the new settings"}};
  auto sweepWriter = [&](std::vector<std::string> args) {
    sweep(args, {at(rels[0]), "the new settings"}, 600, fileChecks(rels, before, after));
  };
  ::testing::TestPartResultArray caught;
  {
    ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &caught);
    sweepWriter({at(rels[0]), "the new settings", "--rename-before-fsync"});
  }
  ASSERT_GE(caught.size(), 1) << "the planted fault went unnoticed";
  EXPECT_THAT(caught.GetTestPartResult(0).message(), ::testing::HasSubstr("config/settings.txt"));
  EXPECT_THAT(caught.GetTestPartResult(0).message(), ::testing::HasSubstr("Actual: \"\"\n"));
  sweepWriter({at(rels[0]), "the new settings"});
}

}  // namespace
}  // namespace quelta::e2e
