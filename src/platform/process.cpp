// The part of process.hpp that is the same on every system; each system's folder has the rest.
#include <algorithm>

#include "platform/process.hpp"

namespace quelta::platform {

namespace {

bool hasName(std::string_view entry, std::string_view name) {
  // The size test comes first so that the index stays in range. The '=' right after the name
  // rejects longer names: for "PATH", "PATHEXT=.EXE" has 'E' at index 4 and fails, while "PATH="
  // matches with an empty value.
  return entry.size() > name.size() && entry[name.size()] == '=' && entry.starts_with(name);
}

}  // namespace

std::vector<std::string>::iterator Environ::find(std::string_view name) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it)
    if (hasName(*it, name)) return it;
  return entries_.end();
}

Environ& Environ::set(std::string_view name, std::string_view value) {
  std::string entry = std::string(name) + "=" + std::string(value);
  auto it = find(name);
  // Only the first entry of that name is replaced, and it keeps its place in the list.
  if (it != entries_.end()) *it = std::move(entry);
  else entries_.push_back(std::move(entry));
  return *this;
}

Environ& Environ::put(std::string_view entry) {
  size_t eq = entry.find('=');
  // An empty name is ignored too. The split is at the first '=', so "A=b=c" sets A to "b=c".
  if (eq == std::string_view::npos || eq == 0) return *this;
  return set(entry.substr(0, eq), entry.substr(eq + 1));
}

Environ& Environ::unset(std::string_view name) {
  // Erases every match, since a duplicate left behind would still be found by get.
  std::erase_if(entries_, [name](const std::string& e) { return hasName(e, name); });
  return *this;
}

std::optional<std::string> Environ::get(std::string_view name) const {
  for (const auto& e : entries_)
    if (hasName(e, name)) return e.substr(name.size() + 1);
  return std::nullopt;
}

Result<ExitStatus> Process::wait() {
  auto status = reap(true);
  if (!status) return Unexpected(status.error());
  // Unwraps the Result, then the optional, which relies on a blocking reap filling it.
  return **status;
}

Result<std::optional<ExitStatus>> Process::poll() { return reap(false); }

const Error ErrExitCode = Error::make("exit status");
const Error ErrSignaled = Error::make("signal");

std::optional<ExitStatus> exitStatusOf(const Error& err) {
  // The kind decides what code() means: 9 under ErrSignaled gives {-1, 9}, 3 under ErrExitCode
  // gives {3, 0}.
  if (Error e = findError(err, ErrSignaled)) return ExitStatus{.code = -1, .signal = e.code()};
  if (Error e = findError(err, ErrExitCode)) return ExitStatus{.code = e.code(), .signal = 0};
  return std::nullopt;
}

Error startDetached(const Command& command) {
  auto process = start(command);
  if (!process) return process.error();
  return {};  // a dropped Process lets the child run on and leaves no zombie behind
}

}  // namespace quelta::platform
