#include "app/app.hpp"
#include "app/options.hpp"

namespace quelta::app {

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

GraphicsInfo App::Graphics() const {
  GraphicsInfo info = GraphicsChoices();
  info.Available = qxd9::Installed(Config.GameDir);
  qxd9::Loaded loaded = qxd9::Load(Config.GameDir);
  if (loaded.err) note("graphics: read QXD9.ini: {}", loaded.err);
  info.Settings = loaded.settings;
  return info;
}

qxd9::Saved App::SaveGraphics(const qxd9::Settings& s) const {
  if (!qxd9::Installed(Config.GameDir)) return {};
  return qxd9::Save(Config.GameDir, s);
}

void App::PackSwitched(const std::string& id, bool enabled) const {
  if (id != "reshade" || !qxd9::Installed(Config.GameDir)) return;
  if (Error err = qxd9::SetReShade(Config.GameDir, enabled).err)
    note("graphics: QXD9.ini [ReShade] Enabled: {}", err);
}

}  // namespace quelta::app
