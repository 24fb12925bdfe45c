/*
 * Collects the graphics options for display and writes the player's changes to the wrapper's
 * settings. GraphicsChoices supplies the fixed lists and defaults, and Graphics lays the game
 * folder's state over them. Both writing functions do nothing while the wrapper is not installed.
 */
#include "app/app.hpp"
#include "app/options.hpp"

namespace quelta::app {

// Looks at no game folder, so Available stays false and Settings equals Defaults.
GraphicsInfo GraphicsChoices() {
  GraphicsInfo info;
  info.Defaults = qxd9::DefaultSettings;
  info.Settings = qxd9::DefaultSettings;
  info.UIScales.assign(qxd9::UIScaleOptions.begin(), qxd9::UIScaleOptions.end());
  for (const auto& q : qxd9::QualityOptions)
    info.Qualities.push_back({std::string(q.Value), std::string(q.Label)});
  for (const auto& f : qxd9::FpsCounterOptions)
    info.FpsCounters.push_back({f.Value, std::string(f.Label)});
  return info;
}

GraphicsInfo Graphics(const App& a) {
  GraphicsInfo info = GraphicsChoices();
  info.Available = qxd9::Installed(a.Config.GameDir);
  qxd9::Loaded loaded = qxd9::Load(a.Config.GameDir);
  if (loaded.err) a.note("graphics: read QXD9.ini: {}", loaded.err);
  info.Settings = loaded.settings;
  return info;
}

qxd9::Saved SaveGraphics(const App& a, const qxd9::Settings& s) {
  // The caller gets a default Saved here, which carries no sign that the write was skipped.
  if (!qxd9::Installed(a.Config.GameDir)) return {};
  return qxd9::Save(a.Config.GameDir, s);
}

void PackSwitched(const App& a, const std::string& id, bool enabled) {
  if (id != "reshade" || !qxd9::Installed(a.Config.GameDir)) return;
  if (Error err = qxd9::SetReShade(a.Config.GameDir, enabled).err)
    a.note("graphics: QXD9.ini [ReShade] Enabled: {}", err);
}

}  // namespace quelta::app
