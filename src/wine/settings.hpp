// How the player tunes Wine, per environment, in "wine.json" beside launcher.json: the chosen
// runner and the wrappers the client starts under.
//
//   {"environments": {"production": {"runner": "wine-ge-8", "gamemode": true,
//     "gamescope": {"on": true, "width": 1920, "height": 1080}, "wrapper": ["taskset", "-c", "2-5"]}}}
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"

namespace quelta::wine {

struct Gamescope {
  bool On = false;
  int Width = 0;  // 0: gamescope's own choice
  int Height = 0;

  template <class S, class V>
  static void describe(S& self, V& v) {
    v("on", self.On);
    v("width", self.Width, json::omitEmpty);
    v("height", self.Height, json::omitEmpty);
  }
};

struct Settings {
  std::string Runner;  // "" or "system", a runner's folder name, or a wine program's path
  bool GameMode = false;
  bool MangoHud = false;
  Gamescope Scope;
  std::vector<std::string> Wrapper;  // a program and its arguments, each passed as it stands

  template <class S, class V>
  static void describe(S& self, V& v) {
    v("runner", self.Runner, json::omitEmpty);
    v("gamemode", self.GameMode, json::omitEmpty);
    v("mangohud", self.MangoHud, json::omitEmpty);
    v("gamescope", self.Scope);
    v("wrapper", self.Wrapper, json::omitEmpty);
  }
};

struct Stored {
  std::map<std::string, Settings> Environments;

  template <class S, class V>
  static void describe(S& self, V& v) {
    v("environments", self.Environments);
  }
};

// The largest gamescope width or height taken.
inline constexpr int MaxScopeSize = 16384;

// The settings file in folder ("wine.json"), one record per environment.
class SettingsFile {
 public:
  explicit SettingsFile(std::string folder);
  const std::string& path() const { return path_; }

  // The environment's settings; the defaults when the file, its folder or the environment's
  // entry is missing. A damaged file is an error ("wine.json: ..."), so it is never overwritten.
  Result<Settings> Load(const std::string& environment) const;
  // Reads, changes and writes back the environment's settings (atomically, flushed), keeping
  // the other environments' as they are; the damaged file's error, or the write's.
  Error Update(const std::string& environment, const std::function<void(Settings&)>& change) const;

 private:
  Result<Stored> read() const;
  std::string path_;
};

}  // namespace quelta::wine
