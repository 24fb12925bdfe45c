// The game's small ini file "reslauncher/settings.ini": its presence marks a game install and
// it records the installed game version under "CVERSION". Keys of all sections are merged
// into one flat list; other keys are carried through unchanged.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace quelta::settings {

inline constexpr std::string_view fileName = "reslauncher/settings.ini";

struct File {
  std::string section = "SETTINGS";  // the one header written back
  std::vector<std::string> order;    // every key once, in order of first appearance
  std::map<std::string, std::string> values;

  // Appends key to order when it is new, then stores value.
  void Set(const std::string& key, std::string value);
  void SetInt(const std::string& key, int64_t number);
  // Writes the file atomically: the old file or the new one, never a mix.
  Error Save(const std::string& gameDir) const;
};

struct Loaded {
  File file;
  Error err;
};

// Reads gameDir/reslauncher/settings.ini. A missing file gives an empty File and no error;
// another failure to open gives an empty File and the error; a failure while reading gives
// the File as read so far and the error (ErrLineTooLong of core/line_scanner.hpp for a line
// longer than 64 KiB).
Loaded Load(const std::string& gameDir);

}  // namespace quelta::settings
