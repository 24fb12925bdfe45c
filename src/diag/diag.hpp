// The diagnostics a player hands on when something goes wrong: one .tar.zst file with the
// launcher's logs, its crash reports and the facts of the machine and the install, every text
// in it redacted (logging/redact.hpp). It is written to a file the player chooses; nothing is
// sent anywhere.
//
// The archive holds "diagnostics.json" (the facts below), "logs/..." (the launcher log and its
// rotated files, the debug log) and "crash-reports/...". It stays within maxArchive: when the
// logs do not fit, only the end of each is kept, the newest log first.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "logging/redact.hpp"

namespace quelta::diag {

inline constexpr int64_t maxArchive = 5 << 20;

// What the caller knows about the launcher and the install.
struct Facts {
  std::string program;          // "lumo-launcher" or "lumo-cli"
  std::string launcherVersion;  // "v0.4.37"
  std::string channel;
  std::string buildId;
  std::string environment;  // "production", "staging" or "dev"
  std::string gameDir;
  std::string gameVersion;  // "" when none is installed
  std::string toolkit;      // "Qt 6.4.2"; "" where the program has no window
  std::string wine;         // the Wine program the launcher would use; "" when none is found
  json::Value preferences;  // launcher.json as stored (null when missing)
};

// The files that go in, each kept under its own name: logs (the current one first) and crash
// reports (the newest first).
struct Files {
  std::vector<std::string> logs;
  std::vector<std::string> crashReports;
};

struct Exported {
  std::string path;
  int64_t bytes = 0;
  std::vector<std::string> entries;  // the names in the archive, in order
  bool logsCut = false;              // only the ends of the logs fitted
};

// Writes the archive to out (replaced atomically, 0600). diagnostics.json holds the facts and,
// read from the system now, the distribution, the kernel, the libraries, Wine's version
// (asked within a second), the game folder's free space and file system, and the lines of
// the last update run in the newest log that has one. Fails with the reason when out cannot
// be written; a file that cannot be read is left out and named in diagnostics.json.
Result<Exported> exportDiagnostics(const Facts& facts, const Files& files, const std::string& out,
                                   const logging::Redactions& redactions);

// preferences with every value under a key that names a secret replaced, and every text
// redacted.
json::Value redactJson(const json::Value& value, const logging::Redactions& redactions);

// The file system that holds path ("ext4", "btrfs", ...), from the mount table; "" when
// unknown.
std::string fileSystemOf(const std::string& path);

}  // namespace quelta::diag
