/*
 * Sets up crash guarding and logging, finds a crash report that was not shown yet, and gathers the
 * facts and files for a diagnostics archive. StartLogging comes first in a front end; the debug
 * choice follows once the preferences are known. UnseenCrashReport and MarkCrashReportSeen share a
 * small marker file in the crash folder, which holds the name of the last report shown.
 * ExportDiagnostics registers the machine identifiers as secrets before it takes the current
 * redactions, so that the archive is written with them in force.
 */
#include "app/diagnostics.hpp"

#include <ctime>

#include "app/wine.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "diag/diag.hpp"
#include "hwid/hwid.hpp"
#include "logging/logging.hpp"
#include "logging/redact.hpp"
#include "platform/process.hpp"
#include "prefs/prefs.hpp"
#include "selfupdate/version.hpp"
#include "settings/settings.hpp"

namespace quelta::app {

namespace {

// 1 << 20 is 1,048,576, the limit handed to readFile so that an oversized file cannot fill memory.
constexpr int64_t maxReport = 1 << 20;
constexpr int64_t maxPreferences = 1 << 20;
constexpr const char* seenMarker = ".shown";

std::string seenPath() {
  std::string folder = logging::crashFolder();
  return folder.empty() ? "" : files::join(folder, seenMarker);
}

void rememberMachineIdentifiers() {
  logging::addSecret(hwid::HWID());
  logging::addSecret(hwid::MACID());
}

// Reads the file itself instead of going through Load, so the archive shows what is stored. The
// result is null when the file cannot be read, and a string starting with "unreadable: " when it
// is not valid JSON; neither stops the export.
json::Value storedPreferences(const App& a) {
  auto text = files::readFile(a.Preferences.path(), maxPreferences);
  if (!text) return nullptr;
  auto parsed = json::parse(*text);
  return parsed ? *parsed : json::Value("unreadable: " + parsed.error().text());
}

}  // namespace

void GuardAgainstCrashes() { logging::installCrashGuard(); }

void OpenDebugLog() { logging::initDebug(); }

void StartLogging(std::string_view program, bool withDebugLog) {
  // The guard goes in first so that it already covers the opening of the logs.
  logging::installCrashGuard(program);
  logging::initLog(program);
  if (withDebugLog) logging::initDebug();
  rememberMachineIdentifiers();
}

bool DebugLogChosen(const App& a) { return a.Preferences.Load().DebugLog; }

void ApplyDebugLogChoice(const App& a) { logging::setDebugLines(DebugLogChosen(a)); }

Error SetDebugLog(const App& a, bool on) {
  // Stored first: when that fails, the debug lines stay as they were and the running state does
  // not part from the stored choice.
  if (Error err = a.Preferences.update([on](prefs::Prefs& r) { r.DebugLog = on; })) return err;
  logging::setDebugLines(on);
  logging::infof("debug: the debug lines are now {}", on ? "on" : "off");
  return {};
}

// The line is an argument and not the format, so braces in it are printed as they stand.
void LogInfo(std::string_view line) { logging::infof("{}", line); }

std::string ConfigLine(const App& a, const config::Environment& environment) {
  const config::Config& cfg = a.Config;
  return fmt::format("config: env={} gameDir={} manifest={} auth={} gameServer={}", quote(environment.name),
                     quote(cfg.GameDir), quote(cfg.ManifestURL), quote(cfg.AuthURL), quote(cfg.GameServer));
}

LogPlace Logs() {
  return {.folder = logging::stateFolder(),
          .current = logging::launcherLogPath(),
          .files = logging::launcherLogFiles(),
          .crashFolder = logging::crashFolder()};
}

std::optional<CrashNotice> UnseenCrashReport(std::string_view program) {
  // The dashes on both sides make the program name match as a whole: "-lumo-cli-" is not found in
  // a name holding "-lumo-client-".
  std::string mark = fmt::format("-{}-", program);
  for (const auto& path : logging::crashReports()) {
    if (files::baseName(path).find(mark) == std::string::npos) continue;
    auto seen = files::readFile(seenPath(), 4096);
    // The first report that matches the program settles the answer. When it was shown already, the
    // search ends here and does not fall back to an older one. The marker ends in a newline, hence
    // the trim.
    if (seen && trimSpace(*seen) == files::baseName(path)) return std::nullopt;
    auto text = files::readFile(path, maxReport);
    if (!text) return std::nullopt;
    return CrashNotice{path, *text};
  }
  return std::nullopt;
}

void MarkCrashReportSeen(const CrashNotice& notice) {
  std::string marker = seenPath();
  // Without a crash folder there is nowhere to remember the notice.
  if (marker.empty()) return;
  ignoreError(files::writeAtomic(marker, files::baseName(notice.path) + "\n", ".shown-*.tmp", files::Sync::Later, 0600),
              "a crash notice shown twice is the lesser harm");
}

std::string DiagnosticsFileName() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  // tm_year counts from 1900 and tm_mon from 0, so 7 March 2025, 09:05:02 has 125 and 2 there and
  // gives "20250307-090502".
  return fmt::format("LumoQuelta-diagnostics-{:04}{:02}{:02}-{:02}{:02}{:02}.tar.zst", local.tm_year + 1900,
                     local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
}

Result<DiagnosticsExported> ExportDiagnostics(const App& a, const DiagnosticsRequest& request) {
  rememberMachineIdentifiers();
  auto installed = settings::Load(a.Config.GameDir);
  diag::Facts facts{
      .program = request.program,
      .launcherVersion = selfupdate::Label(),
      .channel = std::string(selfupdate::Channel),
      .buildId = logging::buildId(),
      .environment = a.Preferences.EffectiveEnvironment().name,
      .gameDir = a.Config.GameDir,
      .gameVersion = installed.file.values.contains("CVERSION") ? installed.file.values.at("CVERSION") : "",
      .toolkit = request.toolkit,
      .wine = wine::SystemWine(platform::Environ::current()),
      .preferences = storedPreferences(a),
  };
  diag::Files files{.logs = logging::launcherLogFiles(), .crashReports = logging::crashReports()};
  // The debug log, wherever it was written; never created here.
  for (const auto& folder : logging::logFolders()) {
    std::string debugLog = files::join(folder.path, "launcher-debug.log");
    if (!folder.path.empty() && files::exists(debugLog)) files.logs.push_back(debugLog);
  }
  auto exported = diag::exportDiagnostics(facts, files, request.out, logging::currentRedactions());
  if (!exported) return Unexpected(Error::wrap(exported.error(), "export diagnostics"));
  return DiagnosticsExported{exported->path, exported->bytes, exported->entries, exported->logsCut};
}

}  // namespace quelta::app
