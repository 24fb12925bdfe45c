// Play of a 256 MiB game client (checked against the manifest's digest through the held
// descriptor, then started) against `openssl dgst -sha256` of the same file plus a posix_spawn
// of /bin/true, from a warm page cache, alternated. The client is a "#!/bin/true" script, so
// both sides start the same program once the file is read.
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include "app/app.hpp"
#include "bench/bench.hpp"
#include "core/files.hpp"
#include "manifest/cache.hpp"

extern char** environ;

namespace {

using namespace quelta;

void die(const Error& err) {
  std::fprintf(stderr, "bench: %s\n", err.text().c_str());
  std::exit(1);
}

// One Play, until the client has exited.
void play(app::App& a) {
  std::promise<void> exited;
  a.Clients->OnExit = [&exited](const app::RunningClient&, const Error&) { exited.set_value(); };
  auto slot = a.Clients->Reserve("bench", false);
  if (!slot) die(slot.error());
  auto client = a.Play(*slot, "token", 1, "");
  if (!client) die(client.error());
  exited.get_future().wait();
}

void spawnTrue() {
  pid_t pid = 0;
  char* argv[] = {const_cast<char*>("/bin/true"), nullptr};
  if (::posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, environ) != 0) std::exit(1);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

}  // namespace

int main() {
  const int64_t size = std::max<int64_t>(4 << 20, static_cast<int64_t>((256 << 20) * bench::scale()));
  const std::string dir = bench::makeTempDir("launch");
  const std::string client = files::join(dir, "Client.exe");
  bench::writePseudoRandom(client, size);
  {
    std::fstream head(client, std::ios::in | std::ios::out | std::ios::binary);
    head << "#!/bin/true\n";
  }
  auto digest = manifest::HashFile(client);
  if (!digest) die(digest.error());

  config::Config cfg;
  cfg.GameDir = dir;
  cfg.PlainLaunch = true;
  auto a = app::New(nullptr, cfg);
  manifest::Manifest m;
  m.Files.push_back({.Path = "Client.exe", .SHA256 = *digest});
  a->noteManifest(&m);

  const std::string peer = "openssl dgst -sha256 " + client + " >/dev/null";
  bench::shell(peer);  // warm the page cache for both sides
  play(*a);
  bench::compare(fmt::format("launch: Play of a {} MiB client", size >> 20), 1.10, [&] { play(*a); },
                 [&] {
                   bench::shell(peer);
                   spawnTrue();
                 });

  std::filesystem::remove_all(dir);
  return 0;
}
