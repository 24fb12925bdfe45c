// Runs a built program as a child process with exactly the environment a test gives it (none
// of the test program's own variables leak in: no proxy, no HOME, no XDG folder) and collects
// what it writes.
//
//   auto done = Subprocess::run({programPath("lumo-cli"), "update"}, {{"QUELTA_GAME_DIR", dir}});
//   EXPECT_EQ(done.exitCode, 0) << done.err;
//
//   auto child = Subprocess::start({programPath("lumo-cli"), "update", "--json"}, env);
//   (*child)->waitForOutput([](std::string_view out) { return out.find("Updating") != npos; },
//   10s);
//   (*child)->signal(SIGINT);
//   auto done = (*child)->wait(10s);
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/error.hpp"

namespace quelta::testing {

// The child's whole environment, by name.
using Environment = std::map<std::string, std::string>;

struct Outcome {
  int exitCode = -1;      // -1 unless the program exited
  int signal = 0;         // the signal that ended it; 0 when it exited
  bool timedOut = false;  // it outlived the timeout and was killed
  std::string out;
  std::string err;
};

class Subprocess {
 public:
  // Starts argv[0] (a path) in a session of its own (so without a controlling terminal), with
  // stdin from /dev/null or, when input is given, a pipe that delivers it and then ends;
  // stdout and stderr collected, every signal at its default disposition and none blocked.
  static Result<std::unique_ptr<Subprocess>> start(const std::vector<std::string>& argv,
                                                   const Environment& env,
                                                   std::optional<std::string> input = std::nullopt);
  // Starts, waits, and kills it (SIGKILL) if it runs longer than timeout.
  static Outcome run(const std::vector<std::string>& argv, const Environment& env,
                     std::chrono::milliseconds timeout = std::chrono::seconds(60),
                     std::optional<std::string> input = std::nullopt);

  // Kills a child that still runs and reaps it.
  ~Subprocess();
  Subprocess(const Subprocess&) = delete;
  Subprocess& operator=(const Subprocess&) = delete;

  pid_t pid() const { return pid_; }
  // Sends sig to the child unless it has been reaped already.
  void signal(int sig);
  // What the child wrote to stdout so far.
  std::string outputSoFar() const;
  // What the child wrote to stderr so far.
  std::string errorsSoFar() const;
  // Whether the child has ended (it is reaped by wait).
  bool ended() const;
  // Waits for the child to end; past the timeout it is killed (SIGKILL) and timedOut is set.
  Outcome wait(std::chrono::milliseconds timeout);

 private:
  Subprocess(pid_t pid, int outFd, int errFd, int inFd, std::string input);
  void collect(int outFd, int errFd);

  pid_t pid_;
  bool reaped_ = false;
  mutable std::mutex mu_;
  std::string out_;
  std::string err_;
  std::thread reader_;
  std::thread writer_;  // feeds the input, when there is one
};

// A program of this build: QUELTA_TEST_BIN_DIR (set by ctest), else the bin folder beside
// the folder of the test program.
std::string programPath(const std::string& name);

// Whether this build runs under a sanitizer, several times slower: time limits that are a
// player's are checked only without one.
inline constexpr bool sanitized =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    true;
#else
    false;
#endif

// Adds the sanitizer settings the test program runs with (ASAN_OPTIONS, TSAN_OPTIONS, ...), so
// a sanitizer build's children report, and suppress, the way the test program does.
void passSanitizerOptions(Environment& env);
// The sanitizer settings for a child that runs under a tracer (strace): LeakSanitizer cannot
// stop a traced process's threads to look for leaks, so the leak check is off there. Empty
// outside a sanitizer run.
Environment withoutLeakCheck();

// The lines of text, without their line ends; a last line without one counts too.
std::vector<std::string> splitLines(std::string_view text);

// How often needle occurs in text (occurrences that do not overlap).
int occurrences(std::string_view text, std::string_view needle);

}  // namespace quelta::testing
