/*
 * Supplies the publish tests with repeatable data, runs built programs and reads results back as
 * maps that can be compared directly. A program run passes through three steps whose order
 * matters: spawn, drain both output pipes to their end, then collect the exit status.
 */
#include "helpers.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <fstream>
#include <stdexcept>

extern char** environ;

namespace quelta::testing {

// The standard fixes the sequence of mt19937_64, so a seed gives the same bytes on every run. Each
// byte is the low eight bits of one draw.
std::string randomBytes(size_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(rng());
  return out;
}

namespace {

// Waits on both pipes together, since a child blocked on a full error pipe would never finish its
// output. Closes both descriptors.
void readBoth(int outFd, int errFd, std::string& out, std::string& err) {
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  int open = 2;
  char buf[65536];
  while (open > 0) {
    // A signal may interrupt the wait, which is then simply repeated.
    if (::poll(fds, 2, -1) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        ::close(fds[i].fd);
        // poll skips negative descriptors, so the finished pipe can keep its place in the array.
        fds[i].fd = -1;
        --open;
      } else {
        (i == 0 ? out : err).append(buf, static_cast<size_t>(n));
      }
    }
  }
}

}  // namespace

Ran runProgram(const std::vector<std::string>& argv) {
  int outPipe[2], errPipe[2];
  // Close-on-exec keeps the pipe ends out of the child; the copies made by dup2 as 1 and 2 do not
  // inherit the flag.
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  std::vector<std::string> args = argv;
  std::vector<char*> cargs;
  for (auto& a : args) cargs.push_back(a.data());
  cargs.push_back(nullptr);
  pid_t pid = 0;
  // Does not search PATH, so argv[0] must be a path.
  int rc = posix_spawn(&pid, cargs[0], &actions, nullptr, cargs.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  Ran ran;
  if (rc != 0) {
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    ran.err = "cannot start " + argv[0];
    return ran;
  }
  // Drained before waitpid, as a child stuck on a full pipe would not exit.
  readBoth(outPipe[0], errPipe[0], ran.out, ran.err);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A program ended by a signal gives -1.
  ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ran;
}

std::string builtProgram(const std::string& name) {
  const char* dir = std::getenv("QUELTA_TEST_BIN_DIR");
  // Without the variable, a test at /b/tests/x looks in /b/bin.
  std::string base = dir && *dir ? dir : (std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "bin").string();
  return base + "/" + name;
}

std::map<std::string, std::string> readTree(const std::string& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    // Empty folders therefore do not count in a comparison.
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    out[e.path().lexically_relative(root).generic_string()] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return out;
}

std::map<std::string, TarEntry> readZstdTar(const std::string& archiveData) {
  std::map<std::string, TarEntry> out;
  struct archive* a = archive_read_new();
  archive_read_support_filter_zstd(a);
  archive_read_support_format_tar(a);
  if (archive_read_open_memory(a, archiveData.data(), archiveData.size()) != ARCHIVE_OK) {
    archive_read_free(a);
    throw std::runtime_error("not a zstd tar archive");
  }
  archive_entry* entry = nullptr;
  while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
    if (archive_entry_filetype(entry) != AE_IFREG) continue;
    TarEntry t;
    t.mtime = archive_entry_mtime(entry);
    t.uid = archive_entry_uid(entry);
    t.gid = archive_entry_gid(entry);
    char buf[65536];
    // Ends at 0 for the end of the entry and at a negative error code alike.
    for (la_ssize_t n; (n = archive_read_data(a, buf, sizeof buf)) > 0;) t.content.append(buf, static_cast<size_t>(n));
    out[archive_entry_pathname(entry)] = std::move(t);
  }
  archive_read_free(a);
  return out;
}

}  // namespace quelta::testing
