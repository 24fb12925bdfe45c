// The graphics options as the settings dialog and `lumo-cli options` show them (graphics.cpp).
#pragma once

#include <string>
#include <vector>

#include "qxd9/qxd9.hpp"

namespace quelta::app {

class App;

// One picture-quality choice: the value stored in the file and the label shown.
struct GraphicsChoice {
  std::string Value;
  std::string Label;
  template <class S, class V>
  static void describe(S& self, V& v) {
    v("value", self.Value);
    v("label", self.Label);
  }
};

struct FpsChoice {
  int Value = 0;
  std::string Label;
  template <class S, class V>
  static void describe(S& self, V& v) {
    v("value", self.Value);
    v("label", self.Label);
  }
};

// The graphics options as the settings dialog shows them.
struct GraphicsInfo {
  bool Available = false;  // "d3d9.dll" is in the game folder, so the options can be edited
  qxd9::Settings Settings;
  qxd9::Settings Defaults;
  std::vector<GraphicsChoice> Qualities;
  std::vector<int> UIScales;
  std::vector<FpsChoice> FpsCounters;
  template <class S, class V>
  static void describe(S& self, V& v) {
    v("available", self.Available);
    v("settings", self.Settings);
    v("defaults", self.Defaults);
    v("qualities", self.Qualities);
    v("uiScales", self.UIScales);
    v("fpsCounters", self.FpsCounters);
  }
};

// The graphics options of the game folder. Never fails: a read error becomes the note
// "graphics: read QXD9.ini: ..." and the defaults.
GraphicsInfo Graphics(const App& a);
// qxd9::Save where the wrapper is installed; writes nothing otherwise.
qxd9::Saved SaveGraphics(const App& a, const qxd9::Settings& s);
// Keeps [ReShade] Enabled in step with the optional pack "reshade" (exactly that id), where the
// wrapper is installed; a failure is only noted.
void PackSwitched(const App& a, const std::string& id, bool enabled);

}  // namespace quelta::app
