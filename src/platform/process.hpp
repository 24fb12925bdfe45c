// The one way the launcher starts programs: a program by path with an argument list (never
// through a shell), an explicit environment, an optional working folder and output file.
//
// The child gets descriptors 0-2 of the launcher (or the chosen output for 1 and 2) and no
// other: every descriptor above 2 is closed in it, so nothing it runs keeps a lock, socket or
// file of the launcher alive (a script run from a descriptor keeps one of its own file, see
// Command::programFd). Every signal starts at its default disposition and unblocked.
//
//   Environ env = Environ::current();
//   env.put(instance::MarkRestart());
//   auto child = start({.program = exe, .args = {"--flag"}, .env = std::move(env)});
//   if (!child) return child.error();
//   auto status = child->wait();
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/files.hpp"

namespace quelta::platform {

// A process environment as "NAME=value" entries. Built as a copy and handed to the child, so
// the launcher's own environment never changes while its threads read it.
class Environ {
 public:
  // No variables at all.
  Environ() = default;
  // A copy of this process's environment.
  static Environ current();

  // Sets name to value, replacing an earlier entry of that name.
  Environ& set(std::string_view name, std::string_view value);
  // Sets a "NAME=value" entry; an entry without '=' is ignored.
  Environ& put(std::string_view entry);
  Environ& unset(std::string_view name);
  // The value of name; nullopt when it is not set.
  std::optional<std::string> get(std::string_view name) const;

  const std::vector<std::string>& entries() const { return entries_; }

 private:
  std::vector<std::string>::iterator find(std::string_view name);
  std::vector<std::string> entries_;
};

// Where the child's standard output and standard error go.
enum class Output {
  Inherited,  // the launcher's own
  Nowhere,    // /dev/null (NUL on Windows)
  File,       // appended to outputFile, created 0644 when missing
};

struct Command {
  std::string program;            // path of the program; not looked up in PATH
  // When open, the program run is the file open on this descriptor, whatever program names by
  // then, so a file checked through the descriptor cannot be swapped for another before the
  // start; program is still the child's argv[0]. A script ("#!") keeps a read-only
  // descriptor of its own file open across the start, which its interpreter opens as
  // /dev/fd/N (and sees as its $0); nothing else is kept. Windows starts program itself: a
  // file held by openDenyingWriters cannot be renamed there.
  int programFd = -1;
  std::vector<std::string> args;  // the arguments after the program name
  Environ env = Environ::current();
  std::string workDir;            // empty: the launcher's own working folder
  Output output = Output::Inherited;
  std::string outputFile;
  bool nullInput = false;         // standard input from /dev/null instead of the launcher's
  // In a process group of its own, so that a Ctrl-C on the launcher's terminal does not reach it.
  bool ownProcessGroup = false;
};

// How a process ended: the exit code, or the signal that ended it.
struct ExitStatus {
  int code = -1;   // -1 when a signal ended it
  int signal = 0;  // 0 when it exited
  bool success() const { return code == 0; }
};

// Kinds of the error exitError gives; code() of such an error is the exit code or the signal.
extern const Error ErrExitCode;
extern const Error ErrSignaled;

// How a program's end reads as an error: none for exit code 0, "exit status N" (ErrExitCode),
// or "signal: " + the signal's description in lower case, such as "signal: killed"
// (ErrSignaled).
Error exitError(const ExitStatus& status);
// The status exitError made err from; nullopt for any other error (and for none: exit 0).
std::optional<ExitStatus> exitStatusOf(const Error& err);

// A started child process, used from one thread at a time. Dropping one does not stop the
// child: a child still running is reaped on a thread of its own when it ends, so it never
// lingers as a zombie.
class Process {
 public:
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();

  pid_t pid() const { return pid_; }

  // Blocks until the child ends and reaps it.
  Result<ExitStatus> wait();
  // Waits until the child ends or ctx ends; in the latter case returns ctx.err() and the
  // child goes on running.
  Result<ExitStatus> wait(const Context& ctx);
  // The exit status when the child has ended (it is reaped then), nullopt while it runs.
  Result<std::optional<ExitStatus>> poll();
  // Sends sig to the child; nothing once it has been reaped. On Windows any signal ends the
  // child at once, with exit code 128 + sig.
  Error signal(int sig);

 private:
  friend Result<Process> start(const Command& command);
  Result<std::optional<ExitStatus>> reap(bool block);
#ifdef _WIN32
  Process(pid_t pid, void* handle) : pid_(pid), handle_(handle) {}
  pid_t pid_ = -1;
  void* handle_ = nullptr;  // the process handle, which names this child even after its id is reused
#else
  Process(pid_t pid, files::Fd pidfd) : pid_(pid), pidfd_(std::move(pidfd)) {}
  pid_t pid_ = -1;
  files::Fd pidfd_;  // refers to this child even after its pid is reused
#endif
  std::optional<ExitStatus> status_;
};

// Starts the command. Fails, with nothing started, when the program cannot be run (the error
// carries its system kind: isNotExist for a missing program) or the output file cannot be
// opened ("open <path>: reason").
Result<Process> start(const Command& command);

// The program name looked up in the folders of pathList (a PATH value, ':'-separated): the
// first executable regular file. A name with a '/' is taken as it is when executable. ""
// when none is found.
std::string lookPath(std::string_view name, std::string_view pathList);

// Starts the command and forgets it: its end is reaped in the background (for programs such
// as a web-address opener whose outcome nobody waits for).
Error startDetached(const Command& command);

// The path of the first executable file of this name in the folders of PATH; "" when there is
// none. Empty and relative folders in PATH are skipped.
std::string findProgram(std::string_view name);

// Hands an address to the desktop's opener (xdg-open, found in PATH) as its one argument,
// without a shell, and does not wait for it. The caller decides which addresses may go.
Error openWithDesktop(const std::string& address);

}  // namespace quelta::platform
