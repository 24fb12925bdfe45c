// The limits of an application object's runs: deadlines, pauses, sizes and speeds. Tests
// shorten them; the defaults are the launcher's.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include <quelta/build_settings.hpp>

#include "http/client.hpp"

namespace quelta::app {

struct RunLimits {
  std::chrono::milliseconds manifestStallLimit{std::chrono::seconds(15)};
  std::chrono::milliseconds manifestTotalLimit{std::chrono::minutes(10)};
  std::chrono::milliseconds publishingPause{std::chrono::seconds(3)};
  // The pauses before asking for the manifest again after a 5xx answer or a failed
  // connection, one per further attempt.
  std::vector<std::chrono::milliseconds> manifestRetryWaits{std::chrono::seconds(1), std::chrono::seconds(3)};
  // A running client's heartbeat beats this often, on a fixed schedule.
  std::chrono::milliseconds heartbeatInterval{std::chrono::seconds(30)};
  std::chrono::milliseconds elevationWait{std::chrono::minutes(5)};
  // How long a launch through Wine holds the checked client until Wine has mapped it (a first
  // start, which makes the prefix, takes longer; the client then runs unwatched).
  std::chrono::milliseconds wineMapLimit{std::chrono::seconds(15)};
  std::chrono::milliseconds eventLimit{std::chrono::seconds(5)};
  // The window tries a failed update check or news load again after these pauses, one per
  // failure in a row; the last one repeats.
  std::vector<std::chrono::milliseconds> retryWaits{std::chrono::seconds(30), std::chrono::minutes(2),
                                                    std::chrono::minutes(5)};
  // The most manifest bytes read; a longer body fails the retrieval.
  int64_t manifestMaxBytes = build::ManifestMaxBytes;
  // A download of unstated size stops before the game folder's file system keeps less free.
  int64_t freeSpaceReserve = build::FreeSpaceReserve;
  // Every download fails its attempt when it averages under this speed over the window.
  http::Request::LowSpeed lowSpeed{.bytesPerSecond = 1024, .window = std::chrono::seconds(60)};
};

}  // namespace quelta::app
