/*
 * Checks which game server the launcher uses and how that choice and the multi-client switch are
 * stored. An environment is first judged by whether it is enabled, which for dev depends on
 * QUELTA_DEV. The stored choice then takes effect only if its environment is enabled, with
 * production as the fallback.
 */
#include <gmock/gmock.h>

#include "app/options.hpp"
#include "app/servers.hpp"
#include "prefs/prefs.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace quelta::app {
namespace {

using quelta::testing::ScopedEnv;
using quelta::testing::TempDir;

// An environment name with a value of QUELTA_DEV, and whether it may be used then.
struct EnabledCase {
  const char* environment;
  const char* dev;  // QUELTA_DEV; nullptr: unset
  bool enabled;
};

class EnvironmentEnabledTest : public ::testing::TestWithParam<EnabledCase> {};

// "0" counts as off, just like an unset variable.
TEST_P(EnvironmentEnabledTest, DevNeedsDeveloperModeTheOthersNever) {
  ScopedEnv env;
  if (GetParam().dev) env.set("QUELTA_DEV", GetParam().dev);
  else env.unset("QUELTA_DEV");
  EXPECT_EQ(EnvironmentEnabled(Environment{GetParam().environment}), GetParam().enabled);
}

INSTANTIATE_TEST_SUITE_P(Cases, EnvironmentEnabledTest,
                         ::testing::Values(EnabledCase{"production", nullptr, true},
                                           EnabledCase{"staging", nullptr, true},
                                           EnabledCase{"dev", nullptr, false},
                                           EnabledCase{"dev", "0", false},
                                           EnabledCase{"dev", "1", true},
                                           EnabledCase{"production", "1", true}));

// The preferences live in a temporary folder, and developer mode is off for every test, whatever
// the machine's own environment says.
struct StoredChoices : ::testing::Test {
  TempDir config;
  App a;
  ScopedEnv env{"QUELTA_DEV", "0"};

  void SetUp() override { a.usePreferences(prefs::Store(config.path())); }
};

TEST_F(StoredChoices, AStoredServerIsInEffectAndInTheFileTheNextStartReads) {
  EXPECT_EQ(ServerInEffect(a), Production);
  ASSERT_FALSE(StoreServer(a, config::Staging));
  EXPECT_EQ(ServerInEffect(a), config::Staging);
  // Loads through a new store, so the value has to come from the file.
  EXPECT_EQ(prefs::Store(config.path()).Load().Environment, config::Staging);
}

TEST_F(StoredChoices, AStoredDevServerIsNotInEffectOutsideDeveloperMode) {
  // Storing dev succeeds even though it cannot be used now. The choice is checked when it is read,
  // and production takes its place.
  ASSERT_FALSE(StoreServer(a, config::Dev));
  EXPECT_EQ(ServerInEffect(a), Production);
}

TEST_F(StoredChoices, TheMultiClientSwitchIsStoredBothWays) {
  ASSERT_FALSE(AllowMultiClient(a, true));
  EXPECT_TRUE(MultiClientAllowed(a));
  ASSERT_FALSE(AllowMultiClient(a, false));
  EXPECT_FALSE(MultiClientAllowed(a));
  // The file holds the opposite of the switch: multi-client not allowed is stored as SingleClient
  // true. Whoever touches one side has to keep the inversion.
  EXPECT_TRUE(prefs::Store(config.path()).Load().SingleClient);
}

}  // namespace
}  // namespace quelta::app
