// lumo-demo-client: stands in for the game client in the demo game. It prints the command
// line it was started with and runs until it is closed (SIGINT, SIGTERM or SIGHUP), or for
// LUMO_DEMO_CLIENT_SECONDS seconds when that is set. It exits with LUMO_DEMO_CLIENT_EXIT (0
// when unset).
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The session token is a secret: show only enough of it to recognise it.
std::string shown(const char* previous, const char* arg) {
  if (previous && std::strcmp(previous, "-osk_token") == 0) {
    size_t n = std::strlen(arg);
    return std::string(arg, n < 4 ? n : 4) + "... (" + std::to_string(n) + " characters)";
  }
  return arg;
}

int exitCode() {
  const char* code = std::getenv("LUMO_DEMO_CLIENT_EXIT");
  return code && *code ? std::atoi(code) : 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::printf("demo client: pid %d, %d argument(s)\n", static_cast<int>(getpid()), argc - 1);
  for (int i = 1; i < argc; ++i)
    std::printf("demo client:   [%d] %s\n", i, shown(i > 1 ? argv[i - 1] : nullptr, argv[i]).c_str());
  std::fflush(stdout);

  sigset_t closing;
  sigemptyset(&closing);
  sigaddset(&closing, SIGINT);
  sigaddset(&closing, SIGTERM);
  sigaddset(&closing, SIGHUP);
  sigprocmask(SIG_BLOCK, &closing, nullptr);

  const char* limit = std::getenv("LUMO_DEMO_CLIENT_SECONDS");
  if (limit && *limit) {
    timespec wait{std::atol(limit), 0};
    if (sigtimedwait(&closing, nullptr, &wait) < 0) {
      std::printf("demo client: time is up, exiting\n");
      return exitCode();
    }
  } else {
    int sig = 0;
    sigwait(&closing, &sig);
  }
  std::printf("demo client: closed, exiting\n");
  return exitCode();
}
