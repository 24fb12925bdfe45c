// The archive bootstrap against the shell pipeline that does the same on a loopback nginx:
// a first install streamed from one tar.zst (curl | zstd -dc | tar -x), the same archive cut
// into 8 parts (curl -Z, then cat | zstd -dc | tar -x), and the peak memory of a streamed
// install with a 128 MiB window archive and with a default-level one. Where the parts pay
// off, a CDN that caps each connection, is shown by the devserver sending every body at
// 20 MB/s: the parts, six at once, against our own stream install of the whole archive.
//
// The archives take a while to make (zstd -19 --long=27 of ~500 MB), so they are kept in
// /tmp/quelta-bench-cache, keyed by the scale, and later runs reuse them.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/app.hpp"
#include "app/app_test_peer.hpp"
#include "bench/bench.hpp"
#include "bench/nginx.hpp"
#include "core/context.hpp"
#include "core/sha256.hpp"
#include "devserver/server.hpp"
#include "http/client.hpp"
#include "manifest/manifest.hpp"

namespace fs = std::filesystem;

namespace {

constexpr int64_t MiB = 1 << 20;
constexpr int PartCount = 8;
// What a CDN lets one connection have, in the capped rows.
constexpr int64_t CappedBytesPerSecond = 20'000'000;
constexpr const char* CacheRoot = "/tmp/quelta-bench-cache";
// Bump when the generated content changes, so that old cached archives are not reused.
constexpr int ContentVersion = 2;

// ---- game-like content ----

// splitmix64: fast, and the same stream for the same seed on every run.
struct Rng {
  uint64_t s;
  uint64_t next() {
    uint64_t z = (s += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  double unit() { return static_cast<double>(next() >> 11) / static_cast<double>(1ULL << 53); }
};

// Already-compressed assets (textures, sounds): nothing for zstd to find.
void fillRandom(std::string& out, size_t n, Rng& rng) {
  out.resize(n);
  for (size_t i = 0; i + 8 <= n; i += 8) {
    uint64_t v = rng.next();
    std::memcpy(out.data() + i, &v, 8);
  }
}

// Meshes and tables: float records that drift smoothly with noise in the low bits; zstd
// finds short repeats everywhere and long ones nowhere, the slow case for level 19.
void fillRecords(std::string& out, size_t n, Rng& rng) {
  out.clear();
  out.reserve(n + 64);
  float pos[3] = {0, 0, 0};
  uint32_t id = static_cast<uint32_t>(rng.next() % 1000);
  while (out.size() < n) {
    float rec[8];
    for (int k = 0; k < 3; ++k) {
      pos[k] += static_cast<float>(rng.unit() - 0.5) * 0.25f;
      rec[k] = pos[k];
    }
    for (int k = 3; k < 6; ++k) rec[k] = std::round(static_cast<float>(rng.unit() * 2 - 1) * 64) / 64;
    rec[6] = static_cast<float>(rng.unit());
    uint32_t material = id + static_cast<uint32_t>(rng.next() % 4);
    std::memcpy(&rec[7], &material, 4);
    out.append(reinterpret_cast<const char*>(rec), sizeof rec);
  }
  out.resize(n);
}

// Scripts and configuration: lines built from a small vocabulary.
void fillText(std::string& out, size_t n, Rng& rng) {
  static const char* const verbs[] = {"set", "spawn", "play", "load", "bind", "emit", "wait", "move", "call", "drop"};
  out.clear();
  out.reserve(n + 128);
  while (out.size() < n) {
    uint64_t r = rng.next();
    out += fmt::format("{} obj_{}.{} = {}; -- node {}\n", verbs[r % 10], (r >> 8) % 700, (r >> 20) % 37,
                       (r >> 28) % 100000, (r >> 48) % 50);
  }
  out.resize(n);
}

struct GameTree {
  int files = 0;
  int64_t bytes = 0;
};

// A few hundred files, 16 KiB to 8 MiB (log-uniform), of the three kinds above, and every
// twelfth file a lightly edited copy of an earlier one (the archive's long window finds it).
GameTree writeGameTree(const std::string& root, int64_t total) {
  static const char* const folders[] = {"data/meshes", "data/tables", "textures/world", "textures/ui",
                                        "sounds/music", "sounds/fx", "scripts", "maps"};
  Rng rng{42};
  GameTree tree;
  std::string content;
  std::vector<std::string> written;
  auto put = [&](const std::string& rel) {
    fs::create_directories(fs::path(root + "/" + rel).parent_path());
    std::ofstream out(root + "/" + rel, std::ios::binary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    written.push_back(rel);
    ++tree.files;
    tree.bytes += static_cast<int64_t>(content.size());
  };
  fillRecords(content, static_cast<size_t>(std::max<int64_t>(64 << 10, total / 40)), rng);
  put("Client.exe");
  while (tree.bytes < total) {
    size_t size = static_cast<size_t>(16384.0 * std::exp(rng.unit() * std::log(512.0)));
    size = std::min<size_t>(size, static_cast<size_t>(std::max<int64_t>(4096, total - tree.bytes)));
    int kind = static_cast<int>(rng.next() % 100);
    if (tree.files % 12 == 11) {
      std::ifstream in(root + "/" + written[rng.next() % written.size()], std::ios::binary);
      content.assign(std::istreambuf_iterator<char>(in), {});
      for (int k = 0; k < 16 && !content.empty(); ++k) content[rng.next() % content.size()] ^= 0x5a;
    } else if (kind < 35) {
      fillRandom(content, size, rng);
    } else if (kind < 75) {
      fillRecords(content, size, rng);
    } else {
      fillText(content, size, rng);
    }
    const char* folder = folders[rng.next() % std::size(folders)];
    put(fmt::format("{}/{:03}/asset-{:04}.bin", folder, rng.next() % 6, tree.files));
  }
  return tree;
}

// ---- the cached archives ----

struct Blob {
  std::string name;  // relative to the cache folder
  int64_t size = 0;
  std::string sha256;
};

struct Archives {
  std::string dir;
  int files = 0;  // what the archives hold
  int64_t bytes = 0;
  Blob big;    // zstd -19 --long=27: a 128 MiB window
  Blob plain;  // zstd -3: the default level and window
  std::vector<Blob> parts;
  std::vector<std::string> paths;  // its files, as a manifest names them
};

Blob describe(const std::string& dir, const std::string& name) {
  std::ifstream in(dir + "/" + name, std::ios::binary);
  quelta::Sha256 hash;
  std::vector<char> buf(MiB);
  int64_t size = 0;
  while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0) {
    hash.update(std::span<const char>(buf.data(), static_cast<size_t>(in.gcount())));
    size += in.gcount();
  }
  return {name, size, hash.hexDigest()};
}

void cutIntoParts(Archives& a) {
  std::ifstream in(a.dir + "/" + a.big.name, std::ios::binary);
  int64_t step = (a.big.size + PartCount - 1) / PartCount;
  std::string piece;
  fs::create_directories(a.dir + "/parts");
  for (int i = 0; i < PartCount; ++i) {
    piece.resize(static_cast<size_t>(std::min<int64_t>(step, a.big.size - step * i)));
    in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    std::string name = fmt::format("parts/part-{}", i);
    std::ofstream(a.dir + "/" + name, std::ios::binary).write(piece.data(), static_cast<std::streamsize>(piece.size()));
    a.parts.push_back({name, static_cast<int64_t>(piece.size()), quelta::sha256Hex(piece)});
  }
}

void saveIndex(const Archives& a) {
  std::ofstream out(a.dir + "/index.tmp");
  out << a.files << " " << a.bytes << "\n";
  for (const Blob* b : {&a.big, &a.plain}) out << b->name << " " << b->size << " " << b->sha256 << "\n";
  for (const auto& b : a.parts) out << b.name << " " << b.size << " " << b.sha256 << "\n";
  out.close();
  fs::rename(a.dir + "/index.tmp", a.dir + "/index");
}

bool loadIndex(Archives& a) {
  std::ifstream in(a.dir + "/index");
  if (!(in >> a.files >> a.bytes)) return false;
  if (!(in >> a.big.name >> a.big.size >> a.big.sha256 >> a.plain.name >> a.plain.size >> a.plain.sha256)) {
    return false;
  }
  Blob b;
  while (in >> b.name >> b.size >> b.sha256) a.parts.push_back(b);
  return a.parts.size() == PartCount;
}

void makeArchives(Archives& a, int64_t total) {
  fs::remove_all(a.dir);
  fs::create_directories(a.dir);
  std::string tree = a.dir + "/tree";
  GameTree made = writeGameTree(tree, total);
  a.files = made.files;
  a.bytes = made.bytes;
  std::fprintf(stderr, "bench: generated %d files, %.0f MB; compressing (once, kept in %s)\n", made.files,
               static_cast<double>(made.bytes) / 1e6, a.dir.c_str());
  std::string tar = fmt::format("tar -C '{}' --sort=name --owner=0 --group=0 --numeric-owner -cf - .", tree);
  double took = quelta::bench::seconds([&] {
    quelta::bench::shell(fmt::format("{} | zstd -q -19 --long=27 -T0 -o '{}/game-19-long.tar.zst'", tar, a.dir));
  });
  std::fprintf(stderr, "bench: zstd -19 --long=27 -T0 took %.1f s\n", took);
  quelta::bench::shell(fmt::format("{} | zstd -q -3 -T0 -o '{}/game-3.tar.zst'", tar, a.dir));
  fs::remove_all(tree);
  a.big = describe(a.dir, "game-19-long.tar.zst");
  a.plain = describe(a.dir, "game-3.tar.zst");
  cutIntoParts(a);
  saveIndex(a);
}

// The cached archives, made first when missing. They are made in a child process, so that
// this one stays small for the memory measurements (a child inherits its size at the fork).
Archives prepareArchives(int64_t total) {
  Archives a{.dir = fmt::format("{}/bootstrap-v{}-{}MB", CacheRoot, ContentVersion, total / 1000000)};
  if (loadIndex(a)) {
    std::fprintf(stderr, "bench: reusing the archives in %s\n", a.dir.c_str());
    return a;
  }
  pid_t pid = ::fork();
  if (pid == 0) {
    Archives made{.dir = a.dir};
    makeArchives(made, total);
    std::fflush(stderr);
    std::_Exit(0);
  }
  int status = 0;
  Archives loaded{.dir = a.dir};
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || status != 0 || !loadIndex(loaded)) {
    std::fprintf(stderr, "bench: cannot make the archives in %s\n", a.dir.c_str());
    std::exit(1);
  }
  return loaded;
}

// The archive's file paths as a manifest names them, from `tar -t` of the archive once and
// kept beside it: the bootstrap extracts only the files that the manifest lists.
std::vector<std::string> archivePaths(const Archives& a) {
  std::string list = a.dir + "/paths";
  if (!fs::exists(list)) {
    quelta::bench::shell(
        fmt::format("zstd -dc '{0}/{1}' | tar -t > '{0}/paths.tmp' && mv '{0}/paths.tmp' '{2}'", a.dir, a.plain.name, list));
  }
  std::ifstream in(list);
  std::vector<std::string> paths;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line.back() == '/') continue;  // a folder
    if (line.starts_with("./")) line.erase(0, 2);
    paths.push_back(line);
  }
  if (static_cast<int>(paths.size()) != a.files) {
    std::fprintf(stderr, "bench: %s lists %zu files, not %d\n", list.c_str(), paths.size(), a.files);
    std::exit(1);
  }
  return paths;
}

