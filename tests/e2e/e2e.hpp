// What the end-to-end tests share: the demo game written once per test program, publishing
// it, a player's machine whose lumo-cli runs see only their own folders and server, the
// progress reports of `--json`, and the check of a game folder against a manifest.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "devserver/server.hpp"
#include "manifest/manifest.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

namespace quelta::e2e {

inline constexpr std::string_view PackID = "reshade";
inline constexpr std::string_view PackName = "ReShade post-processing";
inline constexpr std::string_view PackDescription = "Sharper colours and ambient occlusion";

// The small demo game (lumo-demo-game --small): versions 1 and 2 and the optional pack.
struct DemoGame {
  std::string v1, v2, pack;
};
// Written on first use and kept until the test program ends; empty paths when that failed.
const DemoGame& demoGame();

// Publishes a game folder as this version into tree, with every address below baseUrl (the
// tree's own address, such as ".../launcher"), the demo game's optional pack, deltas from the
// previous folder (if any) and the archive cut into parts (0: one download only).
Error publishGame(const std::string& tree, const std::string& baseUrl, const std::string& game,
                  int version, int parts, const std::string& previous = "");
// The demo game's version 1, or version 2 with deltas from version 1, with four parts.
Error publishDemo(const std::string& tree, const std::string& baseUrl, int version);
Result<manifest::Manifest> readManifest(const std::string& tree);

// One line of `lumo-cli update --json`.
struct Report {
  std::string message;
  std::string file;
  int64_t files = 0;
  int64_t totalFiles = 0;
  int64_t bytes = 0;
  int64_t totalBytes = 0;
  bool done = false;
  std::string phase;
};
// The result object that ends a --json run: its last line (null when there is none).
json::Value resultOf(std::string_view out);
// Every line of out but the closing result object, each a JSON object with exactly the
// report's keys (message, phase, file, files, totalFiles, bytes,
// totalBytes, bytesPerSecond, etaSeconds, done).
Result<std::vector<Report>> parseReports(std::string_view out);
// The messages in order, a run of equal ones counted once.
std::vector<std::string> phases(const std::vector<Report>& reports);
std::vector<Report> withMessage(const std::vector<Report>& reports, std::string_view message);

// A player's machine: its own configuration and cache folders and game folder, and lumo-cli
// runs whose whole environment is these and the game service's addresses: the manifest
// address, and every other endpoint at the devserver's path on the manifest's server, so no
// built-in address is ever looked up.
class Player {
 public:
  explicit Player(std::string manifestUrl) : manifestUrl_(std::move(manifestUrl)) {}
  std::string gameDir() const { return home_.file("game"); }
  std::string configDir() const { return home_.file("config"); }
  testing::Environment environment() const;
  // Set (or replaced) in the environment of every later run, such as DISPLAY.
  void setEnv(const std::string& name, const std::string& value) { extraEnv_[name] = value; }
  testing::Outcome cli(std::vector<std::string> args) const;
  Result<std::unique_ptr<testing::Subprocess>> startCli(std::vector<std::string> args) const;

 private:
  std::string manifestUrl_;
  testing::TempDir home_;
  testing::Environment extraEnv_;
};

// What is wrong with the game folder against the manifest with the named packs: a file
// missing or with another digest, a "*.tmp" file anywhere, a ".dl-*" folder. Empty when the
// folder is complete and clean.
std::vector<std::string> folderProblems(const std::string& gameDir, const manifest::Manifest& m,
                                        const std::vector<std::string>& packs = {});
// Writes content to path, creating its folders.
void writeFile(const std::string& path, const std::string& content);

// A game of count small files, all of them installed in gameDir, with a manifest (version 1)
// of its own in the served tree: verifying it reads every file. The files at the indexes of
// gates are pipes that stand for a slow disk (a FeedGate sends their bytes), so a verify is
// surely under way when a test stops it.
manifest::Manifest installManyFiles(const std::string& tree, const std::string& baseUrl, const std::string& gameDir,
                                    int count, const std::set<int>& gates);

// Writes a byte into the pipe every 10 ms once a reader has opened it, and ends the file after
// the time given (without one, when destroyed).
class FeedGate {
 public:
  explicit FeedGate(std::string pipe, std::optional<std::chrono::milliseconds> endAfter = std::nullopt);

 private:
  std::jthread thread_;
};
// Temporary files (*.tmp) and download folders (.dl-*) anywhere below the folder.
std::vector<std::string> leftovers(const std::string& gameDir);
// Every regular file below dir by its path relative to dir, with its content; empty when dir
// is missing.
std::map<std::string, std::string> filesBelow(const std::string& dir);

// The entries of next whose path is new or whose digest changed since previous.
std::vector<manifest::Entry> changedEntries(const manifest::Manifest& previous,
                                            const manifest::Manifest& next);
const manifest::Entry* findEntry(const manifest::Manifest& m, std::string_view path);

// A test with the demo game's version 1 and the demo accounts served by the devserver on
// 127.0.0.1 over HTTP and HTTPS (a certificate of its own, which no system trusts), and one
// player whose manifest address is the HTTP one.
class ServedDemo : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // QUELTA_AUTH_URL at the HTTPS sign-in and QUELTA_CA_BUNDLE trusting its certificate.
  testing::Environment signInEnvironment();
  // The player's runs sign in over HTTPS, send heartbeats there and start a demo client that
  // ends at once: what a play run needs.
  void playAgainstTheDemoService();

  testing::TempDir work;
  std::unique_ptr<devserver::Server> server;
  std::string baseUrl;
  std::unique_ptr<Player> player;
};

// A test with a published tree served by the devserver on 127.0.0.1 and one player.
class ServedGame : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Publishes a version and reads back its manifest.
  manifest::Manifest publish(int version);
  manifest::Manifest publishGame(const std::string& game, int version, int parts);
  // The server's path of an address in the published tree.
  std::string pathOf(const std::string& url) const;

  testing::TempDir work;
  std::string tree;
  std::unique_ptr<devserver::Server> server;
  std::string baseUrl;
  std::unique_ptr<Player> player;
};

}  // namespace quelta::e2e
