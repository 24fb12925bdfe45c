// Publishing version 2 of a game with deltas from version 1: lumo-publish against the same
// work done by the tools, each run on every processor this run may use: sha256sum of every
// file, bsdiff per changed file (both with xargs -P), and tar piped into zstd -19 --long=27
// for the archive. The game is 2 GiB in 2,000 files at full scale (QUELTA_BENCH_SCALE
// scales both); a quarter of the files changed. Both sides' peak memory (the sum over the
// processes of the run, sampled) is reported as well.
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench/bench.hpp"

namespace fs = std::filesystem;

namespace {

using quelta::bench::fail;
using quelta::bench::KiB;
using quelta::bench::MiB;

struct Xorshift {
  uint64_t x;
  uint64_t operator()() {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    return x;
  }
};

// Game-like content in 64 KiB regions: incompressible bytes, a small alphabet, and text.
std::string gameFile(int64_t size, uint64_t seed) {
  static constexpr std::string_view text = "sword shield quest lumo quelta npc_guard 0.25 1.75 ";
  Xorshift rng{seed * 0x9e3779b97f4a7c15ULL + 1};
  std::string out(static_cast<size_t>(size), '\0');
  for (size_t pos = 0; pos < out.size(); pos += 64 * KiB) {
    size_t end = std::min(out.size(), pos + 64 * KiB);
    switch (rng() % 3) {
      case 0:
        for (size_t i = pos; i < end; ++i) out[i] = static_cast<char>(rng() >> 24);
        break;
      case 1:
        for (size_t i = pos; i < end; ++i) out[i] = static_cast<char>(rng() % 16);
        break;
      default:
        for (size_t i = pos; i < end; ++i) out[i] = text[(i + rng() % 3) % text.size()];
    }
  }
  return out;
}

// The next version of a file: bytes changed here and there, and a new piece in the middle.
std::string changed(std::string data, uint64_t seed) {
  Xorshift rng{seed + 77};
  for (size_t i = rng() % 4096; i < data.size(); i += 2048 + rng() % 8192) data[i] = static_cast<char>(rng());
  std::string piece = gameFile(std::min<int64_t>(16 * KiB, static_cast<int64_t>(data.size()) / 8 + 1), seed + 5);
  data.insert(data.size() / 2, piece);
  return data;
}

void write(const std::string& path, const std::string& data) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  if (!out) fail("cannot write " + path);
}

struct Game {
  int files = 0;
  int64_t bytes = 0;
  std::vector<std::string> changedPaths;
};

// Version 1 in v1, version 2 in v2: every fourth file changed, the others hard links.
Game makeGame(const std::string& work, int files, int64_t total) {
  Game g;
  g.files = files;
  int64_t average = total / files;
  for (int i = 0; i < files; ++i) {
    int64_t size = std::max<int64_t>(4 * KiB, average / 4 + average * (i % 7) / 4);  // a quarter to 1.75 times
    std::string rel = fmt::format("data/d{:02}/file{:05}.pak", i % 40, i);
    std::string old = gameFile(size, static_cast<uint64_t>(i));
    write(work + "/v1/" + rel, old);
    fs::create_directories(fs::path(work + "/v2/" + rel).parent_path());
    if (i % 4 == 0) {
      write(work + "/v2/" + rel, changed(std::move(old), static_cast<uint64_t>(i)));
      g.changedPaths.push_back(rel);
    } else {
      fs::create_hard_link(work + "/v1/" + rel, work + "/v2/" + rel);
    }
    g.bytes += size;
  }
  write(work + "/v1/Client.exe", gameFile(2 * MiB, 999999));
  fs::create_hard_link(work + "/v1/Client.exe", work + "/v2/Client.exe");
  std::ofstream list(work + "/changed.txt");
  for (const auto& p : g.changedPaths) list << p << "\n";
  return g;
}