// ---- the installs ----

// Runs the real bootstrap of a first install into dest; exits the benchmark when the
// archive did not install cleanly.
void bootstrap(const quelta::manifest::Archive& archive, const std::vector<std::string>& paths,
               const std::string& manifestURL, const std::string& dest) {
  quelta::app::App app;
  app.Config.GameDir = dest;
  app.Config.ManifestURL = manifestURL;
  app.Download = quelta::http::newDownloadClient();
  quelta::manifest::Manifest m;
  m.Archive = archive;
  // The base files, Client.exe among them: a missing client is what sends a run to the archive.
  for (const auto& path : paths) {
    quelta::manifest::Entry e;
    e.Path = path;
    m.Files.push_back(std::move(e));
  }
  std::atomic<bool> failed = false;
  // QUELTA_BENCH_TRACE=1 shows when each stage began, to see where the time goes.
  static const bool trace = std::getenv("QUELTA_BENCH_TRACE") != nullptr;
  auto start = std::chrono::steady_clock::now();
  std::mutex traceMu;  // reports come from several threads
  std::string lastMessage;
  auto stage = [&](const std::string& what) {
    if (!trace) return;
    std::chrono::duration<double> at = std::chrono::steady_clock::now() - start;
    std::fprintf(stderr, "bench: %7.3f s  %s\n", at.count(), what.c_str());
  };
  quelta::app::AppTestPeer(app).bootstrap(quelta::background(), m, [&](const quelta::app::UpdateState& s) {
    if (s.Message == "Preparing game files..." || s.Message == "Verifying game files...") failed = true;
    if (!trace) return;
    std::lock_guard lock(traceMu);
    if (s.Message != lastMessage) {
      lastMessage = s.Message;
      stage(s.Message);
    }
  });
  stage("returned");
  if (failed || !quelta::app::installed(dest)) {
    std::fprintf(stderr, "bench: the bootstrap did not install the archive into %s\n", dest.c_str());
    std::exit(1);
  }
}

