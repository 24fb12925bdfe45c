#include "e2e.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "core/files.hpp"
#include "core/json.hpp"
#include "core/sha256.hpp"
#include "core/text.hpp"
#include "manifest/cache.hpp"
#include "publish/publish.hpp"
#include "support/signed_tree.hpp"

namespace quelta::e2e {

namespace fs = std::filesystem;
using testing::Environment;
using testing::Outcome;
using testing::programPath;
using testing::Subprocess;

namespace {

Environment toolEnvironment() { return {{"PATH", "/usr/bin:/bin"}}; }

// An empty Error means success, as in the other helpers here. The text names the program and keeps
// its standard error, which is all that a failing test shows of it.
Error runTool(std::vector<std::string> argv) {
  Outcome done = Subprocess::run(argv, toolEnvironment());
  if (done.exitCode == 0) return {};
  return errorf("{} exited with {} (signal {}): {}", argv[0], done.exitCode, done.signal, done.err);
}

// Fills game only when every part was written.
Error writeDemoGame(const std::string& root, DemoGame& game) {
  DemoGame written{root + "/v1", root + "/v2", root + "/pack"};
  std::string generator = programPath("lumo-demo-game");
  std::string client = programPath("lumo-demo-client");
  for (auto [out, version] : {std::pair{written.v1, "1"}, {written.v2, "2"}}) {
    if (auto err =
            runTool({generator, "--small", "--client", client, "--out", out, "--version", version}))
      return err;
  }
  // The pack is generated once and without a version, because both versions of the game offer the
  // same one.
  if (auto err = runTool({generator, "--small", "--pack-out", written.pack})) return err;
  game = written;
  return {};
}

}  // namespace

// The statics are set up in this order on the first call, so the folder exists before the
// generator writes to it, and it stays until the process ends. A failure is remembered and not
// retried: each later call reports it again and returns empty paths.
const DemoGame& demoGame() {
  static testing::TempDir root;
  static DemoGame game;
  static Error err = writeDemoGame(root.path(), game);
  if (err) ADD_FAILURE() << "demo game: " << err.text();
  return game;
}

Error publishGame(const std::string& tree, const std::string& baseUrl, const std::string& game,
                  int version, int parts, const std::string& previous) {
  publish::Options o;
  o.out = tree;
  o.baseUrl = baseUrl;
  o.version = version;
  o.game = game;
  if (!previous.empty()) o.previous = {{previous, version - 1}};
  o.packs = {{std::string(PackID), demoGame().pack, std::string(PackName),
              std::string(PackDescription), "1.0"}};
  o.parts = parts;
  o.zstdLevel = 1;
  o.ctx = background();
  o.signing.releaseKeys = {testing::developmentKeysDir() + "/release.key"};
  o.signing.timestampKeys = {testing::developmentKeysDir() + "/timestamp.key"};
  auto summary = publish::Publish(o);
  return summary ? Error() : summary.error();
}

Error publishDemo(const std::string& tree, const std::string& baseUrl, int version) {
  const DemoGame& game = demoGame();
  // Any version other than 1 publishes the second tree as version 2, with the first as its
  // predecessor.
  return version == 1 ? publishGame(tree, baseUrl, game.v1, 1, 4)
                      : publishGame(tree, baseUrl, game.v2, 2, 4, game.v1);
}

Result<manifest::Manifest> readManifest(const std::string& tree) {
  auto text = files::readFile(tree + "/manifest.json");
  if (!text) return Unexpected(text.error());
  return manifest::Parse(*text);
}

// The result object is the last line, after any progress reports. No output, or a last line that
// is not JSON, gives a null value, so the caller's comparison fails.
json::Value resultOf(std::string_view out) {
  auto lines = testing::splitLines(out);
  if (lines.empty()) return {};
  return json::parse(lines.back()).value_or(json::Value());
}

Result<std::vector<Report>> parseReports(std::string_view out) {
  static const std::set<std::string> keys = {"message",    "phase", "file",       "files",
                                             "totalFiles", "bytes", "totalBytes", "bytesPerSecond",
                                             "etaSeconds", "done"};
  std::vector<Report> reports;
  for (const auto& line : testing::splitLines(out)) {
    auto v = json::parse(line);
    if (!v) return Unexpected(wrapf(v.error(), "report {}", quote(line)));
    if (v->is_object() && v->contains("result")) continue;  // the closing result object
    std::set<std::string> got;
    if (v->is_object())
      for (const auto& [key, _] : v->items()) got.insert(key);
    if (got != keys) return Unexpected(errorf("report {}: not the keys of a report", quote(line)));
    try {
      reports.push_back({(*v)["message"].get<std::string>(), (*v)["file"].get<std::string>(),
                         (*v)["files"].get<int64_t>(), (*v)["totalFiles"].get<int64_t>(),
                         (*v)["bytes"].get<int64_t>(), (*v)["totalBytes"].get<int64_t>(),
                         (*v)["done"].get<bool>(), (*v)["phase"].get<std::string>()});
    } catch (const json::Value::exception& e) {
      return Unexpected(errorf("report {}: {}", quote(line), e.what()));
    }
  }
  return reports;
}

// Folds neighbouring repeats and nothing else: A, A, B, A becomes A, B, A, so a phase that comes
// back stays visible.
std::vector<std::string> phases(const std::vector<Report>& reports) {
  std::vector<std::string> out;
  for (const auto& r : reports)
    if (out.empty() || out.back() != r.message) out.push_back(r.message);
  return out;
}

std::vector<Report> withMessage(const std::vector<Report>& reports, std::string_view message) {
  std::vector<Report> out;
  for (const auto& r : reports)
    if (r.message == message) out.push_back(r);
  return out;
}

Environment Player::environment() const {
  size_t hostStart = manifestUrl_.find("://");
  std::string origin = manifestUrl_.substr(0, manifestUrl_.find('/', hostStart == std::string::npos ? 0 : hostStart + 3));
  auto at = [&](std::string_view path) { return origin + std::string(path); };
  Environment env{
      {"PATH", "/usr/bin:/bin"},
      {"HOME", home_.file("home")},
      {"XDG_CONFIG_HOME", configDir()},
      {"XDG_CACHE_HOME", home_.file("cache")},
      {"QUELTA_GAME_DIR", gameDir()},
      {"QUELTA_MANIFEST_URL", manifestUrl_},
      {"QUELTA_NEWS_URL", at(devserver::NewsPath)},
      {"QUELTA_AUTH_URL", at(devserver::SignInPath)},
      {"QUELTA_SELFUPDATE_URL", at(devserver::SelfUpdateBasePath)},
      {"QUELTA_CLIENT_CONFIG_URL", at(devserver::ClientConfigPath)},
      {"QUELTA_STORE_URL", at("/shop")},
      {"QUELTA_WEB_URL", origin},
      {"QUELTA_STATUS_URL", at(devserver::StatusPath)},
      {"QUELTA_BEAT_URL", at(devserver::BeatPath)},
      {"QUELTA_EVENT_URL", at(devserver::EventPath)},
  };
  testing::passSanitizerOptions(env);
  for (const auto& [name, value] : extraEnv_) env[name] = value;
  return env;
}

testing::Outcome Player::cli(std::vector<std::string> args) const {
  args.insert(args.begin(), programPath("lumo-cli"));
  return Subprocess::run(args, environment(), std::chrono::seconds(60));
}

// Returns while the program is still running, for tests that act on it meanwhile; the caller owns
// the process.
Result<std::unique_ptr<Subprocess>> Player::startCli(std::vector<std::string> args) const {
  args.insert(args.begin(), programPath("lumo-cli"));
  return Subprocess::start(args, environment());
}

manifest::Manifest installManyFiles(const std::string& tree, const std::string& baseUrl, const std::string& gameDir,
                                    int count, const std::set<int>& gates) {
  manifest::Manifest m;
  m.Version = 1;
  for (int i = 0; i < count; ++i) {
    std::string path = fmt::format("data/{:03}/file{:05}.bin", i % 100, i);
    std::string content = fmt::format("{:0>1024}", i);
    bool gate = gates.contains(i);
    if (gate) {
      fs::create_directories(fs::path(gameDir + "/" + path).parent_path());
      EXPECT_EQ(::mkfifo((gameDir + "/" + path).c_str(), 0644), 0);
    } else {
      writeFile(gameDir + "/" + path, content);
    }
    m.Files.push_back({.Path = path, .SHA256 = sha256Hex(content), .Size = gate ? 0 : 1024,
                       .URL = baseUrl + "/files/" + path, .Deltas = {}});
  }
  writeFile(gameDir + "/reslauncher/settings.ini", "[Launcher]\nCVERSION=1\n");
  writeFile(tree + "/manifest.json", m.Bytes().value_or(""));
  EXPECT_FALSE(testing::signTree(tree));
  return m;
}

FeedGate::FeedGate(std::string pipe, std::optional<std::chrono::milliseconds> endAfter)
    : thread_([pipe = std::move(pipe), endAfter](std::stop_token stop) {
        // A reader that went away must not end the test program.
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
        int fd = -1;
        while (!stop.stop_requested() && (fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        auto end = std::chrono::steady_clock::now() + endAfter.value_or(std::chrono::hours(1));
        while (!stop.stop_requested() && std::chrono::steady_clock::now() < end && ::write(fd, "x", 1) == 1)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (fd >= 0) ::close(fd);
      }) {}

void writeFile(const std::string& path, const std::string& content) {
  // Missing parent folders are made first, since opening a file does not create them. An existing
  // file is replaced.
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

std::map<std::string, std::string> filesBelow(const std::string& dir) {
  std::map<std::string, std::string> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file(ec))
      found[it->path().lexically_relative(dir).string()] = files::readFile(it->path().string()).value_or("?");
  }
  return found;
}

std::vector<std::string> leftovers(const std::string& gameDir) {
  std::vector<std::string> found;
  std::error_code ec;
  // Errors end the walk instead of throwing, so a missing game folder has no leftovers. That is
  // why the loop uses increment(ec) and not ++.
  for (auto it = fs::recursive_directory_iterator(gameDir, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    // A .dl- name counts just when it is a folder, and a .patch- name just with the .partial
    // ending; a .tmp ending is enough by itself.
    if (name.ends_with(".tmp") || (name.starts_with(".patch-") && name.ends_with(".partial")) ||
        (name.starts_with(".dl-") && it->is_directory()))
      found.push_back(it->path().lexically_relative(gameDir).generic_string());
  }
  return found;
}

std::vector<std::string> folderProblems(const std::string& gameDir, const manifest::Manifest& m,
                                        const std::vector<std::string>& packs) {
  std::set<std::string> wanted(packs.begin(), packs.end());
  // The chosen packs are merged in first, so their files and digests are checked like those of the
  // game.
  manifest::Manifest full =
      m.WithPacks([&](std::string_view id) { return wanted.contains(std::string(id)); });
  std::vector<std::string> problems;
  // A file that cannot be hashed, such as a missing one, is a problem with its error text. The
  // manifest's digest is put in lower case before comparing, so letter case alone is no
  // difference.
  for (const auto& e : full.Files) {
    auto digest = manifest::HashFile(files::joinManifestPath(gameDir, e.Path));
    if (!digest)
      problems.push_back(e.Path + ": " + digest.error().text());
    else if (*digest != toLower(e.SHA256))
      problems.push_back(e.Path + ": digest " + *digest);
  }
  for (const auto& left : leftovers(gameDir)) problems.push_back(left + ": left behind");
  return problems;
}

std::vector<manifest::Entry> changedEntries(const manifest::Manifest& previous,
                                            const manifest::Manifest& next) {
  std::vector<manifest::Entry> out;
  for (const auto& e : next.Files) {
    // New files and files with another digest are returned as they stand in next; files that exist
    // just in previous are not reported.
    const manifest::Entry* old = findEntry(previous, e.Path);
    if (!old || toLower(old->SHA256) != toLower(e.SHA256)) out.push_back(e);
  }
  return out;
}

// The result points into m.Files, so m must outlive it and stay unchanged; a temporary manifest
// would leave it dangling. Null means that no entry has exactly this path.
const manifest::Entry* findEntry(const manifest::Manifest& m, std::string_view path) {
  for (const auto& e : m.Files)
    if (e.Path == path) return &e;
  return nullptr;
}

void ServedDemo::SetUp() {
  ASSERT_FALSE(demoGame().v1.empty());
  auto accounts = devserver::loadAccounts(std::string(QUELTA_SOURCE_DIR) + "/tools/lumo-devserver/demo-accounts.json");
  ASSERT_TRUE(accounts.has_value()) << accounts.error().text();
  auto started = devserver::Server::start({.root = work.file("tree"), .accounts = *accounts});
  ASSERT_TRUE(started.has_value()) << started.error().text();
  server = std::move(*started);
  baseUrl = server->url() + std::string(devserver::TreePrefix);
  ASSERT_FALSE(publishDemo(work.file("tree"), baseUrl, 1));
  player = std::make_unique<Player>(baseUrl + "/manifest.json");
}

void ServedDemo::TearDown() {
  if (server) server->stop();
}

testing::Environment ServedDemo::signInEnvironment() {
  return {{"QUELTA_AUTH_URL", server->tlsUrl() + "/api/v1/auth/login"},
          {"QUELTA_CA_BUNDLE", work.write("ca.pem", server->certificatePem())}};
}

void ServedDemo::playAgainstTheDemoService() {
  for (const auto& [name, value] : signInEnvironment()) player->setEnv(name, value);
  player->setEnv("QUELTA_BEAT_URL", server->tlsUrl() + std::string(devserver::BeatPath));
  player->setEnv("LUMO_DEMO_CLIENT_SECONDS", "0");
}

void ServedGame::SetUp() {
  // An empty path means that the demo game could not be made, and the test stops before it starts
  // a server.
  ASSERT_FALSE(demoGame().v1.empty());
  tree = work.file("tree");
  auto started = devserver::Server::start({.root = tree, .tlsPort = -1});
  ASSERT_TRUE(started.has_value()) << started.error().text();
  server = std::move(*started);
  // The address is known once the server runs, and the player needs it, hence this order.
  baseUrl = server->url() + std::string(devserver::TreePrefix);
  player = std::make_unique<Player>(baseUrl + "/manifest.json");
}

void ServedGame::TearDown() {
  // TearDown also runs when SetUp stopped early, and then there may be no server.
  if (server) server->stop();
}

manifest::Manifest ServedGame::publish(int version) {
  Error err = publishDemo(tree, baseUrl, version);
  // A function that returns a value cannot use ASSERT, so a failure is recorded and the test goes
  // on with an empty manifest.
  EXPECT_FALSE(err) << err.text();
  auto m = readManifest(tree);
  EXPECT_TRUE(m.has_value()) << m.error().text();
  return m.value_or(manifest::Manifest{});
}

manifest::Manifest ServedGame::publishGame(const std::string& game, int version, int parts) {
  // The e2e:: is needed: inside the class the plain name means this member, which hides the free
  // function.
  Error err = e2e::publishGame(tree, baseUrl, game, version, parts);
  EXPECT_FALSE(err) << err.text();
  auto m = readManifest(tree);
  EXPECT_TRUE(m.has_value()) << m.error().text();
  return m.value_or(manifest::Manifest{});
}

std::string ServedGame::pathOf(const std::string& url) const {
  // Turns a full address into the path that the server sees; one that does not begin with the
  // server's address is returned unchanged.
  return url.starts_with(server->url()) ? url.substr(server->url().size()) : url;
}

}  // namespace quelta::e2e
