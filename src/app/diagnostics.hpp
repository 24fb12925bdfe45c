// The diagnostics use case: the launcher's own log and crash reports, where a player finds
// them, the notice of a crash the last run ended with, and the export of everything a player
// hands on when asking for help. The window (settings dialog, log view, crash notice) and
// `lumo-cli logs` / `lumo-cli diagnostics` render it; nothing here is ever sent anywhere.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/app.hpp"
#include "app/sentences.hpp"
#include "config/config.hpp"
#include "core/error.hpp"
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

// One line of the launcher log, always written (its info level).
template <class... Args>
void InfoNote(fmt::format_string<Args...> format, Args&&... args) {
  logging::infof(format, std::forward<Args>(args)...);
}

// Runs fn; an exception escaping it writes the crash report and is thrown on.
template <class F>
decltype(auto) RunReportingCrashes(F&& fn) {
  return logging::runGuarded(std::forward<F>(fn));
}

// First thing at a front end's start: the crash guard for every thread, the launcher log
// (and, for the window, the debug log when QUELTA_DEBUG is set), and the machine identifiers
// remembered as secrets no log line may hold. program is "lumo-launcher" or "lumo-cli".
void StartLogging(std::string_view program, bool withDebugLog);

// The player's switch for the debug lines in the launcher log, as a's preferences store it;
// ApplyDebugLogChoice puts the stored choice in force (call once a's preferences are known),
// SetDebugLog stores a new one and puts it in force at once.
bool DebugLogChosen(const App& a);
void ApplyDebugLogChoice(const App& a);
Error SetDebugLog(const App& a, bool on);

// A line for the launcher log, always written (the log's info level).
void LogInfo(std::string_view line);
// The configuration a front end started with, as the log shows it:
// "config: env=%q gameDir=%q manifest=%q auth=%q gameServer=%q".
std::string ConfigLine(const App& a, const config::Environment& environment);

// Where the logs are.
struct LogPlace {
  std::string folder;              // the private state folder; "" when the system has none
  std::string current;             // the launcher log being written
  std::vector<std::string> files;  // the current log and its rotated ones that exist, newest first
  std::string crashFolder;
};
LogPlace Logs();

// The newest crash report of program that no front end has shown yet.
struct CrashNotice {
  std::string path;
  std::string text;
};
std::optional<CrashNotice> UnseenCrashReport(std::string_view program = "lumo-launcher");
// Remembers that notice was shown, so that it is shown once.
void MarkCrashReportSeen(const CrashNotice& notice);

// The notice's sentences, written once for every front end.
inline constexpr std::string_view CrashNoticeTitle = sentences::CrashTitle;
inline constexpr std::string_view CrashNoticeText = sentences::CrashText;

struct DiagnosticsRequest {
  std::string out;      // the archive to write
  std::string program;  // "lumo-launcher" or "lumo-cli"
  std::string toolkit;  // the window toolkit's name and version; "" without a window
};
struct DiagnosticsExported {
  std::string path;
  int64_t bytes = 0;
  std::vector<std::string> entries;
  bool logsCut = false;  // only the ends of the logs fitted in the size limit
};
// "LumoQuelta-diagnostics-YYYYMMDD-HHMMSS.tar.zst" (local time).
std::string DiagnosticsFileName();
// Writes the diagnostics archive for a's install (diag/diag.hpp says what it holds).
Result<DiagnosticsExported> ExportDiagnostics(const App& a, const DiagnosticsRequest& request);

}  // namespace quelta::app
