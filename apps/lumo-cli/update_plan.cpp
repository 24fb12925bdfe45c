/*
 * Plans the next update and prints it without carrying it out, as a table with a summary or as one
 * JSON object. showUpdatePlan gets the plan from the app and hands the same plan to printPlan and
 * planObject. Both work out the number of whole files by subtraction from the three counting
 * helpers, so their totals agree.
 */
#include "update_plan.hpp"

#include <algorithm>

#include "core/json.hpp"
#include "core/text.hpp"
#include "outcome.hpp"

namespace lumo_cli {

using namespace quelta;

namespace {

int64_t deltaFiles(const app::UpdatePlan& plan) {
  return std::count_if(plan.Files.begin(), plan.Files.end(), [](const auto& f) { return f.Delta.has_value(); });
}

int64_t chunkFiles(const app::UpdatePlan& plan) {
  return std::count_if(plan.Files.begin(), plan.Files.end(), [](const auto& f) { return f.Chunks; });
}

int64_t stagedFiles(const app::UpdatePlan& plan) {
  return std::count_if(plan.Files.begin(), plan.Files.end(), [](const auto& f) { return f.Staged; });
}

json::Value planObject(const app::App& a, const app::UpdatePlan& plan) {
  json::Value files = json::Value::array();
  const int64_t deltas = deltaFiles(plan);
  for (const auto& f : plan.Files) {
    files.push_back({{"path", f.Entry.Path},
                     {"size", f.Entry.Size},
                     {"delta", f.Delta.has_value()},
                     {"chunks", f.Chunks},
                     {"staged", f.Staged},
                     {"bytes", f.Bytes}});
  }
  json::Value modes = json::Value::array();
  for (const auto& e : plan.Modes) modes.push_back({{"path", e.Path}, {"mode", e.Mode}});
  // Stays a default value unless the plan has an archive, so the "archive" key is present either
  // way.
  json::Value archive = json::Value();
  if (plan.Archive) archive = {{"bytes", plan.ArchiveBytes}};
  return {{"dryRun", true},
          {"gameDir", a.Config.GameDir},
          {"version", plan.Version},
          {"archive", archive},
          {"files", files},
          {"deltas", deltas},
          {"chunkFiles", chunkFiles(plan)},
          {"stagedFiles", stagedFiles(plan)},
          {"wholeFiles", static_cast<int64_t>(plan.Files.size()) - deltas - chunkFiles(plan) - stagedFiles(plan)},
          {"modes", modes},
          {"bytes", plan.Bytes}};
}

void printPlan(const app::App& a, const app::UpdatePlan& plan, std::FILE* out) {
  // An archive does not end the listing: files and permission fixes in the same plan follow below
  // it.
  if (plan.Archive) std::fprintf(out, "%10s  archive (first install)\n", humanBytes(plan.ArchiveBytes).c_str());
  for (const auto& f : plan.Files) {
    // The first mark that is set wins, in the order staged, delta, chunks; a file with none of
    // them is fetched whole.
    std::string how = f.Staged ? "pre-loaded" : f.Delta ? "delta" : f.Chunks ? "chunks" : "whole";
    std::string detail = f.Chunks ? fmt::format(" ({} bytes of {} from chunks)", f.Bytes, f.Entry.Size) : "";
    std::fprintf(out, "%10s  %-5s  %s%s\n", humanBytes(f.Bytes).c_str(), how.c_str(),
                 escapeControls(f.Entry.Path).c_str(), detail.c_str());
  }
  // Permission fixes have nothing to download, so the size column is blank and the mode stands
  // where the method would.
  for (const auto& e : plan.Modes)
    std::fprintf(out, "%10s  %-5s  %s\n", "", e.Mode.c_str(), escapeControls(e.Path).c_str());
  // Up to date means that all three parts are empty. A plan with only permission fixes still gets
  // the summary, with 0 files.
  if (!plan.Archive && plan.Files.empty() && plan.Modes.empty()) {
    std::fprintf(out, "%s is up to date with version %lld.\n", a.Config.GameDir.c_str(),
                 static_cast<long long>(plan.Version));
    return;
  }
  const int64_t deltas = deltaFiles(plan), chunked = chunkFiles(plan), staged = stagedFiles(plan);
  // Chunks and pre-loaded files are named only when there are some: 5 files with 2 deltas read "5
  // file(s), 2 as delta(s), 3 whole". The formatted temporaries behind c_str() live until the call
  // ends, so they must stay inside this statement.
  std::fprintf(out, "Would download %s: %s%zu file(s), %lld as delta(s), %s%s%lld whole; %zu permission fix(es).\n",
               humanBytes(plan.Bytes).c_str(), plan.Archive ? "the archive, " : "", plan.Files.size(),
               static_cast<long long>(deltas), chunked > 0 ? fmt::format("{} from chunks, ", chunked).c_str() : "",
               staged > 0 ? fmt::format("{} pre-loaded, ", staged).c_str() : "",
               static_cast<long long>(plan.Files.size() - deltas - chunked - staged), plan.Modes.size());
}

}  // namespace

int showUpdatePlan(const Context& ctx, app::App& a, bool json, std::FILE* out) {
  auto plan = a.PlanUpdate(ctx);
  if (!plan) return failWith(json, plan.error());
  if (!json) printPlan(a, *plan, out);
  return succeed(json, planObject(a, *plan));
}

}  // namespace lumo_cli
