/*
 * Runs the self-update under a time limit and turns its report into one sentence of text or a set
 * of JSON fields. The app layer does the checking and replacing; the code here picks the mode,
 * words the outcome and ends through failWith or succeed. Text taken from the report is escaped
 * for the sentence but handed to the JSON fields as it is.
 */
#include "self_update.hpp"

#include <fmt/format.h>

#include "app/system.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "outcome.hpp"

namespace lumo_cli {

using namespace quelta;

namespace {

// Gives back the matching prefix, not the path: "/opt/lumo/launcher" becomes "/opt/". A path under
// none of the three is reported as "/usr/".
std::string systemFolderOf(const std::string& path) {
  for (const char* prefix : {"/usr/", "/opt/", "/app/"})
    if (path.starts_with(prefix)) return prefix;
  return "/usr/";
}

std::string sentence(const app::SelfUpdateReport& r) {
  std::string version = escapeControls(app::VersionLabel(r.Published.Version));
  switch (r.Result) {
    case app::SelfUpdateResult::OffDev:
      return "Self-update is off in development builds.";
    case app::SelfUpdateResult::OffSystem:
      return fmt::format("Installed under {}: its package manager updates it.", systemFolderOf(r.Launcher));
    case app::SelfUpdateResult::Current:
      return fmt::format("Up to date ({}).", version);
    case app::SelfUpdateResult::Available:
      return fmt::format("Update available: {}.", version);
    case app::SelfUpdateResult::Updated:
      return fmt::format("Updated {} to {}.", escapeControls(r.Launcher), version);
  }
  // Reached only by a Result value that none of the cases names.
  return "";
}

}  // namespace

std::string launcherFileFor(const std::string& exe) {
  if (!exe.empty()) return exe;
  return app::LauncherFileBeside();
}

int runSelfUpdate(const Context& ctx, app::App& a, bool checkOnly, bool json, std::FILE* out) {
  auto [limited, cancel] = withTimeout(ctx, app::SelfUpdateLimit);
  auto report = app::runSelfUpdate(a, limited, checkOnly ? app::SelfUpdateMode::Check : app::SelfUpdateMode::Install);
  // Called before the report is looked at, so success and failure both end the time limit.
  cancel();
  if (!report) return failWith(json, report.error());
  if (!json) fmt::print(out, "{}\n", sentence(*report));
  return succeed(json, {{"launcher", report->Launcher},
                        {"channel", report->Channel},
                        {"outcome", std::string(app::resultName(report->Result))},
                        {"version", report->Published.Version},
                        {"sha256", report->Published.SHA256}});
}

}  // namespace lumo_cli
