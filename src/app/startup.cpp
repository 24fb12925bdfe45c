#include "app/startup.hpp"

#include "config/config.hpp"
#include "prefs/prefs.hpp"

namespace quelta::app {

Started Prepare(const StartOptions& options, GameFolder folder) {
  prefs::Store preferences(options.configDir, options.environment);
  config::Environment env = preferences.EffectiveEnvironment();
  config::Config cfg = config::For(env);
  if (!options.manifestURL.empty()) cfg.ManifestURL = options.manifestURL;
  cfg.GameDir = folder == GameFolder::Create ? config::ResolveGameDirFor(env, options.gameDir)
                                             : config::GameDirFor(env, options.gameDir);
  auto a = New(nullptr, std::move(cfg));
  a->usePreferences(preferences);
  a->DownloadRate->setRate(preferences.Load().DownloadLimit);
  return {.environment = env, .app = std::move(a)};
}

Started StartUp(const Context& ctx, const StartOptions& options, GameFolder folder) {
  Started s = Prepare(options, folder);
  auto [limited, cancel] = withTimeout(ctx, RemoteConfigLimit);
  auto applied = RefreshConfig(*s.app, limited);
  cancel();
  if (applied) {
    s.remoteApplied = std::move(applied->applied);
    s.remoteRefused = std::move(applied->refused);
  } else {
    s.remoteError = applied.error();
  }
  return s;
}

}  // namespace quelta::app
