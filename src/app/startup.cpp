#include "app/startup.hpp"

#include "config/config.hpp"
#include "prefs/prefs.hpp"

namespace quelta::app {

Started Prepare(GameFolder folder) {
  config::Environment env = prefs::EffectiveEnvironment();
  config::Config cfg = config::For(env);
  cfg.GameDir = folder == GameFolder::Create ? config::ResolveGameDirFor(env) : config::GameDirFor(env);
  auto a = New(nullptr, std::move(cfg));
  a->DownloadRate->setRate(prefs::Load().DownloadLimit);
  return {.environment = env, .app = std::move(a)};
}

Started StartUp(const Context& ctx, GameFolder folder) {
  Started s = Prepare(folder);
  auto [limited, cancel] = withTimeout(ctx, RemoteConfigLimit);
  auto applied = s.app->RefreshConfig(limited);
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
