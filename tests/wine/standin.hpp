// Stand-in runners for the wine package's tests: scripts named wine that answer --version as
// told, and stand-in wrapper programs.
#pragma once

#include <sys/stat.h>

#include <string>

#include "support/temp_dir.hpp"

namespace quelta::wine::testing {

// A wine that prints version for --version (and exits 0), or runs answer instead when given.
inline std::string standInWine(const quelta::testing::TempDir& dir, const std::string& rel, const std::string& version,
                               const std::string& answer = "") {
  std::string body = answer.empty() ? "echo '" + version + "'; echo 'second line'; exit 0" : answer;
  std::string path = dir.write(rel, "#!/bin/sh\nif [ \"$1\" = --version ]; then " + body + "; fi\nexit 0\n");
  ::chmod(path.c_str(), 0755);
  return path;
}

inline std::string program(const quelta::testing::TempDir& dir, const std::string& rel) {
  std::string path = dir.write(rel, "#!/bin/sh\nexec \"$@\"\n");
  ::chmod(path.c_str(), 0755);
  return path;
}

}  // namespace quelta::wine::testing
