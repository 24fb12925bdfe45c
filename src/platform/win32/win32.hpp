// What the launcher asks of Windows alone, beside the declarations every system has
// (platform.hpp, process.hpp). Texts are UTF-8 at this edge and UTF-16 inside.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace quelta::platform::win32 {

// UTF-8 to UTF-16 and back; invalid sequences become U+FFFD.
std::wstring widen(std::string_view text);
std::string narrow(std::wstring_view text);

// A Win32 failure: "op path: reason". The common codes carry their system kind
// (isNotExist for a missing file, Permission for a denied or shared-out one).
Error lastError(std::string_view op, std::string_view path = {});
Error winError(unsigned long code, std::string_view op, std::string_view path = {});

// The command line that makes CommandLineToArgvW and the C runtime read back program and
// args exactly: the program in quotes (a program path may not hold a quote), each argument
// bare when it has no space, tab or quote and is not empty, else quoted with the
// backslashes before a quote or the closing quote doubled. An argument or program with a NUL
// or a program with a quote is refused.
Result<std::wstring> commandLine(std::string_view program, const std::vector<std::string>& args);

// The launcher's single-instance mutex name, in the logon session's namespace.
inline constexpr std::string_view LauncherMutexName = "Local\\LumoQueltaLauncher";

extern const Error ErrMutexHeld;  // "another process holds the mutex"

// A named mutex this process owns until the object is dropped (or the process ends: the
// system frees it at once then, however the process ended).
class NamedMutex {
 public:
  // Creates or opens the mutex and takes it; ErrMutexHeld when another process holds it.
  static Result<NamedMutex> acquire(std::string_view name);

  NamedMutex(NamedMutex&& other) noexcept;
  NamedMutex& operator=(NamedMutex&& other) noexcept;
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;
  ~NamedMutex();

 private:
  explicit NamedMutex(void* handle) : handle_(handle) {}
  void* handle_ = nullptr;
};

// Finds the top-level window of this class and title, restores it when minimised and brings
// it forward. False when no such window exists.
bool activateWindow(std::string_view className, std::string_view title);

// The ids of the running processes whose executable file name (no folder) is name, letter
// case ignored.
Result<std::vector<uint32_t>> processesNamed(std::string_view name);

// Whether this process runs with an elevated token.
Result<bool> tokenElevated();
// The SID of the user this process runs as, as text ("S-1-5-21-...").
Result<std::string> userSid();

extern const Error ErrElevationDeclined;  // "the elevation prompt was declined"
// Starts program with args elevated ("runas") and waits for it up to timeoutMs; its exit
// code. ErrElevationDeclined when the user says no to the prompt; a timeout is an error and
// leaves the program running.
Result<unsigned long> runElevated(std::string_view program, const std::vector<std::string>& args,
                                  unsigned long timeoutMs);

// The system's true major version (10 on Windows 11 as on 10), whatever compatibility mode
// the executable runs in; 0 when it cannot be read.
unsigned long majorVersion();

}  // namespace quelta::platform::win32