// The resident memory of every process in group pgid, summed (bytes).
int64_t groupRss(pid_t pgid) {
  int64_t total = 0;
  DIR* proc = ::opendir("/proc");
  if (!proc) return 0;
  long page = ::sysconf(_SC_PAGESIZE);
  while (dirent* e = ::readdir(proc)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::ifstream stat(fmt::format("/proc/{}/stat", e->d_name));
    std::string line;
    if (!std::getline(stat, line)) continue;
    size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    long ppid = 0, pgrp = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %ld %ld", &state, &ppid, &pgrp) != 3 || pgrp != pgid) continue;
    std::ifstream statm(fmt::format("/proc/{}/statm", e->d_name));
    long size = 0, resident = 0;
    if (statm >> size >> resident) total += static_cast<int64_t>(resident) * page;
  }
  ::closedir(proc);
  return total;
}

// Runs cmd under /bin/sh in a process group of its own, sampling the group's memory; returns
// the largest sum seen in MiB. Ends the benchmark when the command fails.
double peakMiBOf(const std::string& cmd) {
  pid_t pid = ::fork();
  if (pid < 0) fail("fork");
  if (pid == 0) {
    ::setpgid(0, 0);
    ::execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
    std::_Exit(127);
  }
  ::setpgid(pid, pid);
  int64_t peak = 0;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    peak = std::max(peak, groupRss(pid));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail("command failed: " + cmd);
  return static_cast<double>(peak) / MiB;
}

std::string programFolder() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) fail("cannot find this program");
  return self.parent_path().string();
}

}  // namespace

int main() {
  double scale = quelta::bench::scale();
  int files = std::max(40, static_cast<int>(2000 * scale));
  int64_t total = std::max<int64_t>(40 * MiB, static_cast<int64_t>(2048.0 * MiB * scale));
  const char* tmp = std::getenv("TMPDIR");
  std::string work = (fs::path(tmp && *tmp ? tmp : "/tmp") / fmt::format("quelta-publish-bench-{}", ::getpid())).string();
  fs::create_directories(work);
  Game game = makeGame(work, files, total);
  std::fprintf(stderr, "bench: a game of %d files (%.0f MiB), %zu changed, in %s\n", game.files,
               static_cast<double>(game.bytes) / MiB, game.changedPaths.size(), work.c_str());

  const std::string publish = programFolder() + "/lumo-publish";
  const std::string ours = fmt::format(
      "'{0}' --out '{1}/ours' --base-url http://127.0.0.1:8080/game --version 2 --game '{1}/v2' "
      "--previous '{1}/v1@1' --parts 0 --zstd-level 19 --quiet",
      publish, work);
  // The same work by the tools: digests, a patch per changed file, the archive.
  const std::string peer = fmt::format(
      "cd '{0}' && mkdir -p peer && "
      "(cd v2 && find . -type f -print0 | xargs -0 -n 64 -P$(nproc) sha256sum) > peer/sha256sums && "
      "sed 's|/[^/]*$||' changed.txt | sort -u | sed 's|^|peer/deltas/|' | xargs mkdir -p && "
      "xargs -a changed.txt -P$(nproc) -I{{}} bsdiff v1/{{}} v2/{{}} peer/deltas/{{}}.bsdiff && "
      "tar -C v2 -cf - . | zstd -19 --long=27 -T$(nproc) -q -o peer/archive.tar.zst",
      work);
  auto clean = [&] {
    fs::remove_all(work + "/ours");
    fs::remove_all(work + "/peer");
  };

  clean();
  double oursPeak = peakMiBOf(ours);
  size_t oursDeltas = 0;
  for (const auto& e : fs::directory_iterator(work + "/ours/deltas")) oursDeltas += e.is_regular_file();
  if (oursDeltas != game.changedPaths.size())
    fail(fmt::format("lumo-publish made {} deltas for {} changed files", oursDeltas, game.changedPaths.size()));
  clean();
  double peerPeak = peakMiBOf(peer);

  std::string what = fmt::format("{} files, {} MiB, {} changed", game.files, game.bytes / MiB, game.changedPaths.size());
  quelta::bench::compare(
      fmt::format("publish: version 2 of a game of {} with deltas vs sha256sum, bsdiff, tar | zstd -19 --long=27", what),
      1.0, [&] { quelta::bench::shell(ours); }, [&] { quelta::bench::shell(peer); }, clean);
  quelta::bench::report({fmt::format("publish: peak memory publishing {} (all processes)", what), oursPeak, peerPeak, 0,
                         "MiB"});
  fs::remove_all(work);
  return 0;
}
