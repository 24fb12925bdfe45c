// lumo-wine-standin: stands in for Wine in the launch tests. Started as the launcher starts
// Wine, with the client's path first, it maps the client the way Wine does (a private,
// read-only mapping that outlives the descriptor) and ends.
//
// With STANDIN_GATES naming a folder it stops twice for the test: before the mapping it writes
// its pid to "arrived" in that folder and waits for SIGUSR1; after the mapping it waits for
// SIGUSR2 before it ends. (Two signals, since two of one kind sent at once may arrive as one.)
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

void waitFor(int signal) {
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signal);
  int sig = 0;
  sigwait(&one, &sig);
}

// Written whole under another name first, so the test never reads half of it.
bool announce(const std::string& folder) {
  std::string arrived = folder + "/arrived";
  FILE* out = std::fopen((arrived + ".tmp").c_str(), "w");
  if (out == nullptr) return false;
  std::fprintf(out, "%d\n", static_cast<int>(getpid()));
  return std::fclose(out) == 0 && std::rename((arrived + ".tmp").c_str(), arrived.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  sigset_t gates;
  sigemptyset(&gates);
  sigaddset(&gates, SIGUSR1);
  sigaddset(&gates, SIGUSR2);
  sigprocmask(SIG_BLOCK, &gates, nullptr);
  const char* folder = std::getenv("STANDIN_GATES");

  if (folder != nullptr) {
    if (!announce(folder)) return 3;
    waitFor(SIGUSR1);
  }
  int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 4;
  void* view = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE, fd, 0);
  close(fd);
  if (view == MAP_FAILED) return 5;
  if (folder != nullptr) waitFor(SIGUSR2);
  return 0;
}
