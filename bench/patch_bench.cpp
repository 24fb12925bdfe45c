// The patch engine against curl and aria2 on a loopback nginx: many 5 MB files with six
// transfers at once, one 1 GiB file, and the peak memory of installing that file.
#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/bench.hpp"
#include "bench/nginx.hpp"
#include "core/context.hpp"
#include "core/sha256.hpp"
#include "http/client.hpp"
#include "manifest/manifest.hpp"
#include "patch/patch.hpp"

namespace fs = std::filesystem;
using quelta::manifest::Entry;

namespace {

// Generates random files, serves them from a local nginx and times installing them through
// patch::Apply against curl and aria2c. main first works out which benchmarks the argument
// selects, writes just the files those need, then starts the server and fills in the URLs, which
// the peers' list files depend on. The runs share one destination folder, which is emptied between
// uses. Peak memory is measured by starting this same program again with --peak-rss, so that the
// parent's own memory does not count.
constexpr int64_t MiB = 1 << 20;

// Writes size pseudo-random bytes to path and returns their digest.
std::string writeRandomFile(const std::string& path, int64_t size, uint64_t seed) {
  // The seed fixes the content: the same seed gives the same bytes on each run, and different
  // seeds keep the files distinct.
  std::mt19937_64 rng(seed);
  std::vector<uint64_t> block(MiB / 8);
  std::ofstream out(path, std::ios::binary);
  quelta::Sha256 hash;
  for (int64_t left = size; left > 0;) {
    for (auto& word : block) word = rng();
    // The last piece is cut to what is left: 5,000,000 bytes are four full blocks and one of
    // 805,696.
    size_t n = static_cast<size_t>(std::min<int64_t>(left, MiB));
    std::span<const char> piece(reinterpret_cast<const char*>(block.data()), n);
    out.write(piece.data(), static_cast<std::streamsize>(n));
    // Hashing the piece just written yields the file's digest without a second read.
    hash.update(piece);
    left -= static_cast<int64_t>(n);
  }
  return hash.hexDigest();
}

void install(const std::vector<Entry>& entries, const std::string& dest) {
  quelta::patch::Options options;
  // A new client for each call puts its setup inside the timed run, as each peer command also
  // starts from nothing.
  options.Client = quelta::http::newDownloadClient();
  // Matches --parallel-max 6 and -j6 on the peers' command lines; change all three together.
  options.Concurrency = 6;
  if (auto err = quelta::patch::Apply(quelta::background(), entries, dest, options)) {
    std::fprintf(stderr, "bench: install failed: %s\n", err.text().c_str());
    std::exit(1);
  }
}

void emptyFolder(const std::string& dir) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  // Flushes pending writes now, so that they do not compete with the disk work of the next run.
  quelta::bench::shell("sync");
}

std::string curlList(const std::vector<Entry>& entries, const std::string& dest,
                     const std::string& file) {
  std::ofstream out(file);
  // curl gets the full output path here, while the aria2 list holds relative names and takes its
  // folder from -d.
  for (const auto& e : entries)
    out << fmt::format("url = \"{}\"\noutput = \"{}/{}\"\n", e.URL, dest, e.Path);
  return file;
}

std::string aria2List(const std::vector<Entry>& entries, const std::string& file) {
  std::ofstream out(file);
  // The checksum line makes aria2c verify SHA-256 as well, which the curl peer does not do.
  for (const auto& e : entries)
    out << fmt::format("{}\n  out={}\n  checksum=sha-256={}\n", e.URL, e.Path, e.SHA256);
  return file;
}

// Installs one entry in a fresh process of this program and returns its peak resident size.
double peakMiBInChild(const Entry& entry, const std::string& dest) {
  // The parent's pid is spelled out because /proc/self would mean whichever process resolves it,
  // such as the shell popen starts. The argument order must match peakRSSChild.
  std::string cmd = fmt::format("/proc/{}/exe --peak-rss '{}' '{}' {} '{}'", ::getpid(), entry.URL,
                                entry.SHA256, entry.Size, dest);
  FILE* pipe = ::popen(cmd.c_str(), "r");
  long bytes = 0;
  // The order matters: the number is read before pclose closes the pipe and gives the exit status,
  // so a child that fails after printing is caught too.
  if (!pipe || std::fscanf(pipe, "%ld", &bytes) != 1 || ::pclose(pipe) != 0) {
    std::fprintf(stderr, "bench: peak memory run failed\n");
    std::exit(1);
  }
  return static_cast<double>(bytes) / MiB;
}

