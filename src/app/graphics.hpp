// The graphics options as the settings dialog and `lumo-cli options` show them (graphics.cpp).
#pragma once

#include <string>
#include <vector>

#include "qxd9/qxd9.hpp"

namespace quelta::app {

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

}  // namespace quelta::app
