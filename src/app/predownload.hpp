// Pre-loading the next version (stage/): what the programs show of it. The runs are
// App::Predownload and, for the switch, the update run (predownload.cpp).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "app/sentences.hpp"

namespace quelta::app {

// Pre-loading takes this rate when neither its own cap ("predownloadLimit") nor a cap on all
// downloads ("downloadLimit", of which it takes half) is set.
inline constexpr int64_t DefaultPredownloadRate = 4 << 20;
// How often a pre-load run looks whether an update holds the game folder (it pauses then).
inline constexpr std::chrono::milliseconds PredownloadPausePoll{200};
// The Message of the reports of a pre-load run while it waits for an update to end.
inline constexpr std::string_view predownloadPaused = sentences::PreloadPaused;

// How far the next version is pre-loaded.
struct PredownloadStatus {
  bool Enabled = true;   // the player's setting
  int64_t Version = 0;   // the announced next version; 0: none announced
  std::string ReleaseAt; // as announced; "": not stated
  bool Known = false;    // its manifest is kept, so the amounts below are known
  int64_t Files = 0;
  int64_t TotalFiles = 0;
  int64_t Bytes = 0;
  int64_t TotalBytes = 0;

  // Whole per cent of the bytes staged, never 100 before every file is there.
  int Percent() const;
};

// "Next version: 45 % pre-loaded" (the window translates the same text); "" when no next
// version is announced.
std::string predownloadLine(const PredownloadStatus& status);

}  // namespace quelta::app
