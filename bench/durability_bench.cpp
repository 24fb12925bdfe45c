// What it costs to make installed files durable before the file-hash cache records them:
// one syncfs of the game folder's file system against an fsync of each installed file,
// after 200 files of 5 MB were just written (their pages still dirty).
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench/bench.hpp"
#include "core/files.hpp"

namespace fs = std::filesystem;

namespace {

void fail(const std::string& what) {
  std::fprintf(stderr, "bench: %s\n", what.c_str());
  std::exit(1);
}

// Writes each file afresh (created, written, closed) after flushing everything before, so
// that both sides start with exactly these files' pages dirty.
void writeFresh(const std::string& dir, const std::vector<std::string>& paths, const std::string& content) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  quelta::bench::shell("sync");
  for (const auto& path : paths) {
    quelta::files::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd) fail("cannot create " + path);
    if (auto err = quelta::files::FdWriter(fd.get(), path).write(content)) fail(err.text());
  }
}

void fsyncOne(const std::string& path) {
  quelta::files::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd || ::fsync(fd.get()) != 0) fail("cannot fsync " + path);
}

void fsyncEach(const std::vector<std::string>& paths) {
  for (const auto& path : paths) fsyncOne(path);
}

// As six install workers would, each flushing the files it wrote.
void fsyncEachOnSixThreads(const std::vector<std::string>& paths) {
  std::atomic<size_t> next = 0;
  std::vector<std::jthread> workers;
  for (int i = 0; i < 6; ++i) {
    workers.emplace_back([&] {
      for (size_t k = next++; k < paths.size(); k = next++) fsyncOne(paths[k]);
    });
  }
}

}  // namespace

int main() {
  constexpr int count = 200;
  size_t size = static_cast<size_t>(std::max(64e3, 5e6 * quelta::bench::scale()));
  std::string dir = fmt::format("{}/quelta-durability-bench-{}", fs::temp_directory_path().string(), ::getpid());
  std::vector<std::string> paths;
  for (int i = 0; i < count; ++i) paths.push_back(fmt::format("{}/f{:03}.bin", dir, i));
  std::string content(size, '\0');
  std::mt19937_64 rng(7);
  for (size_t i = 0; i + 8 <= content.size(); i += 8) {
    uint64_t v = rng();
    std::memcpy(content.data() + i, &v, 8);
  }

  std::string files = fmt::format("durability: {} fresh files of {:.1f} MB", count, size / 1e6);
  auto syncfs = [&] {
    if (auto err = quelta::files::syncFileSystem(dir)) fail(err.text());
  };
  auto fresh = [&] { writeFresh(dir, paths, content); };
  // The choice to make: syncfs is the cheaper one while the ratio stays at or below 1.
  quelta::bench::compare(files + ", one syncfs vs an fsync of each", 1.0, syncfs, [&] { fsyncEach(paths); }, fresh);
  // For comparison only: the fsyncs spread over six threads.
  quelta::bench::compare(files + ", one syncfs vs an fsync of each on 6 threads", 0, syncfs,
                         [&] { fsyncEachOnSixThreads(paths); }, fresh);
  fs::remove_all(dir);
  return 0;
}
