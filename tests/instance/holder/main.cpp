// lumo-instance-holder: takes the launcher lock the way the launcher's start-up does and
// reports what happened, one fact per line, for tests that run it as first and second
// launcher:
//
//   acquire: ok | acquire: <error>     the answer of Acquire
//   waited-ms: <n>                     how long Acquire took
//   done-at-ns: <n>                    CLOCK_MONOTONIC when it returned
//   restart-marker: absent | present   QUELTA_LAUNCHER_RESTART afterwards
//   brought-forward: yes | no          (another launcher runs) whether it answered; then exit
//   game-folder-lock: ok | <error>     with --game-dir: the lock an update holds on the folder
//   child: <pid>                       the child started with --child
//   listening | listen: <error>
//   activated                          once per activation request
//
// Usage: lumo-instance-holder [--game-dir DIR] [--child-output FILE] [--child PROGRAM ARGS...]
// It runs until SIGTERM or SIGKILL ends it.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "core/env.hpp"
#include "instance/instance.hpp"
#include "platform/process.hpp"

namespace {

using namespace quelta;

long long monotonicNs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

struct Options {
  std::string gameDir;
  std::string childOutput;
  std::vector<std::string> child;  // program and arguments
};

Options parse(int argc, char** argv) {
  Options opts;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--game-dir" && i + 1 < argc) {
      opts.gameDir = argv[++i];
    } else if (arg == "--child-output" && i + 1 < argc) {
      opts.childOutput = argv[++i];
    } else if (arg == "--child") {
      opts.child.assign(argv + i + 1, argv + argc);
      break;
    }
  }
  return opts;
}

void startChild(const Options& opts) {
  platform::Command cmd{.program = opts.child.front(),
                        .args = {opts.child.begin() + 1, opts.child.end()},
                        .output = opts.childOutput.empty() ? platform::Output::Nowhere : platform::Output::File,
                        .outputFile = opts.childOutput};
  auto child = platform::start(cmd);
  if (!child) {
    std::printf("child: %s\n", child.error().text().c_str());
    return;
  }
  std::printf("child: %d\n", static_cast<int>(child->pid()));
  // Dropped: it runs on, and is reaped if it ends first.
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  Options opts = parse(argc, argv);

  auto started = std::chrono::steady_clock::now();
  Error err = instance::Acquire();
  long long doneAt = monotonicNs();
  auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  std::printf("acquire: %s\n", err ? err.text().c_str() : "ok");
  std::printf("waited-ms: %lld\n", static_cast<long long>(waited.count()));
  std::printf("done-at-ns: %lld\n", doneAt);
  std::printf("restart-marker: %s\n", std::getenv("QUELTA_LAUNCHER_RESTART") ? "present" : "absent");
  if (is(err, instance::ErrAnotherLauncher)) {
    std::printf("brought-forward: %s\n",
                instance::activateRunning(envValue("XDG_ACTIVATION_TOKEN")) ? "yes" : "no");
    return 0;
  }

  std::optional<app::FolderLock> updating;  // held until the process ends, as during an update
  if (!opts.gameDir.empty()) {
    auto lock = app::FolderLock::take(opts.gameDir);
    std::printf("game-folder-lock: %s\n", lock ? "ok" : lock.error().text().c_str());
    if (lock) updating.emplace(std::move(*lock));
  }
  if (!opts.child.empty()) startChild(opts);
  auto listener = instance::listenForActivation([](const std::string& token) {
    if (!token.empty()) std::printf("activation-token: %s\n", token.c_str());
    std::printf("activated\n");
  });
  if (listener) std::printf("listening\n");
  else std::printf("listen: %s\n", listener.error().text().c_str());
  while (true) ::pause();
}
