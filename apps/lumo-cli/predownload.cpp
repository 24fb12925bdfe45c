/*
 * Shows, switches or runs the pre-loading of the next version, depending on the mode word. Each
 * path of runPredownload ends in succeed or failWith, which give the exit status and print the
 * result object, its success fields built by predownloadJson. Human-readable text goes to out and
 * is skipped under json; the result object goes to standard output whatever out is.
 */
#include "predownload.hpp"

#include "outcome.hpp"
#include "progress_view.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include "core/json.hpp"
#include "core/text.hpp"
#include "translate.hpp"

namespace lumo_cli {

using namespace quelta;

namespace {

void printStatus(const app::PredownloadStatus& s, std::FILE* out) {
  std::fprintf(out, tr("Pre-loading: %s\n"), s.Enabled ? "on" : "off");
  if (s.Version <= 0) {
    std::fprintf(out, tr("No next version is announced.\n"));
    return;
  }
  std::string line = sentence(app::predownloadLine(s));
  if (s.Known)
    line += fmt::format(fmt::runtime(tr(" ({} / {}, {} of {} files)")), humanBytes(s.Bytes), humanBytes(s.TotalBytes),
                        s.Files, s.TotalFiles);
  std::fprintf(out, "%s\n", line.c_str());
  // The formatted temporary lives until the end of the whole fprintf call, so its c_str() stays
  // valid while it is printed.
  std::fprintf(out, tr("Next version: %lld%s\n"), static_cast<long long>(s.Version),
               s.ReleaseAt.empty() ? "" : fmt::format(fmt::runtime(tr(", released {}")), escapeControls(s.ReleaseAt)).c_str());
}

}  // namespace

json::Value predownloadJson(const app::PredownloadStatus& s) {
  json::Value v = json::Value::object();
  v["enabled"] = s.Enabled;
  v["nextVersion"] = s.Version;
  v["releaseAt"] = s.ReleaseAt;
  v["percent"] = s.Version > 0 ? s.Percent() : 0;
  v["files"] = s.Files;
  v["totalFiles"] = s.TotalFiles;
  v["bytes"] = s.Bytes;
  v["totalBytes"] = s.TotalBytes;
  return v;
}

int runPredownload(const Context& ctx, app::App& a, const std::string& mode, bool json, std::FILE* out) {
  if (mode == "on" || mode == "off") {
    if (Error err = a.SetPredownload(mode == "on")) return failWith(json, err);
    if (!json) std::fprintf(out, tr("Pre-loading of the next version: %s\n"), mode.c_str());
    // The status is read after the setting was stored, so the object reports the new state.
    return succeed(json, predownloadJson(a.Predownloaded()));
  }
  if (mode.empty()) {
    app::PredownloadStatus s = a.Predownloaded();
    if (json) return succeed(json, predownloadJson(s));
    printStatus(s, out);
    return succeed(json);
  }
  // Mode words other than on, off and the empty one all arrive here. A switched-off setting ends
  // the run as a success, without starting a download.
  if (!a.PredownloadEnabled()) {
    if (!json) std::fprintf(out, tr("Pre-loading is off (lumo-cli predownload on switches it on).\n"));
    return succeed(json, predownloadJson(a.Predownloaded()));
  }
  ProgressView view(json ? ViewMode::Json : ::isatty(fileno(out)) ? ViewMode::Terminal : ViewMode::Lines, out);
  auto done = a.Predownload(ctx, [&](const app::UpdateState& s) { view.show(s); });
  // The live line has to be closed before failWith writes, or the error would continue on the same
  // terminal row.
  view.finish();
  if (!done) return failWith(json, done.error());
  if (!json) {
    if (done->Version <= 0) std::fprintf(out, tr("No next version is announced.\n"));
    else std::fprintf(out, tr("Version %lld is pre-loaded.\n"), static_cast<long long>(done->Version));
  }
  return succeed(json, predownloadJson(*done));
}

}  // namespace lumo_cli
