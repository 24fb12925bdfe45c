// What the launcher's own update (selfupdate.cpp) finds and does, and how far it goes.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "selfupdate/selfupdate.hpp"

namespace quelta::app {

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

}  // namespace quelta::app
