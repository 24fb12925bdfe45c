// The launcher's own update, step by step:
//
//   1. the launcher file        LauncherFile, else selfupdate::launcherExe(); links resolved
//   2. clean-up                 selfupdate::CleanupOld, on every start
//   3. off for "dev"            the build channel
//   4. off below the system     /usr/, /opt/, /app/: a distribution or flatpak package
//   5. the document             selfupdate::Check of ManifestURL(SelfUpdateBase), API client,
//                               used only when the signed release lists it (signed.cpp)
//   6. anything new?            selfupdate::NeedsUpdate
//   7. download and swap        selfupdate::Apply on the download client
//   8. mark                     instance::MarkRestart, for the new process only
//   9. relaunch                 selfupdate::Relaunch
#include <cstdlib>
#include <memory>

#include "app/app.hpp"
#include "instance/instance.hpp"

namespace quelta::app {

namespace {

// The real file behind path, for the system-folder test and the swap; path itself when it
// cannot be resolved (the error then comes from reading it).
std::string resolved(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  return real ? std::string(real.get()) : path;
}

bool underSystemFolder(std::string_view path) {
  for (std::string_view prefix : {"/usr/", "/opt/", "/app/"})
    if (path.starts_with(prefix)) return true;
  return false;
}

}  // namespace

std::string_view resultName(SelfUpdateResult result) {
  switch (result) {
    case SelfUpdateResult::OffDev:
      return "off-dev";
    case SelfUpdateResult::OffSystem:
      return "off-system";
    case SelfUpdateResult::Current:
      return "current";
    case SelfUpdateResult::Available:
      return "available";
    case SelfUpdateResult::Updated:
      return "updated";
  }
  return "current";
}

Result<SelfUpdateReport> runSelfUpdate(App& a, const Context& ctx, SelfUpdateMode mode) {
  SelfUpdateReport report;
  if (a.LauncherFile.empty()) {
    auto exe = selfupdate::launcherExe();
    if (!exe) return Unexpected(exe.error());
    report.Launcher = resolved(*exe);
  } else {
    report.Launcher = resolved(a.LauncherFile);
  }
  const std::string& exe = report.Launcher;
  selfupdate::CleanupOld(exe);
  report.Channel = selfupdate::channelNow(a.LauncherChannel);
  if (a.LauncherChannel == "dev") {
    report.Result = SelfUpdateResult::OffDev;
    return report;
  }
  if (underSystemFolder(exe)) {
    report.Result = SelfUpdateResult::OffSystem;
    return report;
  }

  auto info = signedSelfUpdateInfo(a, ctx, report.Channel);
  if (!info) return Unexpected(info.error());
  report.Published = std::move(*info);
  auto needed = selfupdate::NeedsUpdate(exe, report.Published);
  if (!needed) return Unexpected(needed.error());
  if (!*needed) {
    report.Result = SelfUpdateResult::Current;
    return report;
  }
  if (mode == SelfUpdateMode::Check) {
    report.Result = SelfUpdateResult::Available;
    return report;
  }

  selfupdate::Transfer transfer{.stallTimeout = DownloadStallLimit, .lowSpeed = a.lowSpeed};
  if (Error err = selfupdate::Apply(ctx, *a.Download, report.Published, exe, transfer)) return Unexpected(err);
  report.Result = SelfUpdateResult::Updated;
  if (mode == SelfUpdateMode::Relaunch) {
    if (Error err = selfupdate::Relaunch(exe, instance::MarkRestart())) return Unexpected(err);
  }
  return report;
}

Result<bool> SelfUpdate(App& a, const Context& ctx) {
  auto report = runSelfUpdate(a, ctx, SelfUpdateMode::Relaunch);
  if (!report) return Unexpected(report.error());
  return report->Result == SelfUpdateResult::Updated;
}

Error Restart() {
  auto exe = selfupdate::launcherExe();
  if (!exe) return exe.error();
  return selfupdate::Relaunch(*exe, instance::MarkRestart());
}

}  // namespace quelta::app