quelta::manifest::Archive streamed(const Blob& blob, const quelta::bench::Nginx& nginx) {
  return {.URL = nginx.url(blob.name), .SHA256 = blob.sha256, .Size = blob.size};
}

quelta::manifest::Archive inParts(const Archives& a, const quelta::bench::Nginx& nginx) {
  quelta::manifest::Archive archive{.Size = a.big.size};
  for (const auto& p : a.parts) archive.Parts.push_back({nginx.url(p.name), p.sha256, p.size});
  return archive;
}

// The archives' folder served by the devserver, every body at most CappedBytesPerSecond.
std::unique_ptr<quelta::devserver::Server> cappedServer(const Archives& a) {
  auto server = quelta::devserver::Server::start({.root = a.dir, .tlsPort = -1, .bytesPerSecond = CappedBytesPerSecond});
  if (!server) {
    std::fprintf(stderr, "bench: devserver: %s\n", server.error().text().c_str());
    std::exit(1);
  }
  return std::move(*server);
}

std::string cappedURL(const quelta::devserver::Server& server, const std::string& name) {
  return fmt::format("{}{}/{}", server.url(), quelta::devserver::TreePrefix, name);
}

void expectInstalled(const std::string& dest) {
  if (!quelta::app::installed(dest)) {
    std::fprintf(stderr, "bench: the peer did not install the archive into %s\n", dest.c_str());
    std::exit(1);
  }
}

