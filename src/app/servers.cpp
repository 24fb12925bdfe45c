/*
 * Pairs each environment with its texts and decides, from developer mode, the preferences and the
 * configuration, what is offered. DescribeServer supplies the entries of ServerChoices; whether
 * the list is shown at all is decided separately by ServerChoiceShown. The chosen server is read
 * from and written to the preferences.
 */
#include "app/servers.hpp"

#include <quelta/build_settings.hpp>

#include "app/app.hpp"
#include "app/sentences.hpp"
#include "prefs/prefs.hpp"

namespace quelta::app {

ServerChoice DescribeServer(const config::Environment& env) {
  const std::string machine(build::DevMachine);
  if (env == config::Dev)
    return {env, sentences::Fill(sentences::DevLabel, machine),
            sentences::Fill(sentences::DevDescription, machine), sentences::DevName};
  if (env == config::Staging)
    return {env, sentences::TestLabel, sentences::TestDescription, sentences::TestLabel};
  // An unknown name is not passed on: the choice returned carries config::Production.
  return {config::Production, sentences::LiveLabel, sentences::LiveDescription, sentences::LiveLabel};
}

std::vector<ServerChoice> ServerChoices() {
  std::vector<ServerChoice> out{DescribeServer(config::Production), DescribeServer(config::Staging)};
  if (prefs::IsDev()) out.push_back(DescribeServer(config::Dev));
  return out;
}

bool ServerChoiceShown(const config::Config& cfg, const prefs::Store& preferences) {
  // A player on another server still gets the choice once the test server is closed, and so can
  // switch back.
  return prefs::IsDev() || preferences.EffectiveEnvironment() != config::Production || cfg.TestServerOpen;
}

bool ServerChoiceShown(const App& a) { return ServerChoiceShown(a.Config, a.Preferences); }

bool EnvironmentEnabled(const Environment& env) { return env != config::Dev || prefs::IsDev(); }

Environment ServerInEffect(const App& a) { return a.Preferences.EffectiveEnvironment(); }

Error StoreServer(const App& a, const Environment& env) {
  return a.Preferences.update([&](prefs::Prefs& p) { p.Environment = env; });
}

}  // namespace quelta::app
