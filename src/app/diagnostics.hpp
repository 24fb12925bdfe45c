// The window program's diagnostic files: the debug log, written only when QUELTA_DEBUG is set,
// and the crash report ("LumoQuelta-error.log").
#pragma once

#include <utility>

#include <fmt/format.h>

#include "logging/logging.hpp"

namespace quelta::app {

// Guards the calling thread (the window thread) for the rest of the process with the crash
// report: a fatal signal or an exception nobody catches writes it, then the process ends as
// it would have.
void GuardAgainstCrashes();

// Opens the debug log when QUELTA_DEBUG asks for one; once, early, on the start-up thread.
void OpenDebugLog();

// One line of the debug log, formatted only when the log is open.
template <class... Args>
void DebugNote(fmt::format_string<Args...> format, Args&&... args) {
  logging::debugf(format, std::forward<Args>(args)...);
}

// Runs fn; an exception escaping it writes the crash report and is thrown on.
template <class F>
decltype(auto) RunReportingCrashes(F&& fn) {
  return logging::runGuarded(std::forward<F>(fn));
}

}  // namespace quelta::app