// Every file of the archive is in dest, at its full size (checked once per side, untimed).
void expectEverything(const std::string& dest, const Archives& a, const char* who) {
  int files = 0;
  int64_t bytes = 0;
  for (const auto& e : fs::recursive_directory_iterator(dest)) {
    if (e.is_regular_file()) {
      ++files;
      bytes += static_cast<int64_t>(e.file_size());
    }
  }
  if (files != a.files || bytes != a.bytes) {
    std::fprintf(stderr, "bench: %s installed %d files of %lld bytes, not %d of %lld\n", who, files,
                 static_cast<long long>(bytes), a.files, static_cast<long long>(a.bytes));
    std::exit(1);
  }
}

void emptyFolder(const std::string& dir) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  quelta::bench::shell("sync");
}

// Installs the archive at url in a child process of this program and returns the child's
// peak resident size. The child is forked while this process is small, so what it inherits
// stays below what it measures.
double peakMiBInChild(const quelta::manifest::Archive& archive, const Archives& a, const std::string& dest) {
  return quelta::bench::peakMiBOfSelf(
      {"--install", archive.URL, archive.SHA256, std::to_string(archive.Size), dest, a.dir});
}

int installChild(char** argv) {
  quelta::manifest::Archive archive{.URL = argv[2], .SHA256 = argv[3], .Size = std::stoll(argv[4])};
  Archives a{.dir = argv[6]};
  if (!loadIndex(a)) return 1;
  bootstrap(archive, archivePaths(a), "", argv[5]);
  return 0;
}

void warm(const Archives& a) {
  std::string names = fmt::format("'{0}/{1}' '{0}/{2}'", a.dir, a.big.name, a.plain.name);
  for (const auto& p : a.parts) names += fmt::format(" '{}/{}'", a.dir, p.name);
  quelta::bench::shell("cat " + names + " > /dev/null");
}

}  // namespace

