// What players notice of the engine, each against a peer in the same run:
//   verify      reading a folder of many files from the page cache (the comparison without a
//               cache, as verify does it) vs find | xargs -P$(nproc) -n 64 openssl dgst -sha256
//   resume      the bytes a download fetches again when a killed run left 90% of the file,
//               vs curl -C - on the same partial file (goal: at most 11% of the file, 1.1x curl)
//   limit-rate  the average speed of an install of several files, 6 at once, from loopback
//               nginx with --limit-rate 50M, vs the 50 MB/s asked for (45-55 MB/s wanted)
//
// Sizes at QUELTA_BENCH_SCALE=1: 50,000 files of 1 GiB in all (a fifth of a large game's
// bytes, so that make bench stays bearable; the many small files are what threads must
// overlap), a 1 GiB download, a 500 MB install.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench/bench.hpp"
#include "bench/nginx.hpp"
#include "core/context.hpp"
#include "core/files.hpp"
#include "core/sha256.hpp"
#include "http/client.hpp"
#include "http/rate_limit.hpp"
#include "manifest/cache.hpp"
#include "manifest/manifest.hpp"
#include "patch/install.hpp"
#include "patch/patch.hpp"

namespace fs = std::filesystem;
using namespace quelta;

namespace {

constexpr int64_t MiB = 1 << 20;

int64_t scaled(double n) { return std::max<int64_t>(1, static_cast<int64_t>(n * bench::scale())); }

std::string capture(const std::string& cmd) {
  std::string out;
  std::FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) std::exit(1);
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  if (::pclose(p) != 0) {
    std::fprintf(stderr, "bench: command failed: %s\n", cmd.c_str());
    std::exit(1);
  }
  return out;
}

// Files of sizes spread around the mean, pseudo-random content; their manifest entries.
std::vector<manifest::Entry> writeFolder(const std::string& root, int64_t count, int64_t totalBytes,
                                         const std::string& baseURL = "") {
  std::vector<manifest::Entry> entries;
  uint64_t x = 0x9e3779b97f4a7c15ULL;
  const int64_t mean = std::max<int64_t>(totalBytes / count, 1);
  std::string content;
  for (int64_t i = 0; i < count; ++i) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    int64_t size = mean / 2 + static_cast<int64_t>(x % static_cast<uint64_t>(mean));
    content.resize(static_cast<size_t>(size));
    for (size_t k = 0; k < content.size(); k += 8) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      std::memcpy(content.data() + k, &x, std::min<size_t>(8, content.size() - k));
    }
    std::string rel = fmt::format("d{:03}/f{:06}.bin", i % 500, i);
    std::string full = files::join(root, rel);
    if (files::mkdirAll(files::parentDir(full)) || files::writeAtomic(full, content, ".w-*.tmp", files::Sync::Later)) {
      std::fprintf(stderr, "bench: cannot write %s\n", full.c_str());
      std::exit(1);
    }
    entries.push_back({.Path = rel, .SHA256 = sha256Hex(content), .Size = size, .URL = baseURL + "/" + rel});
  }
  return entries;
}

void verifyBench() {
  std::string dir = bench::makeTempDir("verify");
  const int64_t count = scaled(50000);
  auto entries = writeFolder(dir, count, scaled(1024.0 * MiB));
  manifest::Manifest m;
  m.Files = entries;
  auto ours = [&] {
    auto compared = m.Compare(quelta::background(), dir, nullptr, nullptr);
    if (!compared || !compared->Install.empty()) {
      std::fprintf(stderr, "bench: verify found differences\n");
      std::exit(1);
    }
  };
  std::string peer = fmt::format(
      "find '{}' -type f -print0 | xargs -0 -P$(nproc) -n 64 openssl dgst -sha256 > /dev/null", dir);
  ours();  // both sides read from the page cache
  bench::shell(peer);
  bench::compare(fmt::format("verify: {} files from the page cache vs find | xargs -P$(nproc) openssl dgst", count),
                 1.0, ours, [&] { bench::shell(peer); });
  fs::remove_all(dir);
}

// Counts the body bytes that pass through a client.
class CountingTransport final : public http::Transport {
 public:
  explicit CountingTransport(std::shared_ptr<http::Client> inner) : inner_(std::move(inner)) {}
  Result<http::ResponsePtr> RoundTrip(const http::Request& req) override {
    auto resp = inner_->send(req);
    if (!resp) return resp;
    return http::ResponsePtr(std::make_unique<Counted>(std::move(*resp), bytes));
  }
  std::atomic<int64_t> bytes{0};

