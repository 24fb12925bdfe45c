// What Clean and Uninstall (maintenance.cpp) report: what went, and what stayed and why.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"

namespace quelta::app {

class App;

// A file (Clean) or top-level entry (Uninstall) that could not be deleted: its path relative
// to the game folder and why ("data/x.bin: operation not permitted", of the system's kind).
struct Undeleted {
  std::string path;
  Error why;
};

// The error for a clean-up that left things behind: "could not remove " + what + ": " and
// the reasons of the first three joined by "; ", then "; and N more". It wraps the first
// reason, so its kind (permission, ...) is that one's. Empty when nothing stayed.
Error notRemoved(std::string_view what, const std::vector<Undeleted>& failed);

struct CleanResult {
  int64_t removed = 0;
  int64_t freed = 0;
  // Every file Clean removed, or would remove in a dry run: its manifest-style path and size.
  std::vector<std::pair<std::string, int64_t>> files;
  // The files it tried to remove and could not, in path order; they are still there.
  std::vector<Undeleted> failed;
};

struct UninstallResult {
  int64_t removed = 0;              // top-level entries deleted with everything in them
  std::vector<Undeleted> failed;    // top-level entries that stayed, whole or in part, by name
};

// Deletes the files of the game folder that the manifest (fetched afresh, packs included) does
// not list, but the player's own at the top, the protected and the seed files, then the empty
// folders; under the folder's lock, and only in a folder that holds an install. With dryRun,
// only lists what it would remove (removed and freed stay 0).
Result<CleanResult> Clean(App& a, const Context& ctx, bool dryRun = false);
// Clean's work on a folder whose lock the caller holds.
Result<CleanResult> cleanLocked(App& a, const Context& ctx, bool dryRun = false);
// Deletes every top-level entry of the game folder but the protected ones, under its lock, and
// records version 0.
Result<UninstallResult> Uninstall(App& a);
// The top-level entries of the game folder that Uninstall removes, by name, sorted; the
// same refusal of a folder that is no install.
Result<std::vector<std::string>> UninstallEntries(const App& a);

}  // namespace quelta::app
