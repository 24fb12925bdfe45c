// lumo-standin: the launcher's start-up without a window, for tests of the self-update and
// the restart hand-over. Built twice, as lumo-standin-v1 and lumo-standin-v2, which differ
// only in the build text below. It takes the launcher lock, starts up the way the launcher
// does (configuration, remote configuration), and runs the self-update with relaunch.
//
// Every fact goes to the file STANDIN_LOG as one line "<pid> <build> <key>: <value>", appended
// in one write, so the processes of a restart chain share one log:
//
//   exe: <path>                 the running file, as the launcher sees it
//   args: <a>|<b>|...           the arguments after the program name
//   marker: present | absent    QUELTA_LAUNCHER_RESTART at start
//   acquire: ok | <error>       then waited-ms: <n>, acquired-at-ns: <CLOCK_MONOTONIC>
//   marker-after: present | absent
//   restart: ok | <error>       (--restart, only without the marker; with --restart-when FILE
//                               once FILE exists)
//   selfupdate: restarting | staying | <error>
//   exit-at-ns: <n>             last, just before it ends; after --linger-ms N if given
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>

#include "app/app.hpp"
#include "app/startup.hpp"
#include "instance/instance.hpp"
#include "platform/platform.hpp"

#ifndef STANDIN_BUILD
#error "STANDIN_BUILD names the build"
#endif

namespace {

using namespace quelta;

// Kept in the file as data, so the two builds differ in their bytes.
const char* const build = STANDIN_BUILD;

long long monotonicNs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void record(const std::string& key, const std::string& value) {
  const char* path = std::getenv("STANDIN_LOG");
  if (path == nullptr) return;
  std::string line = std::to_string(::getpid()) + " " + build + " " + key + ": " + value + "\n";
  int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  ssize_t written = ::write(fd, line.data(), line.size());
  static_cast<void>(written);  // a test reading the log sees the gap
  ::close(fd);
}

bool markerSet() {
  const char* mark = std::getenv("QUELTA_LAUNCHER_RESTART");
  return mark != nullptr && *mark != '\0';
}

int finish(int lingerMs) {
  std::this_thread::sleep_for(std::chrono::milliseconds(lingerMs));
  record("exit-at-ns", std::to_string(monotonicNs()));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool restart = false;
  std::string restartWhen;
  int lingerMs = 0;
  std::string args;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    args += (i > 1 ? "|" : "") + arg;
    if (arg == "--restart") restart = true;
    if (arg == "--restart-when" && i + 1 < argc) {
      restart = true;
      restartWhen = argv[i + 1];
    }
    if (arg == "--linger-ms" && i + 1 < argc) lingerMs = std::atoi(argv[i + 1]);
  }
  auto exe = platform::executablePath();
  record("exe", exe ? *exe : exe.error().text());
  record("args", args);
  bool marked = markerSet();
  record("marker", marked ? "present" : "absent");

  auto started = std::chrono::steady_clock::now();
  Error locked = instance::Acquire();
  long long acquiredAt = monotonicNs();
  auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  record("acquire", locked ? locked.text() : "ok");
  record("waited-ms", std::to_string(waited.count()));
  record("acquired-at-ns", std::to_string(acquiredAt));
  record("marker-after", markerSet() ? "present" : "absent");

  if (restart && !marked) {
    while (!restartWhen.empty() && ::access(restartWhen.c_str(), F_OK) != 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    Error err = app::Restart();
    record("restart", err ? err.text() : "ok");
    return finish(lingerMs);
  }

  auto started_up = app::StartUp(background());
  auto [ctx, cancel] = withTimeout(background(), app::SelfUpdateLimit);
  auto restarting = SelfUpdate(*started_up.app, ctx);
  cancel();
  record("selfupdate", !restarting ? restarting.error().text() : *restarting ? "restarting" : "staying");
  return finish(restarting.value_or(false) ? lingerMs : 0);
}
