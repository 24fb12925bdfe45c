// A large pack rebuilt from its chunks against the whole-file download and against zsync
// 0.6.2: a 1 GiB pack (times QUELTA_BENCH_SCALE) with 100 scattered edits (inserts, deletes,
// overwrites) totalling 1 % of its bytes, published by lumo-publish, served by the devserver
// on loopback and updated by lumo-cli. Also the publisher's chunk index of a 4 GiB file
// against sha256sum of it.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/bench.hpp"
#include "bench/devserver_env.hpp"
#include "bench/nginx.hpp"
#include "chunk/chunk.hpp"
#include "core/files.hpp"
#include "core/sha256.hpp"
#include "devserver/server.hpp"

namespace fs = std::filesystem;
using namespace quelta;

namespace {

constexpr int64_t MiB = 1 << 20;
constexpr int64_t RateCap = 100'000'000 / 8;  // 100 Mbit/s
constexpr std::string_view PackPath = "data/world.pak";

void fail(const std::string& what) {
  std::fprintf(stderr, "bench: %s\n", what.c_str());
  std::exit(1);
}

// Copies from to to with count edits spread over it (insert, delete, overwrite in turn), each
// total / count bytes, streaming so that neither version is held in memory.
void writeEdited(const std::string& from, const std::string& to, int64_t size, int count, int64_t total) {
  const int64_t each = total / count;
  std::mt19937_64 rng(7);
  std::vector<int64_t> at;
  for (int k = 0; k < count; ++k) at.push_back(static_cast<int64_t>(rng() % static_cast<uint64_t>(size - 2 * each)));
  std::sort(at.begin(), at.end());
  std::FILE* in = std::fopen(from.c_str(), "rb");
  std::FILE* out = std::fopen(to.c_str(), "wb");
  if (!in || !out) fail("cannot open " + from + " or " + to);
  std::vector<char> buf(MiB);
  int64_t pos = 0;
  auto copyTo = [&](int64_t end) {
    while (pos < end) {
      size_t n = std::fread(buf.data(), 1, static_cast<size_t>(std::min<int64_t>(end - pos, MiB)), in);
      if (n == 0) fail("short read of " + from);
      std::fwrite(buf.data(), 1, n, out);
      pos += static_cast<int64_t>(n);
    }
  };
  auto fresh = [&] {
    std::string bytes(static_cast<size_t>(each), '\0');
    for (auto& c : bytes) c = static_cast<char>(rng());
    std::fwrite(bytes.data(), 1, bytes.size(), out);
  };
  for (int k = 0; k < count; ++k) {
    copyTo(std::max(at[static_cast<size_t>(k)], pos));
    if (k % 3 != 0) {  // delete or overwrite: the old bytes go
      std::fseek(in, each, SEEK_CUR);
      pos += each;
    }
    if (k % 3 != 1) fresh();  // insert or overwrite: new bytes come
  }
  copyTo(size);
  if (std::fclose(in) != 0 || std::fclose(out) != 0) fail("cannot write " + to);
}

struct Outcome {
  double seconds = 0;
  double peakMiB = 0;
  std::string err;
};

// Runs argv with env added to this environment; its time and peak resident memory.
Outcome measure(const std::vector<std::string>& argv, const std::vector<std::string>& env, bool quiet = true) {
  auto start = std::chrono::steady_clock::now();
  pid_t pid = bench::spawnWith(argv, env, quiet);
  int status = 0;
  struct rusage ru {};
  if (::wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) fail(argv[0] + " failed");
  Outcome o;
  o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  o.peakMiB = static_cast<double>(ru.ru_maxrss) / 1024;
  return o;
}

// The bytes that the Range headers asked since index from on ask for ("" counts whole).
int64_t rangeBytes(const std::vector<std::string>& ranges, size_t from, int64_t whole) {
  int64_t sum = 0;
  static const std::regex one(R"((\d+)-(\d+))");
  for (size_t i = from; i < ranges.size(); ++i) {
    if (ranges[i].empty()) {
      sum += whole;
      continue;
    }
    for (std::sregex_iterator it(ranges[i].begin(), ranges[i].end(), one), end; it != end; ++it)
      sum += std::stoll((*it)[2]) - std::stoll((*it)[1]) + 1;
  }
  return sum;
}

struct Setup {
  std::string dir, bin, oldPack, newPack;
  int64_t size = 0, newSize = 0;
  std::unique_ptr<devserver::Server> server;
  std::string url(std::string_view rel) const { return server->url() + "/launcher/" + std::string(rel); }
};

// The published tree below root/<name>; with chunks or without (the whole-file baseline).
void publish(const Setup& s, const std::string& name, bool chunks) {
  std::string game = s.dir + "/game-new";
  bench::shell(fmt::format("{}/lumo-publish --out {}/root/{} --base-url {} --version 2 --game {} --no-archive "
                           "--chunk-min-size {} --quiet",
                           s.bin, s.dir, name, s.url(name), game, chunks ? 16 * MiB : 0));
}

// A player's folder with the old pack and the rest of the new version; the run's environment.
std::vector<std::string> player(const Setup& s, const std::string& name) {
  std::string home = s.dir + "/player-" + name;
  fs::remove_all(home);
  fs::create_directories(home + "/game/data");
  fs::copy_file(s.dir + "/game-new/Client.exe", home + "/game/Client.exe");
  fs::copy_file(s.oldPack, home + "/game/" + std::string(PackPath));
  return bench::playerEnvironment(home, s.url(name + "/manifest.json"), s.server->url());
}

std::string packUrlPath(const Setup& s, const std::string& name) {
  auto text = files::readFile(s.dir + "/root/" + name + "/manifest.json");
  if (!text) fail("no manifest");
  auto at = text->find("/files/", text->find(std::string(PackPath)));
  return "/launcher/" + name + text->substr(at, 7 + 64);
}

Outcome update(const Setup& s, const std::string& name) {
  auto env = player(s, name);
  return measure({s.bin + "/lumo-cli", "update"}, env);
}

// Everything a run fetched for the pack: its ranges, its index and the parts of its block
// list, counted at the server from the Range headers since the counts in before.
struct PackPaths {
  std::string file, index, blocks;
};

PackPaths packPaths(const Setup& s, const std::string& name) {
  std::string file = packUrlPath(s, name);
  std::string digest = file.substr(file.size() - 64);
  std::string chunks = "/launcher/" + name + "/chunks/" + digest;
  return {file, chunks + ".idx", chunks + ".blk"};
}

int64_t fetchedFor(const Setup& s, const PackPaths& p, const std::array<size_t, 3>& before) {
  int64_t indexSize = static_cast<int64_t>(fs::file_size(s.dir + "/root" + p.index.substr(9)));
  return rangeBytes(s.server->ranges(p.file), before[0], s.newSize) +
         rangeBytes(s.server->ranges(p.index), before[1], indexSize) +
         rangeBytes(s.server->ranges(p.blocks), before[2], 0);
}

void compareFetched(Setup& s) {
  PackPaths paths = packPaths(s, "chunks");
  std::array<size_t, 3> before{s.server->ranges(paths.file).size(), s.server->ranges(paths.index).size(),
                               s.server->ranges(paths.blocks).size()};
  Outcome ours = update(s, "chunks");
  int64_t fetched = fetchedFor(s, paths, before);
  bench::report({"chunks: fetched bytes of the edited pack vs 3 % of it", static_cast<double>(fetched),
                 0.03 * static_cast<double>(s.newSize), 1.0, "bytes"});
  bench::report({"chunks: lumo-cli peak memory vs 64 MiB", ours.peakMiB, 64, 1.0, "MiB"});

  // zsync from the same old file, served by nginx (zsync cannot read the devserver's
  // multipart answers), its control file counted as our index is.
  bench::Nginx nginx(s.dir + "/root");
  std::string control = s.dir + "/root/world.zsync";
  bench::shell(fmt::format("zsyncmake -o {} -u {} {} >/dev/null", control, nginx.url(paths.file.substr(9)), s.newPack));
  fs::remove(s.dir + "/zsync-out");
  std::string log = s.dir + "/zsync.log";
  bench::shell(fmt::format("cd {} && zsync -i {} -o {}/zsync-out {} 2>&1 | tr '\\r' '\\n' > {}", s.dir, s.oldPack,
                           s.dir, nginx.url("world.zsync"), log));
  auto text = files::readFile(log);
  std::smatch m;
  static const std::regex fetchedLine(R"(fetched (\d+))");
  if (!text || !std::regex_search(*text, m, fetchedLine)) fail("no \"fetched\" in zsync's output");
  int64_t zsyncFetched = std::stoll(m[1]) + static_cast<int64_t>(fs::file_size(control));
  bench::report({"chunks: fetched bytes vs zsync 0.6.2 (control file and index included)", static_cast<double>(fetched),
                 static_cast<double>(zsyncFetched), 1.0, "bytes"});
}

void compareTimes(Setup& s) {
  bench::compare("chunks: update on loopback vs the whole-file download", 1.2, [&] { update(s, "chunks"); },
                 [&] { update(s, "whole"); }, [] { bench::dropCaches(); });
  s.server->setRate(RateCap);
  // Once each: the whole file alone takes minutes at this rate.
  double ours = update(s, "chunks").seconds, whole = update(s, "whole").seconds;
  s.server->setRate(0);
  bench::report({"chunks: update at 100 Mbit/s vs the whole-file download", ours, whole, 0.1});
}

void compareIndex(const Setup& s) {
  std::string big = s.dir + "/big.pak";
  bench::writePseudoRandom(big, static_cast<int64_t>(4096 * MiB * bench::scale()));
  bench::compare(
      "chunks: publisher's index of a 4 GiB file vs sha256sum", 1.2,
      [&] {
        std::string blocks;  // the block list comes from the same read, as the publisher writes it
        if (!chunk::indexFile(background(), big, {}, &blocks)) fail("index");
      },
      [&] { bench::shell("sha256sum " + big + " >/dev/null"); });
  fs::remove(big);
}

}  // namespace

int main() {
  Setup s;
  s.dir = bench::makeTempDir("chunks");
  s.bin = bench::programsDir();
  s.size = static_cast<int64_t>(1024 * MiB * bench::scale());
  s.oldPack = s.dir + "/old.pak";
  s.newPack = s.dir + "/game-new/" + std::string(PackPath);
  fs::create_directories(s.dir + "/game-new/data");
  bench::writePseudoRandom(s.oldPack, s.size);
  s.size = static_cast<int64_t>(fs::file_size(s.oldPack));
  writeEdited(s.oldPack, s.newPack, s.size, 100, s.size / 100);
  s.newSize = static_cast<int64_t>(fs::file_size(s.newPack));
  bench::shell("printf client > " + s.dir + "/game-new/Client.exe");

  auto server = devserver::Server::start({.root = s.dir + "/root", .tlsPort = -1});
  if (!server) fail("devserver: " + server.error().text());
  s.server = std::move(*server);
  publish(s, "chunks", true);
  publish(s, "whole", false);

  compareFetched(s);
  compareTimes(s);
  compareIndex(s);
  s.server->stop();
  fs::remove_all(s.dir);
  return 0;
}
