// Pre-loading the next version, through lumo-publish --next, the devserver and lumo-cli:
//   - the update of a release whose files were pre-loaded against a cold update of the same
//     release in the same run, both at 100 Mbit/s (goal: a tenth of the time);
//   - the rate a pre-load run keeps against its cap ("predownloadLimit"), both ways within 10 %;
//   - a foreground update beside a pre-load run that pauses for it, against the update alone.
// The game is 64 files of 4 MiB (times QUELTA_BENCH_SCALE), of which the next version
// rewrites a quarter and adds two.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/bench.hpp"
#include "bench/devserver_env.hpp"
#include "core/files.hpp"
#include "devserver/server.hpp"

namespace fs = std::filesystem;
using namespace quelta;

namespace {

constexpr int64_t MiB = 1 << 20;
// 100 Mbit/s as lumo-cli's cap on all its downloads together (1024-byte k).
constexpr std::string_view LineCap = "12207k";
constexpr int Files = 64;

void fail(const std::string& what) {
  std::fprintf(stderr, "bench: %s\n", what.c_str());
  std::exit(1);
}

struct Bench {
  std::string dir, bin;
  int64_t fileSize = 0;
  std::unique_ptr<devserver::Server> server;

  std::string url(std::string_view rel) const { return server->url() + "/launcher/" + std::string(rel); }
  std::string tree() const { return dir + "/root"; }

  // Version v of the game: Client.exe and the files, a quarter of them rewritten for each
  // version after the first, two more from version 2 on.
  std::string game(int v) const {
    std::string out = fmt::format("{}/game-{}", dir, v);
    if (fs::exists(out)) return out;
    fs::create_directories(out + "/data");
    std::ofstream(out + "/Client.exe") << "client " << v;
    for (int i = 0; i < Files + (v > 1 ? 2 : 0); ++i) {
      int version = (i % 4 == 0 || i >= Files) ? v : 1;
      std::string source = fmt::format("{}/source-{}-{}.bin", dir, i, version);
      if (!fs::exists(source)) {
        bench::writePseudoRandom(source, fileSize);
        // Each file and version its own content: the pseudo-random stream starts alike.
        std::ofstream(source, std::ios::in | std::ios::out | std::ios::binary) << fmt::format("{}-{}", i, version);
      }
      fs::create_hard_link(source, fmt::format("{}/data/file{:03}.bin", out, i));
    }
    return out;
  }

  void publish(int version, bool next) const {
    std::string keys = std::string(devserver::DevelopmentKeys);
    bench::shell(fmt::format("{}/lumo-publish --out {} --base-url {} --version {} --game {} --no-archive "
                             "--chunk-min-size 0 --delta-max-size 0 --release-key {}/release.key "
                             "--timestamp-key {}/timestamp.key --quiet{}",
                             bin, tree(), url(""), version, game(version), keys, keys, next ? " --next" : ""));
  }

  // A player's machine with version 1 installed (copied from the game folder, so no run is
  // needed for it), and the environment of its runs.
  std::vector<std::string> player(const std::string& name, int64_t predownloadLimit = 0) const {
    std::string home = dir + "/player-" + name;
    fs::remove_all(home);
    fs::create_directories(home + "/config/LumoQuelta");
    fs::copy(game(1), home + "/game", fs::copy_options::recursive);
    fs::create_directories(home + "/game/reslauncher");
    std::ofstream(home + "/game/reslauncher/settings.ini") << "CVERSION=1\n";
    if (predownloadLimit > 0)
      std::ofstream(home + "/config/LumoQuelta/launcher.json") << fmt::format("{{\"predownloadLimit\": {}}}", predownloadLimit);
    return bench::playerEnvironment(home, url("manifest.json"), server->url());
  }
};

void waitFor(pid_t pid, const std::string& what) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) fail(what + " failed");
}

// Seconds of one lumo-cli run.
double cli(const Bench& b, const std::vector<std::string>& env, const std::vector<std::string>& args) {
  std::vector<std::string> argv{b.bin + "/lumo-cli"};
  argv.insert(argv.end(), args.begin(), args.end());
  return bench::seconds([&] { waitFor(bench::spawnWith(argv, env), "lumo-cli " + args.front()); });
}

// The release of version 2 pre-loaded against a cold update to it, at 100 Mbit/s.
void compareSwitch(Bench& b) {
  b.publish(1, false);
  b.publish(2, true);
  auto staged = b.player("staged");
  cli(b, staged, {"predownload", "now"});
  b.publish(2, false);
  auto cold = b.player("cold");
  const std::string cap(LineCap);
  double ours = cli(b, staged, {"update", "--limit-rate", cap}), peer = cli(b, cold, {"update", "--limit-rate", cap});
  bench::report({"predownload: update of a pre-loaded release vs a cold update, 100 Mbit/s", ours, peer, 0.1});
}

// A pre-load run's rate against its cap: the bytes it fetched over its time.
void compareCap(Bench& b) {
  b.publish(1, false);
  b.publish(2, true);
  const int64_t cap = std::max<int64_t>(static_cast<int64_t>(8 * MiB * bench::scale()), 512 << 10);
  auto env = b.player("capped", cap);
  const double changed = static_cast<double>((Files / 4 + 2) * b.fileSize);
  double seconds = cli(b, env, {"predownload", "now"});
  double rate = changed / seconds;
  bench::report({"predownload: rate vs its cap", rate, static_cast<double>(cap), 1.1, "B/s"});
  bench::report({"predownload: its cap vs the rate", static_cast<double>(cap), rate, 1.1, "B/s"});
}

// An update of version 1 to 2 while a pre-load of version 3 waits beside it, against the
// update alone.
void compareBeside(Bench& b) {
  b.publish(2, false);
  b.publish(3, true);
  auto alone = b.player("alone");
  auto beside = b.player("beside", 1 << 20);
  const std::string cap(LineCap);
  double peer = cli(b, alone, {"update", "--limit-rate", cap});
  // Stopped by the benchmark at the end, which it reports on standard error.
  pid_t staging = bench::spawnWith({b.bin + "/lumo-cli", "predownload", "now"}, beside, true, true);
  double ours = cli(b, beside, {"update", "--limit-rate", cap});
  ::kill(staging, SIGTERM);
  int status = 0;
  ::waitpid(staging, &status, 0);
  bench::report({"predownload: update beside a paused pre-load vs the update alone, 100 Mbit/s", ours, peer, 1.1});
}

}  // namespace

int main() {
  Bench b;
  b.dir = bench::makeTempDir("predownload");
  b.bin = bench::programsDir();
  b.fileSize = std::max<int64_t>(static_cast<int64_t>(4 * MiB * bench::scale()), 64 << 10);
  fs::create_directories(b.tree());
  auto started = devserver::Server::start({.root = b.tree(), .tlsPort = -1});
  if (!started) fail("devserver: " + started.error().text());
  b.server = std::move(*started);
  compareSwitch(b);
  compareCap(b);
  compareBeside(b);
  b.server->stop();
  fs::remove_all(b.dir);
  return 0;
}
