// A small harness for benchmarks that time one of our engine steps against a peer tool in the
// same run. Runs alternate (ours, peer, ours, peer, ...), medians are compared, and each
// benchmark prints one JSON line that bench/run collects into a table and results.json:
//   {"name": ..., "ours": seconds, "peer": seconds, "ratio": ours/peer, "goal": max ratio}
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/parallel.hpp"

namespace quelta::bench {

// Scale factor from QUELTA_BENCH_SCALE (default 1.0): sizes are multiplied by it, so a quick
// run keeps the ratios meaningful with smaller data.
inline double scale() {
  const char* s = std::getenv("QUELTA_BENCH_SCALE");
  double v = s ? std::atof(s) : 1.0;
  return v > 0 ? v : 1.0;
}

inline constexpr int64_t KiB = 1 << 10;
inline constexpr int64_t MiB = 1 << 20;

// Ends the benchmark with a reason.
[[noreturn]] inline void fail(const std::string& what) {
  std::fprintf(stderr, "bench: %s\n", what.c_str());
  std::exit(1);
}

inline int pairs() {
  const char* s = std::getenv("QUELTA_BENCH_PAIRS");
  int v = s ? std::atoi(s) : 5;
  return v > 0 ? v : 5;
}

// The goal that holds for the processors this run may use: bench/run pins its second run to
// two cores, where work spread over threads has less room.
inline double goalFor(double allCores, double twoCores) { return usableProcessors() <= 2 ? twoCores : allCores; }

inline double seconds(const std::function<void()>& fn) {
  auto start = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs a shell command; aborts the benchmark when it fails.
inline void shell(const std::string& cmd) {
  int rc = std::system(cmd.c_str());
  if (rc != 0) {
    std::fprintf(stderr, "bench: command failed (%d): %s\n", rc, cmd.c_str());
    std::exit(1);
  }
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Drops the page cache when allowed (root), so cold runs are equal for both sides.
inline void dropCaches() {
  std::system("sync; echo 3 > /proc/sys/vm/drop_caches 2>/dev/null");
}

struct Comparison {
  std::string name;
  double ours = 0, peer = 0, goal = 0;
  std::string unit = "s";
};

inline void report(const Comparison& c) {
  double ratio = c.peer > 0 ? c.ours / c.peer : 0;
  std::printf("{\"name\": \"%s\", \"ours\": %.6f, \"peer\": %.6f, \"ratio\": %.3f, \"goal\": %.3f, \"unit\": \"%s\"}\n",
              c.name.c_str(), c.ours, c.peer, ratio, c.goal, c.unit.c_str());
  std::fflush(stdout);
}

// Times ours and peer alternately, pairs() times each, and reports the medians.
inline Comparison compare(const std::string& name, double goal, const std::function<void()>& ours,
                          const std::function<void()>& peer, const std::function<void()>& before = {}) {
  std::vector<double> a, b;
  for (int i = 0; i < pairs(); ++i) {
    if (before) before();
    a.push_back(seconds(ours));
    if (before) before();
    b.push_back(seconds(peer));
  }
  Comparison c{name, median(a), median(b), goal};
  report(c);
  return c;
}

// Writes size bytes (rounded up to 64 KiB) of pseudo-random content to path, so nothing along
// the way can shortcut on repeated bytes; ends the benchmark when the file cannot be written.
inline void writePseudoRandom(const std::string& path, int64_t size) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) {
    std::fprintf(stderr, "bench: cannot create %s\n", path.c_str());
    std::exit(1);
  }
  std::vector<uint64_t> block(8192);
  uint64_t x = 0x9e3779b97f4a7c15ULL;
  for (int64_t written = 0; written < size; written += static_cast<int64_t>(block.size() * sizeof(uint64_t))) {
    for (auto& w : block) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      w = x;
    }
    if (std::fwrite(block.data(), sizeof(uint64_t), block.size(), out) != block.size()) {
      std::fprintf(stderr, "bench: cannot write %s\n", path.c_str());
      std::exit(1);
    }
  }
  if (std::fclose(out) != 0) {
    std::fprintf(stderr, "bench: cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

// Runs this benchmark program again with args and returns that child's peak resident size in
// MiB; ends the benchmark when the child fails. Call it while this process is small: a child
// starts with its parent's size, which would otherwise hide what it measures.
inline double peakMiBOfSelf(const std::vector<std::string>& args) {
  std::vector<char> self(4096);
  ssize_t n = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
  if (n <= 0) std::exit(1);
  self[static_cast<size_t>(n)] = '\0';
  std::vector<char*> argv{self.data()};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) std::exit(1);
  if (pid == 0) {
    ::execv(self.data(), argv.data());
    std::_Exit(127);
  }
  int status = 0;
  struct rusage ru {};
  if (::wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "bench: the measured child failed\n");
    std::exit(1);
  }
  return static_cast<double>(ru.ru_maxrss) * 1024 / (1 << 20);
}

// A new folder in the temporary folder named after the benchmark; ends the benchmark when it
// cannot be made.
inline std::string makeTempDir(const std::string& name) {
  std::string tmpl = (std::filesystem::temp_directory_path() / ("quelta-bench-" + name + "-XXXXXX")).string();
  if (!::mkdtemp(tmpl.data())) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  return tmpl;
}

// Peak resident memory of this process so far, in bytes.
inline long peakRSS() {
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss * 1024L;
}

}  // namespace quelta::bench
