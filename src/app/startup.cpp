/*
 * Builds the application object for one run from the preferences, the environment and the run's
 * own options. StartUp runs Prepare first, then asks for the remote configuration under a time
 * limit. A failure there still returns a usable application, with the reason in remoteError.
 */
#include "app/startup.hpp"

#include "config/config.hpp"
#include "core/files.hpp"
#include "prefs/prefs.hpp"

namespace quelta::app {

namespace {

// Beside launcher.json, one file per environment: never in the game folder, which the server's
// files fill.
std::string trustStatePath(const prefs::Store& preferences, const config::Environment& env) {
  // With the environment's name in the file name, each environment keeps its own versions, and
  // those of one do not hold back another.
  return files::join(files::parentDir(preferences.path()), "trust-" + env.name + ".json");
}

}  // namespace

Started Prepare(const StartOptions& options, GameFolder folder) {
  prefs::Store preferences(options.configDir, options.environment);
  config::Environment env = preferences.EffectiveEnvironment();
  config::Config cfg = config::For(env);
  // The overrides must be in cfg before New, which takes it over by move.
  if (!options.manifestURL.empty()) cfg.ManifestURL = options.manifestURL;
  cfg.GameDir = folder == GameFolder::Create ? config::ResolveGameDirFor(env, options.gameDir)
                                             : config::GameDirFor(env, options.gameDir);
  auto a = New(nullptr, std::move(cfg));
  a->usePreferences(preferences);
  // Set before the object is handed out: while the path is empty, TrustState reads and keeps its
  // state in memory only.
  a->Trust.StatePath = trustStatePath(preferences, env);
  a->Trust.AllowUnsigned = options.allowUnsigned;
  a->DownloadRate->setRate(preferences.Load().DownloadLimit);
  return {.environment = env, .app = std::move(a)};
}

Started StartUp(const Context& ctx, const StartOptions& options, GameFolder folder) {
  Started s = Prepare(options, folder);
  // The limit applies to this one request; the caller's ctx goes on unchanged.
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
