/*
 * Runs the clean, uninstall and pack commands: the entry points call into the app layer, print
 * text or build a JSON object, and return the exit status. An interactive clean takes two passes:
 * a dry run collects paths and sizes, the user is asked, and a second call deletes. The deleting
 * pass gets no list from the first, so it works out its own. Removals end in finish, which turns a
 * partial result into a failure that still carries the result fields.
 */
#include "maintenance.hpp"

#include <unistd.h>

#include <cstdio>

#include <fmt/format.h>

#include "app/options.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "outcome.hpp"
#include "prompt.hpp"
#include "translate.hpp"

namespace lumo_cli {

using namespace quelta;

namespace {

// Bounds each app::Clean call and the manifest fetch of runPackSwitch. Every call makes its own
// timed context, so time spent at the prompt does not count against it.
constexpr auto manifestLimit = std::chrono::seconds(30);

Result<app::CleanResult> clean(const Context& ctx, app::App& a, bool dryRun) {
  auto [limited, cancel] = withTimeout(ctx, manifestLimit);
  auto result = app::Clean(a, limited, dryRun);
  if (result) return result;
  const Error& err = result.error();
  // These two errors keep their own text. Any other error gets the prefix "fetch manifest", which
  // tells the user which stage to look at.
  bool beforeFetch = is(err, app::ErrNotAnInstall) || is(err, app::ErrFolderBusy);
  return Unexpected(beforeFetch ? err : Error::wrap(err, "fetch manifest"));
}

// Paths go in as they are, unlike in printFiles, which escapes control characters for the
// terminal.
json::Value listed(const app::CleanResult& r) {
  json::Value files = json::Value::array();
  for (const auto& [path, size] : r.files) files.push_back({{"path", path}, {"size", size}});
  return files;
}

// Adds up the files list and not r.freed, so it also serves a dry run, where nothing was freed.
// Sizes 100 and 250 give 350; an empty list gives 0.
int64_t totalSize(const app::CleanResult& r) {
  int64_t total = 0;
  for (const auto& [path, size] : r.files) total += size;
  return total;
}

json::Value listed(const std::vector<app::Undeleted>& failed) {
  json::Value list = json::Value::array();
  for (const auto& f : failed) list.push_back({{"path", f.path}, {"error", f.why.text()}});
  return list;
}

// Success only when nothing stayed behind; otherwise the failure names what stayed and why.
int finish(bool json, json::Value fields, const std::vector<app::Undeleted>& failed, const std::string& what) {
  // Set before the branch, so both outcomes hand over the key; on full success it is an empty
  // array.
  fields["failed"] = listed(failed);
  if (failed.empty()) return succeed(json, std::move(fields));
  return failWith(json, app::notRemoved(what, failed), std::move(fields));
}

// The summary line is printed before finish looks at r.failed, so a partial removal shows what
// went as well as the failure.
int reportRemoved(bool json, const app::CleanResult& r) {
  if (!json)
    std::printf(tr("Removed %lld file(s), freed %s.\n"), static_cast<long long>(r.removed), humanBytes(r.freed).c_str());
  return finish(json, {{"dryRun", false}, {"removed", r.removed}, {"freed", r.freed}, {"files", listed(r)}}, r.failed,
                fmt::format("{} file(s)", r.failed.size()));
}

void printFiles(const app::CleanResult& r) {
  // Sizes are right-aligned in ten columns. Names are escaped so that a control character in a
  // file name cannot act on the terminal.
  for (const auto& [path, size] : r.files) std::printf("%10s  %s\n", humanBytes(size).c_str(), escapeControls(path).c_str());
}

// The files a dry run found, and the result object of a run that removed nothing.
int reportListed(bool json, const app::CleanResult& r) {
  if (!json) {
    printFiles(r);
    std::printf(tr("Would remove %zu file(s), %s.\n"), r.files.size(), humanBytes(totalSize(r)).c_str());
  }
  // Same keys as the object of reportRemoved, apart from "failed", so a script can read both;
  // "dryRun" tells them apart.
  return succeed(json, {{"dryRun", true}, {"removed", 0}, {"freed", 0}, {"files", listed(r)}});
}

// 1 gives "1 entry"; 0 and 3 give "0 entries" and "3 entries".
std::string entriesText(int64_t n) { return fmt::format("{} entr{}", n, n == 1 ? "y" : "ies"); }

// The whole trimmed answer must match: " Yes " confirms, while "yeah" or just Enter does not, in
// line with the N default of the question.
bool confirmed(const std::string& answer) {
  std::string_view a = trimSpace(answer);
  return equalFold(a, "y") || equalFold(a, "yes");
}

}  // namespace

int runClean(const Context& ctx, app::App& a, const CleanOptions& o) {
  // --yes deletes in a single pass without listing first. With --dry-run as well, the dry run
  // wins.
  if (o.yes && !o.dryRun) {
    auto removed = clean(ctx, a, false);
    return removed ? reportRemoved(o.json, *removed) : failWith(o.json, removed.error());
  }
  auto found = clean(ctx, a, true);
  if (!found) return failWith(o.json, found.error());
  // JSON output rules out the question, since its text would mix with the result object; an empty
  // list leaves nothing to ask about.
  bool askable = !o.dryRun && !o.json && !found->files.empty() && ::isatty(STDIN_FILENO);
  if (!askable) {
    int status = reportListed(o.json, *found);
    // The hint is for someone who wanted a removal but gave neither --yes nor a terminal. It goes
    // to standard error and leaves the exit status as it is.
    if (!o.dryRun && !o.json && !found->files.empty())
      std::fprintf(stderr, tr("Nothing removed: there is no terminal to ask on (use --yes).\n"));
    return status;
  }
  // From here on o.json is false, as askable requires, hence the literal false in the calls below.
  printFiles(*found);
  // Standard output may be buffered; without the flush the question could appear before the list
  // it refers to.
  std::fflush(stdout);
  std::string question =
      fmt::format("Remove {} file(s), {}? [y/N] ", found->files.size(), humanBytes(totalSize(*found)));
  auto answer = askTerminal(ctx, question, true);
  // Standard input being a terminal does not guarantee that one can be asked; this case ends like
  // a plain listing, not as an error.
  if (!answer && is(answer.error(), ErrNoTerminal)) return reportListed(false, *found);
  if (!answer) return failWith(false, answer.error());
  if (!confirmed(*answer)) {
    std::printf(tr("Nothing removed.\n"));
    return succeed(false);
  }
  auto removed = clean(ctx, a, false);
  return removed ? reportRemoved(false, *removed) : failWith(false, removed.error());
}

int runUninstall(app::App& a, const UninstallOptions& o) {
  // Tested before --yes, so giving both options lists the entries and deletes nothing.
  if (o.dryRun) {
    auto entries = app::UninstallEntries(a);
    if (!entries) return failWith(o.json, entries.error());
    json::Value names = json::Value::array();
    for (const auto& name : *entries) {
      names.push_back(name);
      if (!o.json) std::printf("%s\n", escapeControls(name).c_str());
    }
    if (!o.json)
      std::printf(tr("Would remove %s from %s.\n"), entriesText(static_cast<int64_t>(entries->size())).c_str(),
                  a.Config.GameDir.c_str());
    return succeed(o.json, {{"dryRun", true}, {"entries", names}, {"gameDir", a.Config.GameDir}});
  }
  // Without --yes nothing is touched, and the usage status separates this refusal from a removal
  // that failed.
  if (!o.yes) {
    std::fprintf(stderr, tr("uninstall deletes the game files; run again with --yes to confirm (--dry-run lists them)\n"));
    return exitUsage;
  }
  auto removed = app::Uninstall(a);
  if (!removed) return failWith(o.json, removed.error());
  if (!o.json)
    std::printf(tr("Removed %s from %s.\n"), entriesText(removed->removed).c_str(), a.Config.GameDir.c_str());
  return finish(o.json, {{"removed", removed->removed}, {"gameDir", a.Config.GameDir}}, removed->failed,
                entriesText(static_cast<int64_t>(removed->failed.size())));
}

int runPackSwitch(const Context& ctx, app::App& a, const std::string& id, bool on, bool json) {
  std::string warning;
  // Only enabling consults the manifest, so a pack that is no longer offered can still be
  // disabled.
  if (on) {
    auto [limited, cancel] = withTimeout(ctx, manifestLimit);
    auto m = a.fetchManifest(limited);
    if (m) {
      std::vector<std::string> offered;
      for (const auto& pack : m->Optional) offered.push_back(pack.ID);
      // An id that is not offered ends the command before SwitchPack, so nothing is stored. The
      // message lists the offered ids, or "none" when there are none.
      if (std::find(offered.begin(), offered.end(), id) == offered.end()) {
        std::string ids = offered.empty() ? "none" : fmt::format("{}", fmt::join(offered, ", "));
        return failWith(json, Error::make(fmt::format("no optional pack {} in the manifest (offered: {})", quote(id), ids)));
      }
    } else if (is(m.error(), ErrCanceled)) {
      // A cancelled run must stop here; treated like the other fetch errors below, it would go on
      // and store the choice.
      return failWith(json, m.error());
    } else {
      warning = fmt::format("could not check the pack id against the manifest ({}); the choice is stored anyway",
                            m.error().text());
      std::fprintf(stderr, "warning: %s\n", escapeControls(warning).c_str());
    }
  }
  // The graphics options file follows the pack; a failure there leaves the choice stored.
  Error noted;
  // Set before SwitchPack so that notes raised during the switch are caught. Only the first one is
  // kept; later ones are dropped.
  a.OnNote = [&noted](const std::string& text) {
    if (!noted) noted = Error::make(text);
  };
  if (Error err = app::SwitchPack(a, id, on)) return failWith(json, err);
  if (!json)
    std::printf(on ? tr("Optional pack %s enabled; the next update applies it.\n")
                   : tr("Optional pack %s disabled; the next update applies it.\n"),
                id.c_str());
  // The line above has already said the choice is stored; a note still makes the exit status a
  // failure.
  if (noted) return failWith(json, noted);
  json::Value fields = {{"id", id}, {"enabled", on}};
  if (!warning.empty()) fields["warning"] = warning;
  return succeed(json, fields);
}

}  // namespace lumo_cli