int peakRSSChild(char** argv) {
  // The fields are path, digest, size and URL, so argv[3] comes before argv[2].
  Entry entry{"big.bin", argv[3], std::stoll(argv[4]), argv[2], {}};
  install({entry}, argv[5]);
  // The parent scans standard output for one number, so nothing else may be printed before it.
  std::printf("%ld\n", quelta::bench::peakRSS());
  return 0;
}

}  // namespace

// Usage: bench_patch [text]: runs only the benchmarks whose name holds the text.
int main(int argc, char** argv) {
  if (argc == 6 && std::string(argv[1]) == "--peak-rss") return peakRSSChild(argv);
  std::string only = argc > 1 ? argv[1] : "";
  // An empty text is found in any name, so running without an argument selects all benchmarks.
  auto wanted = [&](const std::string& name) { return name.find(only) != std::string::npos; };

  double s = quelta::bench::scale();
  // At scale 0.1 this makes 20 files of 500,000 bytes; the lower bounds keep at least one file of
  // 4096 bytes.
  int count = std::max(1, static_cast<int>(200 * s));
  int64_t smallSize = std::max<int64_t>(4096, static_cast<int64_t>(5e6 * s));
  int64_t bigSize = std::max<int64_t>(MiB, static_cast<int64_t>(1024.0 * MiB * s));
  std::string many = fmt::format("patch: {} x {} MB, 6 at once, verified", count, smallSize / 1e6);
  std::string vsCurl = many + " vs curl -Z", vsAria = many + " vs aria2c -j6 -x1 sha-256";
  std::string big = fmt::format("patch: one {} MiB file vs curl -o", bigSize / MiB);
  std::string memory = fmt::format("patch: peak memory installing one {} MiB file", bigSize / MiB);
  // These spare the writing of large files that no selected benchmark would read.
  bool needMany = wanted(vsCurl) || wanted(vsAria), needBig = wanted(big) || wanted(memory);

  std::string work =
      (fs::temp_directory_path() / fmt::format("quelta-patch-bench-{}", ::getpid())).string();
  std::string served = work + "/served", dest = work + "/dest";
  fs::create_directories(served + "/f");
  std::vector<Entry> files;
  for (int i = 0; needMany && i < count; ++i) {
    std::string path = fmt::format("f/{:03}.bin", i);
    // Seeds start at 1 and differ by file, so no two files share content by design.
    std::string digest =
        writeRandomFile(served + "/" + path, smallSize, static_cast<uint64_t>(i) + 1);
    files.push_back({path, digest, smallSize, "", {}});
  }
  Entry bigFile{"big.bin",
                needBig ? writeRandomFile(served + "/big.bin", bigSize, 4242) : "",
                bigSize,
                "",
                {}};
  quelta::bench::shell("sync");

  {
    // The block ends the server before its folder is removed below.
    quelta::bench::Nginx nginx(served);
    // The addresses need the running server's port, so they are set here, before any list file is
    // written.
    for (auto& e : files) e.URL = nginx.url(e.Path);
    bigFile.URL = nginx.url(bigFile.Path);
    auto fresh = [&] { emptyFolder(dest); };
    auto ours = [&] { install(files, dest); };

    if (wanted(vsCurl)) {
      std::string list = curlList(files, dest, work + "/curl.cfg");
      quelta::bench::compare(
          vsCurl, 1.1, ours,
          [&] {
            quelta::bench::shell(fmt::format(
                "curl -sS --no-progress-meter --fail --create-dirs -Z --parallel-max 6 -K '{}'",
                list));
          },
          fresh);
    }
    if (wanted(vsAria)) {
      std::string list = aria2List(files, work + "/aria2.txt");
      quelta::bench::compare(
          vsAria, 0.3, ours,
          [&] {
            quelta::bench::shell(
                fmt::format("aria2c -q -j6 -x1 --allow-overwrite=true --auto-file-renaming=false "
                            "-d '{}' -i '{}'",
                            dest, list));
          },
          fresh);
    }
    if (wanted(big)) {
      quelta::bench::compare(
          big, 1.1, [&] { install({bigFile}, dest); },
          [&] {
            quelta::bench::shell(
                fmt::format("curl -sS --fail -o '{}/big.bin' '{}'", dest, bigFile.URL));
          },
          fresh);
    }
    if (wanted(memory)) {
      // report only prints a figure and takes no setup step, so the folder is emptied by hand.
      fresh();
      // The 64 stands in the peer's place with a goal of 1.0, so the peak is held against a fixed
      // 64 MiB instead of another tool.
      quelta::bench::report({memory, peakMiBInChild(bigFile, dest), 64, 1.0, "MiB"});
    }
  }
  fs::remove_all(work);
  return 0;
}
