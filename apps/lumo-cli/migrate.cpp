/*
 * Migrates an old install in one of three ways: a listing of what would happen, a handover to an
 * installed launcher, or a move followed by an update in this process. runMigrate picks the way
 * from the options and from whether the folder still has the old layout. It stores the folder and
 * the elevation choice in the App first, because the later steps work from them. A run interrupted
 * after the move can be repeated: the move is then skipped and the update finishes the cleanup.
 */
#include "migrate.hpp"

#include <fmt/format.h>

#include "app/migrate/access.hpp"
#include "app/migrate/migrate.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "outcome.hpp"
#include "progress_view.hpp"
#include "self_update.hpp"
#include "translate.hpp"

namespace lumo_cli {

namespace {

using namespace quelta;

// Ten minutes for the handover alone; the move and the update further down run under the caller's
// context without this limit.
constexpr auto installLimit = std::chrono::seconds(600);

// Flushes after each object so that a program reading a pipe sees the steps as they happen, not
// when the buffer fills.
void printJson(std::FILE* out, const json::Value& v) {
  std::fprintf(out, "%s\n", json::dump(v, -1).c_str());
  std::fflush(out);
}

int dryRun(const app::App& a, const std::string& folder, bool json, std::FILE* out) {
  // A missing local manifest is not an error: the entries are still looked up, and "manifestKnown"
  // or a printed line tells the user that the list may be incomplete.
  auto local = a.localManifest();
  bool known = local.has_value();
  auto names = app::legacyGameEntries(folder, local);
  if (!names) return failWith(json, names.error());
  const std::string& target = a.Config.GameDir;
  int64_t bytes = app::bytesToCopy(folder, target, *names);
  // -1 stands for unknown free space: JSON passes it on as a number, the text form prints
  // "unknown".
  int64_t free = app::freeSpace(target).value_or(-1);
  auto access = app::checkAccess(folder);
  // A failed access check counts as not writable, and then no fix is offered either.
  bool writable = access && access->writable;
  // The command is offered only when granting access would help; an empty string means there is
  // none to suggest.
  std::string fix = access && access->grantCanFix() ? app::accessFixCommand(folder) : "";
  if (json) {
    json::Value list = json::Value::array();
    for (const auto& n : *names) list.push_back(n);
    return succeed(json, {{"from", folder}, {"target", target}, {"entries", list}, {"bytesToCopy", bytes},
                          {"free", free}, {"manifestKnown", known}, {"writable", writable}, {"fix", fix}});
  }
  std::fprintf(out, tr("Old install: %s\nGame folder: %s\n"), folder.c_str(), target.c_str());
  if (!known) std::fprintf(out, tr("No local copy of the manifest: game folders it lists are not shown.\n"));
  std::fprintf(out, tr("Entries to move, in order:\n"));
  for (const auto& n : *names) std::fprintf(out, "  %s\n", n.c_str());
  std::fprintf(out, tr("To copy across file systems: %s; free in the game folder: %s\n"), humanBytes(bytes).c_str(),
               free < 0 ? "unknown" : humanBytes(free).c_str());
  if (writable) std::fprintf(out, "%s can be changed.\n", folder.c_str());
  else if (!fix.empty()) std::fprintf(out, tr("%s cannot be changed. To fix it, run: %s\n"), folder.c_str(), fix.c_str());
  else std::fprintf(out, "%s cannot be changed: %s.\n", folder.c_str(), access ? access->why().c_str() : "");
  // A folder that cannot be changed is a finding of the dry run and not a failure, so the status
  // stays 0.
  return 0;
}

// The message and reason code go to standard error here, in JSON mode too, so the result ends in
// failShown and not in failWith, which the dry run uses for errors not yet printed.
int failed(const Error& err, const std::string& folder, bool json) {
  std::string reason = app::reasonCode(err);
  std::string fix = app::grantRepairs(err) ? app::accessFixCommand(folder) : "";
  std::fprintf(stderr, "%s\nreason: %s\n", err.text().c_str(), reason.c_str());
  if (!fix.empty()) std::fprintf(stderr, tr("hint: to fix it, run: %s\n"), fix.c_str());
  return failShown(json, err, {{"outcome", "failed"}, {"reason", reason}, {"fix", fix}});
}

}  // namespace

int runMigrate(const Context& ctx, app::App& a, const MigrateOptions& o, std::FILE* out) {
  std::string folder = o.from.empty() ? files::parentDir(launcherFileFor("")) : o.from;
  a.LegacyFolder = folder;
  a.AllowElevation = o.elevate;
  // An empty option leaves the process name the App already has.
  if (!o.gameProcess.empty()) a.GameProcess = o.gameProcess;
  // A run killed after the move leaves the old launcher's files without the old layout: the
  // update below still has to finish that migration (and clear what the killed run left).
  bool moved = !app::legacyLayout(folder);
  // Without the old layout, a leftover updater program is the sign of an unfinished migration.
  // Only a real run goes on then; a dry run has no entries left to list and reports "none".
  if (moved && (o.dryRun || !files::lstat(files::join(folder, app::legacyUpdaterExe)))) {
    if (o.json) succeed(true, {{"outcome", "none"}, {"reason", ""}, {"fix", ""}});
    else std::fprintf(out, tr("No legacy install in %s.\n"), folder.c_str());
    return 0;
  }
  if (o.dryRun) return dryRun(a, folder, o.json, out);
  // Once the files are moved there is nothing to hand over, so a resumed run skips this branch
  // even with the install option.
  if (!moved && o.install) {
    auto [limited, cancel] = withTimeout(ctx, installLimit);
    auto handedOver = app::MigrateLegacy(a, limited);
    if (!handedOver) return failed(handedOver.error(), folder, o.json);
    std::string program = files::join(folder, app::installedLauncher);
    if (o.json) succeed(true, {{"outcome", "handover"}, {"reason", ""}, {"fix", ""}});
    else std::fprintf(out, tr("Handed over to %s.\n"), program.c_str());
    return 0;
  }

  // With install off, this call is just the first stage; the update below completes the work.
  app::MigrateOptions first{.install = false};
  // The observer is set in both modes but prints only for JSON; text mode gets a single line after
  // the move.
  first.observer = [&](const app::MoveStep& s) {
    if (o.json) printJson(out, {{"step", s.step}, {"name", s.name}, {"bytes", s.bytes}});
  };
  if (!moved) {
    auto done = app::migrateLegacy(a, ctx, folder, first);
    if (!done) {
      // Reported here only when the move fails; the failure paths after the update do not call
      // this.
      app::reportMigration(a, "skipped", app::reasonCode(done.error()));
      return failed(done.error(), folder, o.json);
    }
    if (!o.json) std::fprintf(out, tr("Moved the game from %s to %s.\n"), folder.c_str(), a.Config.GameDir.c_str());
  }

  // The update run finishes the migration of LegacyFolder at its end.
  ProgressView view(o.json ? ViewMode::Json : ViewMode::Lines, out);
  auto version = a.Update(ctx, [&view](const app::UpdateState& s) { view.show(s); });
  view.finish();
  // The move is already done at this point, so a failed update leaves a state that the next run
  // resumes through the moved case above.
  if (!version) return failed(app::migrateError("update", version.error()), folder, o.json);
  // A successful update does not prove that the cleanup worked, so the same leftover file is
  // looked for again before the result says "done".
  if (files::lstat(files::join(folder, app::legacyUpdaterExe)))
    return failed(app::migrateError("cleanup", errorf("the old launcher's files remain in {}", folder)), folder,
                  o.json);
  if (o.json) succeed(true, {{"outcome", "done"}, {"reason", ""}, {"fix", ""}});
  else std::fprintf(out, tr("The old launcher is removed; the game is in %s.\n"), a.Config.GameDir.c_str());
  return 0;
}

}  // namespace lumo_cli
