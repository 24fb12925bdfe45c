// What the launcher's own update (selfupdate.cpp) finds and does, and how far it goes.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "core/error.hpp"
#include "selfupdate/selfupdate.hpp"

namespace quelta::app {

class App;

// The deadline the start-up (and lumo-cli) sets for the whole self-update.
inline constexpr std::chrono::seconds SelfUpdateLimit{600};

// What a self-update found or did.
enum class SelfUpdateResult {
  OffDev,     // "off-dev": a development build never updates itself
  OffSystem,  // "off-system": below /usr/, /opt/ or /app/, the package manager updates it
  Current,    // "current": the published build is the launcher file
  Available,  // "available": another build is published (only checked, nothing downloaded)
  Updated,    // "updated": the launcher file is now the published build
};
std::string_view resultName(SelfUpdateResult result);

struct SelfUpdateReport {
  SelfUpdateResult Result = SelfUpdateResult::Current;
  std::string Launcher;  // the file checked (and replaced), links resolved
  std::string Channel;   // the channel in effect
  selfupdate::Info Published;  // empty unless the document was read
};

// How far a self-update goes once another build is published.
enum class SelfUpdateMode {
  Check,     // stop at Available
  Install,   // download and swap, stop at Updated
  Relaunch,  // also start the new build, with the restart hand-over marked
};

// The launcher's own update, the start-up's stage before the window (under
// SelfUpdateLimit): clean-up of the last swap's files, then nothing for a "dev" channel or a
// launcher file below /usr/, /opt/ or /app/; otherwise the document at
// ManifestURL(SelfUpdateBase) on the API client, and when another build is published, its
// download on the download client (stall guards only: a large build on a slow line takes
// minutes), the swap, and the new build started with the restart hand-over marked. True
// only then: the caller must end this process at once. An error leaves the launcher file as
// it was, unless only the start failed after the swap.
Result<bool> SelfUpdate(App& a, const Context& ctx);
// The same steps, up to mode; what they found or did.
Result<SelfUpdateReport> runSelfUpdate(App& a, const Context& ctx, SelfUpdateMode mode);

// Starts the launcher file anew with this process's arguments, marked as a restart so that it
// waits for this process to let go of the launcher lock; the caller then ends this process.
// Fails, with nothing started, when the file cannot be found or run.
Error Restart();

}  // namespace quelta::app
