// The window program against a bare toolkit window, both offscreen, the launcher's endpoints
// on a devserver on loopback: time from process start to the first painted frame (at most 4x
// the bare window and at most 300 ms), and the idle window's resident memory (under 80 MiB).
#include <fmt/format.h>

#include <cstdio>
#include <memory>
#include <string>

#include "bench/bench.hpp"
#include "devserver/server.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace quelta;

constexpr double firstPaintBudget = 0.300;
constexpr double idleMemoryBudgetMiB = 80;

std::string environment(const devserver::Server& server, const testing::TempDir& home) {
  std::string api = server.url();
  return fmt::format(
      "env -i PATH=/usr/bin:/bin HOME='{0}' XDG_CONFIG_HOME='{0}/config' "
      "XDG_CACHE_HOME='{0}/cache' "
      "XDG_RUNTIME_DIR='{0}' QT_QPA_PLATFORM=offscreen QUELTA_GAME_DIR='{0}/game' "
      "QUELTA_MANIFEST_URL={1}{2} QUELTA_NEWS_URL={1}{3} QUELTA_STATUS_URL={1}{4} "
      "QUELTA_CLIENT_CONFIG_URL={1}{5} "
      "QUELTA_SELFUPDATE_URL={1}{6} QUELTA_AUTH_URL={1}{7} QUELTA_EVENT_URL={1}{8} "
      "QUELTA_WEB_URL={1}/ "
      "QUELTA_GAME_SERVER=127.0.0.1",
      home.path(), api, devserver::ManifestPath, devserver::NewsPath, devserver::StatusPath,
      devserver::ClientConfigPath, devserver::SelfUpdateBasePath, devserver::SignInPath,
      devserver::EventPath);
}

double residentMiB(const std::string& command) {
  std::unique_ptr<FILE, decltype(&pclose)> out(popen(command.c_str(), "r"), pclose);
  long kib = 0;
  if (!out || std::fscanf(out.get(), "%ld", &kib) != 1) {
    std::fprintf(stderr, "bench: no memory figure from %s\n", command.c_str());
    std::exit(1);
  }
  return static_cast<double>(kib) / 1024;
}

}  // namespace

int main() {
  testing::TempDir home;
  auto server = devserver::Server::start({.tlsPort = -1});
  if (!server) {
    std::fprintf(stderr, "bench: devserver: %s\n", server.error().text().c_str());
    return 1;
  }
  std::string run = environment(**server, home) + " " + QUELTA_WINDOW_PROBE;
  bench::shell(run + " paint-bare");  // warms the page cache for both sides

  auto paint = bench::compare(
      "window: first paint vs a bare window", 4.0, [&] { bench::shell(run + " paint-launcher"); },
      [&] { bench::shell(run + " paint-bare"); });
  bench::report({"window: first paint vs 300 ms", paint.ours, firstPaintBudget, 1.0});

  double launcher = residentMiB(run + " idle-launcher");
  double bare = residentMiB(run + " idle-bare");
  bench::report({"window: idle memory vs 80 MiB", launcher, idleMemoryBudgetMiB, 1.0, "MiB"});
  bench::report({"window: idle memory vs a bare window", launcher, bare, 0, "MiB"});
  return 0;
}
