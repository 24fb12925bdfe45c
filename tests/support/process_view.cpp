/*
 * Looks at a process from outside: descriptors and status values are read from /proc, while the
 * open for writing is tried in a forked child that hands its result back as an exit status.
 */
#include "support/process_view.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace quelta::testing {

namespace {
std::string procPath(pid_t pid) { return "/proc/" + std::to_string(pid); }
}  // namespace

std::set<std::string> openDescriptors(pid_t pid) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(procPath(pid) + "/fd"))
    out.insert(e.path().filename().string());
  return out;
}

std::set<std::string> keptDescriptors(pid_t pid) {
  const std::set<std::string> standard{"0", "1", "2"};
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  std::set<std::string> open = openDescriptors(pid);
  // If the set does not come down to 0, 1 and 2 in time, the last listing is returned, so a
  // failing test shows which descriptor stayed open.
  while (open != standard && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    open = openDescriptors(pid);
  }
  return open;
}

std::string statusField(pid_t pid, const std::string& field) {
  std::ifstream in(procPath(pid) + "/status");
  // The colon keeps "Sig" from matching "SigBlk:". For "SigBlk:\t00" the search for the value
  // starts at index 7 and skips the tab.
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(field + ":")) return line.substr(line.find_first_not_of(" \t", field.size() + 1));
  return "";
}

int nonBlockingWriterOpen(const std::string& path) {
  pid_t pid = ::fork();
  if (pid == 0) {
    // The errno travels as the exit status, which keeps only 8 bits; Linux's EWOULDBLOCK, 11,
    // fits.
    int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
    ::_exit(fd >= 0 ? 0 : errno);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace quelta::testing