 private:
  class Counted final : public http::Response {
   public:
    Counted(http::ResponsePtr inner, std::atomic<int64_t>& n) : inner_(std::move(inner)), n_(n) {}
    int status() const override { return inner_->status(); }
    std::string reason() const override { return inner_->reason(); }
    const http::Headers& headers() const override { return inner_->headers(); }
    const std::string& url() const override { return inner_->url(); }
    int64_t contentLength() const override { return inner_->contentLength(); }
    Result<size_t> read(std::span<char> buf) override {
      auto got = inner_->read(buf);
      if (got) n_ += static_cast<int64_t>(*got);
      return got;
    }

   private:
    http::ResponsePtr inner_;
    std::atomic<int64_t>& n_;
  };
  std::shared_ptr<http::Client> inner_;
};

void resumeBench() {
  std::string www = bench::makeTempDir("resume-www");
  std::string work = bench::makeTempDir("resume-work");
  const int64_t size = scaled(1024.0 * MiB);
  bench::writePseudoRandom(files::join(www, "big.bin"), size);
  const int64_t fileSize = files::stat(files::join(www, "big.bin"))->size;
  const int64_t kept = fileSize / 10 * 9;
  auto digest = manifest::HashFile(files::join(www, "big.bin"));
  bench::Nginx nginx(www);
  manifest::Entry entry{.Path = "big.bin", .SHA256 = *digest, .Size = fileSize, .URL = nginx.url("big.bin")};

  // What a killed run leaves: the first 90% in the partial file beside the target.
  auto leavePartial = [&](const std::string& path) {
    bench::shell(fmt::format("head -c {} '{}' > '{}'", kept, files::join(www, "big.bin"), path));
  };
  std::string target = files::join(work, "big.bin");
  auto counting = std::make_shared<CountingTransport>(http::newDownloadClient());
  http::Client client(counting);
  std::vector<double> ours, peer;
  for (int i = 0; i < bench::pairs(); ++i) {
    fs::remove(target);
    leavePartial(patch::partialPath(target, entry.SHA256));
    counting->bytes = 0;
    patch::Fetcher fetch{client};
    if (Error err = patch::installWhole(background(), fetch, target, entry)) {
      std::fprintf(stderr, "bench: resume: %s\n", err.text().c_str());
      std::exit(1);
    }
    ours.push_back(static_cast<double>(counting->bytes.load()));
    std::string curlTarget = files::join(work, "curl.bin");
    leavePartial(curlTarget);
    peer.push_back(std::stod(capture(
        fmt::format("curl -sS --fail -C - -o '{}' -w '%{{size_download}}' '{}'", curlTarget, entry.URL))));
    fs::remove(curlTarget);
  }
  bench::report({.name = fmt::format("resume: bytes fetched again of a {} MiB download broken at 90%, vs curl -C -",
                                     fileSize / MiB),
                 .ours = bench::median(ours) / MiB,
                 .peer = bench::median(peer) / MiB,
                 .goal = 1.1,
                 .unit = "MiB"});
  fs::remove_all(www);
  fs::remove_all(work);
}

void limitRateBench() {
  std::string www = bench::makeTempDir("rate-www");
  std::string work = bench::makeTempDir("rate-work");
  bench::Nginx nginx(www);
  std::string base = nginx.url("");
  if (!base.empty() && base.back() == '/') base.pop_back();
  auto entries = writeFolder(www, 24, scaled(500e6), base);
  int64_t total = 0;
  for (const auto& e : entries) total += e.Size;
  const int64_t rate = *http::parseRate("50M");
  auto client = http::withRateLimit(http::newDownloadClient(), std::make_shared<http::RateLimit>(rate));
  std::vector<double> speeds;
  for (int i = 0; i < std::min(bench::pairs(), 3); ++i) {
    fs::remove_all(work);
    patch::Options options;
    options.Client = client;
    double took = bench::seconds([&] {
      if (Error err = patch::Apply(background(), entries, work, options)) {
        std::fprintf(stderr, "bench: limit-rate: %s\n", err.text().c_str());
        std::exit(1);
      }
    });
    speeds.push_back(static_cast<double>(total) / took / 1e6);
  }
  // The band is 45-55 MB/s; bench/run checks the upper end, this line the lower one.
  double speed = bench::median(speeds);
  if (speed < 45) std::fprintf(stderr, "bench: limit-rate: %.1f MB/s is under 45 MB/s\n", speed);
  bench::report({.name = fmt::format("limit-rate 50M: MB/s of a {} MB install, 6 at once, vs 50 MB/s", total / 1000000),
                 .ours = speed,
                 .peer = 50,
                 .goal = 1.1,
                 .unit = "MB/s"});
  fs::remove_all(www);
  fs::remove_all(work);
}

}  // namespace

int main() {
  verifyBench();
  resumeBench();
  limitRateBench();
  return 0;
}
