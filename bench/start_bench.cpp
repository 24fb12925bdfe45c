// The start a player waits for when nothing changed: lumo-cli update on an installed,
// up-to-date game of 100,000 small files whose manifest the devserver answers with 304,
// against find -printf '%s %T@' over the same folder (the least any check of the folder
// does). The whole program is timed, from its start to its exit.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "bench/bench.hpp"
#include "core/files.hpp"
#include "devserver/server.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace quelta;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "bench: %s\n", what.c_str());
  std::exit(1);
}

std::string programFolder() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
}

// The client and n small files in a thousand-file folder each, as a game's data folders hold them.
void makeGame(const std::string& dir, int64_t n) {
  if (auto err = files::mkdirAll(dir)) fail(err.text());
  if (auto err = files::writeAtomic(files::join(dir, "Client.exe"), "MZ", ".bench-*.tmp", files::Sync::Later))
    fail(err.text());
  for (int64_t i = 0; i < n; ++i) {
    std::string path = files::join(dir, fmt::format("data/d{:03}/file{:06}.bin", i / 1000, i));
    if (i % 1000 == 0) {
      if (auto err = files::mkdirAll(files::parentDir(path))) fail(err.text());
    }
    if (auto err = files::writeAtomic(path, fmt::format("content of file {}\n", i), ".bench-*.tmp", files::Sync::Later))
      fail(err.text());
  }
}

std::string environment(const devserver::Server& server, const testing::TempDir& home) {
  return fmt::format(
      "env -i PATH=/usr/bin:/bin HOME='{0}' XDG_CONFIG_HOME='{0}/config' XDG_CACHE_HOME='{0}/cache' "
      "QUELTA_GAME_DIR='{0}/game' QUELTA_MANIFEST_URL={1}{2} QUELTA_CLIENT_CONFIG_URL={1}{3}",
      home.path(), server.url(), devserver::ManifestPath, devserver::ClientConfigPath);
}

}  // namespace

int main() {
  const int64_t n = std::max<int64_t>(2000, static_cast<int64_t>(100000 * bench::scale()));
  testing::TempDir home;
  const std::string source = home.file("source");
  const std::string tree = home.file("tree");
  const std::string game = home.file("game");
  makeGame(source, n);

  auto server = devserver::Server::start({.root = tree, .tlsPort = -1});
  if (!server) fail("devserver: " + server.error().text());
  const std::string bin = programFolder();
  bench::shell(fmt::format("'{}/lumo-publish' --quiet --no-archive --version 1 --game '{}' --out '{}' --base-url {}{}",
                           bin, source, tree, (*server)->url(), devserver::TreePrefix));
  const std::string update = environment(**server, home) + " '" + bin + "/lumo-cli' update >/dev/null";
  bench::shell(update);  // the install; every later run finds the game up to date

  const std::string peer = "find '" + game + "' -type f -printf '%s %T@\\n' >/dev/null";
  bench::shell(peer);
  bench::compare(fmt::format("start: lumo-cli update of an up-to-date game of {} files (manifest 304) vs find -printf", n),
                 1.0, [&] { bench::shell(update); }, [&] { bench::shell(peer); });
  return 0;
}
