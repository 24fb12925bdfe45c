#include "app/startup.hpp"

#include "config/config.hpp"
#include "prefs/prefs.hpp"

namespace quelta::app {

Started Prepare() {
  config::Environment env = prefs::EffectiveEnvironment();
  config::Config cfg = config::For(env);
  cfg.GameDir = config::ResolveGameDirFor(env);
  return {.environment = env, .app = New(nullptr, std::move(cfg))};
}

Started StartUp(const Context& ctx) {
  Started s = Prepare();
  auto [limited, cancel] = withTimeout(ctx, RemoteConfigLimit);
  auto applied = s.app->RefreshConfig(limited);
  cancel();
  if (applied) s.remoteApplied = std::move(*applied);
  else s.remoteError = applied.error();
  return s;
}

}  // namespace quelta::app
