// The launcher's own update against the shell commands that do the same on a loopback nginx:
// a 100 MiB build downloaded, checked and swapped in (selfupdate::Apply) vs `curl -o` then
// `openssl dgst -sha256` of the same file, and the peak memory of the update, which streams
// through a fixed buffer whatever the build's size.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "bench/bench.hpp"
#include "bench/nginx.hpp"
#include "core/files.hpp"
#include "core/sha256.hpp"
#include "http/client.hpp"
#include "manifest/cache.hpp"
#include "selfupdate/selfupdate.hpp"

namespace fs = std::filesystem;

namespace {

constexpr int64_t MiB = 1 << 20;
const std::string oldBuild = "#!/bin/sh\necho the build before\n";

// Puts the build before in place and removes what the last update left beside it.
void reset(const std::string& exe) {
  quelta::selfupdate::CleanupOld(exe);
  if (quelta::files::writeAtomic(exe, oldBuild, ".bench-*.tmp", quelta::files::Sync::Later, 0755)) std::exit(1);
}

void update(const std::string& url, const std::string& digest, const std::string& exe) {
  static const auto client = quelta::http::newDownloadClient();
  quelta::selfupdate::Info info{.Version = "bench", .SHA256 = digest, .URL = url};
  if (quelta::Error err = quelta::selfupdate::Apply(quelta::background(), *client, info, exe)) {
    std::fprintf(stderr, "bench: the update failed: %s\n", err.text().c_str());
    std::exit(1);
  }
}

}  // namespace

// Usage: bench_selfupdate [text]: runs only the benchmarks whose name holds the text.
int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--update") {
    update(argv[2], argv[3], argv[4]);
    return 0;
  }
  std::string only = argc > 1 ? argv[1] : "";
  auto wanted = [&](const std::string& name) { return name.find(only) != std::string::npos; };

  int64_t size = std::max<int64_t>(8 * MiB, static_cast<int64_t>(100 * MiB * quelta::bench::scale()));
  std::string work = fmt::format("{}/quelta-selfupdate-bench-{}", fs::temp_directory_path().string(), ::getpid());
  fs::create_directories(work + "/served");
  fs::create_directories(work + "/install");
  std::string build = work + "/served/lumo-launcher";
  quelta::bench::writePseudoRandom(build, size);
  std::string digest = quelta::manifest::HashFile(build).value_or("");
  std::string exe = work + "/install/lumo-launcher";
  std::string mib = fmt::format("{} MiB", size / MiB);
  std::string timed = fmt::format("selfupdate: {} build downloaded, checked and swapped in vs curl -o, openssl dgst", mib);
  std::string memory = fmt::format("selfupdate: peak memory of a {} update", mib);
  {
    quelta::bench::Nginx nginx(work + "/served");
    std::string url = nginx.url("lumo-launcher");
    quelta::bench::shell(fmt::format("cat '{}' > /dev/null", build));
    if (wanted(memory)) {
      reset(exe);
      // In a child, forked while this process is small.
      quelta::bench::report({memory, quelta::bench::peakMiBOfSelf({"--update", url, digest, exe}), 32, 1.0, "MiB"});
    }
    if (wanted(timed)) {
      std::string peerFile = work + "/install/peer";
      auto ours = [&] { update(url, digest, exe); };
      auto peer = [&] {
        quelta::bench::shell(fmt::format("curl -sS --fail -o '{0}' '{1}' && openssl dgst -sha256 '{0}' > /dev/null",
                                         peerFile, url));
      };
      auto before = [&] {
        reset(exe);
        fs::remove(peerFile);
      };
      before();
      ours();
      if (quelta::manifest::HashFile(exe).value_or("") != digest) {
        std::fprintf(stderr, "bench: the update did not install the build\n");
        return 1;
      }
      quelta::bench::compare(timed, 1.1, ours, peer, before);
    }
  }
  fs::remove_all(work);
  return 0;
}