// Usage: bench_bootstrap [text]: runs only the benchmarks whose name holds the text.
int main(int argc, char** argv) {
  if (argc == 7 && std::string(argv[1]) == "--install") return installChild(argv);
  std::string only = argc > 1 ? argv[1] : "";
  auto wanted = [&](const std::string& name) { return name.find(only) != std::string::npos; };

  int64_t total = std::max<int64_t>(8 * MiB, static_cast<int64_t>(500e6 * quelta::bench::scale()));
  Archives a = prepareArchives(total);
  a.paths = archivePaths(a);
  std::string mb = fmt::format("{:.0f} MB", static_cast<double>(a.big.size) / 1e6);
  std::string stream = fmt::format(
      "bootstrap: stream install, {} files, {} tar.zst (-19 --long=27), vs curl | zstd -dc | tar -x", a.files, mb);
  std::string parts = fmt::format("bootstrap: {} parts 6 at once vs curl -Z --parallel-max 6, cat | zstd -dc | tar -x",
                                  PartCount);
  std::string partsVsStream = fmt::format("bootstrap: {} parts vs our stream install", PartCount);
  std::string cappedPartsVsStream =
      fmt::format("bootstrap: {} parts 6 at once vs our stream install, {} MB/s per connection (devserver)", PartCount,
                  CappedBytesPerSecond / 1'000'000);
  std::string memoryBig = "bootstrap: peak memory of a stream install, -19 --long=27 archive (128 MiB window)";
  std::string memoryPlain = "bootstrap: peak memory of a stream install, default-level archive (zstd -3)";

  std::string work = fmt::format("{}/quelta-bootstrap-bench-{}", fs::temp_directory_path().string(), ::getpid());
  std::string dest = work + "/game";
  fs::create_directories(work);
  warm(a);
  {
    quelta::bench::Nginx nginx(a.dir);
    std::string manifestURL = nginx.url("manifest.json");
    auto fresh = [&] { emptyFolder(dest); };
    auto ourStream = [&] { bootstrap(streamed(a.big, nginx), a.paths, manifestURL, dest); };
    auto ourParts = [&] { bootstrap(inParts(a, nginx), a.paths, manifestURL, dest); };

    // First, while this process is small: its size at the fork is inherited by the child.
    if (wanted(memoryBig)) {
      fresh();
      quelta::bench::report({memoryBig, peakMiBInChild(streamed(a.big, nginx), a, dest), 160, 1.0, "MiB"});
    }
    if (wanted(memoryPlain)) {
      fresh();
      quelta::bench::report({memoryPlain, peakMiBInChild(streamed(a.plain, nginx), a, dest), 64, 1.0, "MiB"});
    }
    // A first untimed run of each side checks that it installs everything.
    auto checked = [&](const std::function<void()>& install, const char* who) {
      fresh();
      install();
      expectEverything(dest, a, who);
    };
    if (wanted(stream)) {
      std::string url = nginx.url(a.big.name);
      auto peer = [&] {
        quelta::bench::shell(fmt::format("curl -sS --fail '{}' | zstd -dc --long=27 | tar -x -C '{}'", url, dest));
        expectInstalled(dest);
      };
      checked(ourStream, "the stream install");
      checked(peer, "curl | zstd | tar");
      quelta::bench::compare(stream, 1.1, ourStream, peer, fresh);
    }
    if (wanted(parts)) {
      std::string dl = dest + "/.dl-peer";
      std::string get = "curl -sS --no-progress-meter --fail -Z --parallel-max 6 --create-dirs";
      std::string names;
      for (size_t i = 0; i < a.parts.size(); ++i) {
        get += fmt::format(" -o '{}/part-{:05d}' '{}'", dl, i, nginx.url(a.parts[i].name));
        names += fmt::format(" '{}/part-{:05d}'", dl, i);
      }
      auto peer = [&] {
        quelta::bench::shell(fmt::format("{} && cat{} | zstd -dc --long=27 | tar -x -C '{}' && rm -rf '{}'", get, names,
                                         dest, dl));
        expectInstalled(dest);
      };
      checked(ourParts, "the parts install");
      checked(peer, "curl -Z, cat | zstd | tar");
      quelta::bench::compare(parts, 1.0, ourParts, peer, fresh);
    }
    // On loopback the parts only add a round trip through the disk: information, no goal.
    if (wanted(partsVsStream)) quelta::bench::compare(partsVsStream, 0, ourParts, ourStream, fresh);
  }
  if (wanted(cappedPartsVsStream)) {
    auto server = cappedServer(a);
    std::string manifestURL = cappedURL(*server, "manifest.json");
    quelta::manifest::Archive whole{.URL = cappedURL(*server, a.big.name), .SHA256 = a.big.sha256, .Size = a.big.size};
    quelta::manifest::Archive pieces{.Size = a.big.size};
    for (const auto& p : a.parts) pieces.Parts.push_back({cappedURL(*server, p.name), p.sha256, p.size});
    auto fresh = [&] { emptyFolder(dest); };
    auto ourParts = [&] { bootstrap(pieces, a.paths, manifestURL, dest); };
    auto ourStream = [&] { bootstrap(whole, a.paths, manifestURL, dest); };
    fresh();
    ourParts();
    expectEverything(dest, a, "the capped parts install");
    quelta::bench::compare(cappedPartsVsStream, 0.3, ourParts, ourStream, fresh);
  }
  fs::remove_all(work);
  return 0;
}
