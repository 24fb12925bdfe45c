// The per-user compatibility layers of executables: one string value per executable path, the
// path compared exactly as given.
//
// On Linux the store is the file "compat-layers.json" in a folder of the caller's choice (the
// launcher's settings folder): one JSON object from executable path to value. A missing file
// or name means no value. The file is read afresh for every operation; a change rewrites it
// through "compat-layers.json.*.tmp" in the same folder, flushed to disk, then renamed over
// it, so other executables' values survive and a cut-off write leaves the old file. A file
// that is not a JSON object is never overwritten.
//
// On Windows the store is the current user's registry key
// "Software\Microsoft\Windows NT\CurrentVersion\AppCompatFlags\Layers" (created when
// missing), one plain string value per executable; the folder is not used.
#pragma once

#include <optional>
#include <string>

#include "core/error.hpp"

namespace quelta::platform {

// A value that is not a string; it is left as it is.
extern const Error ErrCompatLayerNotString;

class CompatLayers {
 public:
  // The store in folder; nothing is read or created yet.
  explicit CompatLayers(const std::string& folder);

  // The value of exe; nullopt when the store or the name is missing. Fails when the store
  // cannot be read or is damaged, and with ErrCompatLayerNotString for a value of another type.
  Result<std::optional<std::string>> get(const std::string& exe) const;
  // Stores value for exe and keeps every other name. The folder is created (0755) when
  // missing (Linux). Fails, changing nothing, when the store is damaged or cannot be written.
  Error set(const std::string& exe, const std::string& value) const;
  // Removes exe's name and keeps the rest; nothing is written when there is no such name.
  Error remove(const std::string& exe) const;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace quelta::platform
