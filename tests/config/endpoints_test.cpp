/*
 * Checks the record that For builds for an environment, and how variables of the process change
 * it. The fixture first clears the known override variables, so the defaults can be compared with
 * the build settings. Later tests set variables through the same env member and call For again,
 * which must read them at the time of the call.
 */
#include <gmock/gmock.h>

#include <quelta/build_settings.hpp>

#include "config/config.hpp"
#include "support/scoped_env.hpp"

namespace quelta::config {
namespace {

using quelta::testing::ScopedEnv;

// The fixture clears these names and EveryOverrideReachesItsOwnField sets them. An override
// missing here could leak in from the developer's shell and would not be tested.
const char* const overrideVariables[] = {
    "QUELTA_MANIFEST_URL", "QUELTA_NEWS_URL",  "QUELTA_AUTH_URL",   "QUELTA_SELFUPDATE_URL",
    "QUELTA_GAME_SERVER",  "QUELTA_GAME_PORT", "QUELTA_CLIENT_CONFIG_URL", "QUELTA_STORE_URL",
    "QUELTA_WEB_URL",      "QUELTA_STATUS_URL", "QUELTA_BEAT_URL",  "QUELTA_EVENT_URL",
};

// Without a path the result is the bare origin with no trailing slash, as StoreURL and WebBase
// expect.
std::string https(std::string_view host, std::string_view path = "") {
  return "https://" + std::string(host) + std::string(path);
}

// Starts every test without any override from the surroundings.
class ForTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so the clearing is repeated before every test
  // body.
  ForTest() {
    for (const char* var : overrideVariables) env.unset(var);
  }
  ScopedEnv env;
};

// Compares the record as a whole, so a field that production fills but want leaves at its default
// is noticed too.
TEST_F(ForTest, ProductionUsesTheProductionWebHost) {
  const auto host = build::ProductionWebHost;
  Config want;
  want.ManifestURL = https(host, "/launcher/manifest.json");
  want.NewsURL = https(host, "/launcher/news.json");
  want.AuthURL = https(host, "/api/v1/auth/login");
  want.SelfUpdateBase = https(host, "/launcher");
  want.GameServer = std::string(build::GameServerHost);
  want.GamePort = 9010;
  want.ClientConfigURL = https(host, "/api/v1/client-config");
  want.StoreURL = https(host);
  want.StatusURL = https(host, "/api/v1/status");
  want.BeatURL = https(host, "/api/v1/ac/beat");
  want.EventURL = https(host, "/api/v1/launcher/event");
  want.WebBase = https(host);
  EXPECT_EQ(For(Production), want);
}

TEST_F(ForTest, StagingHasItsPortAndServerChoiceButUpdatesFromProduction) {
  Config c = For(Staging);
  EXPECT_EQ(c.ManifestURL, https(build::StagingWebHost, "/launcher/manifest.json"));
  EXPECT_EQ(c.AuthURL, https(build::StagingWebHost, "/api/v1/auth/login"));
  EXPECT_EQ(c.StoreURL, https(build::StagingWebHost));
  EXPECT_EQ(c.WebBase, https(build::StagingWebHost));
  // Self-updates come from the production host even in staging, unlike the manifest and the login.
  EXPECT_EQ(c.SelfUpdateBase, https(build::ProductionWebHost, "/launcher"));
  EXPECT_EQ(c.GameServer, build::GameServerHost);
  EXPECT_EQ(c.GamePort, 29010);
  EXPECT_TRUE(c.TestServerOpen);
  EXPECT_FALSE(c.PlainLaunch);
  EXPECT_EQ(c.ClientExe, "");
  EXPECT_TRUE(c.GameDir.empty());
}

// The news, login, store, status and event addresses stay empty in dev, since want never sets
// them.
TEST_F(ForTest, DevHasOnlyManifestSelfUpdateAndGameServer) {
  Config want;
  want.ManifestURL = std::string(build::DevManifestURL);
  want.SelfUpdateBase = https(build::ProductionWebHost, "/launcher");
  want.GameServer = std::string(build::DevGameServer);
  want.GamePort = 9010;
  want.ClientExe = "Quelta.bin";
  want.PlainLaunch = true;
  EXPECT_EQ(For(Dev), want);
  EXPECT_THAT(For(Dev).ManifestURL, ::testing::StartsWith("http://"));
}

// Names are matched exactly, so "STAGING" is as invalid as "qa" and falls back to production
// instead of failing.
TEST_F(ForTest, InvalidNamesGiveTheProductionRecord) {
  for (const char* name : {"", "STAGING", "Dev", "qa"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(For(Environment(name)), For(Production));
  }
}

// A value counts only if the whole string is one decimal number above zero, with at most one
// leading plus. "9011x" and " 9011" are refused rather than trimmed, "007" gives 7, and
// 99999999999 does not fit a 32-bit int. A refused value leaves the default 9010.
TEST_F(ForTest, GamePortTakesOnlyPositiveDecimalNumbers) {
  struct Case {
    const char* value;
    int want;
  };
  const Case cases[] = {
      {"0", 9010},       {"-5", 9010},    {"abc", 9010},     {"9011x", 9010},  {"", 9010},
      {" 9011", 9010},   {"9011 ", 9010}, {"0x10", 9010},    {"+-1", 9010},    {"99999999999", 9010},
      {"+9011", 9011},   {"9011", 9011},  {"007", 7},        {"1", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    env.set("QUELTA_GAME_PORT", c.value);
    EXPECT_EQ(For(Production).GamePort, c.want);
  }
}

// No trimming and no URL check takes place: a single space is not empty, so it replaces the
// default.
TEST_F(ForTest, OverridesTakeTheValueAsItStands) {
  env.set("QUELTA_AUTH_URL", " ");
  env.set("QUELTA_NEWS_URL", "not a url");
  env.set("QUELTA_BEAT_URL", "");  // empty: the default stays
  Config c = For(Production);
  EXPECT_EQ(c.AuthURL, " ");
  EXPECT_EQ(c.NewsURL, "not a url");
  EXPECT_EQ(c.BeatURL, https(build::ProductionWebHost, "/api/v1/ac/beat"));
}

TEST_F(ForTest, EveryOverrideReachesItsOwnField) {
  // Each value contains its variable's name, so two fields wired to each other's variable would
  // show up.
  for (const char* var : overrideVariables) env.set(var, std::string("v-") + var);
  // Has to follow the loop, which gave the port a text value that would be refused.
  env.set("QUELTA_GAME_PORT", "4242");
  Config c = For(Dev);  // also fills the fields dev leaves empty
  EXPECT_EQ(c.ManifestURL, "v-QUELTA_MANIFEST_URL");
  EXPECT_EQ(c.NewsURL, "v-QUELTA_NEWS_URL");
  EXPECT_EQ(c.AuthURL, "v-QUELTA_AUTH_URL");
  EXPECT_EQ(c.SelfUpdateBase, "v-QUELTA_SELFUPDATE_URL");
  EXPECT_EQ(c.GameServer, "v-QUELTA_GAME_SERVER");
  EXPECT_EQ(c.GamePort, 4242);
  EXPECT_EQ(c.ClientConfigURL, "v-QUELTA_CLIENT_CONFIG_URL");
  EXPECT_EQ(c.StoreURL, "v-QUELTA_STORE_URL");
  EXPECT_EQ(c.WebBase, "v-QUELTA_WEB_URL");
  EXPECT_EQ(c.StatusURL, "v-QUELTA_STATUS_URL");
  EXPECT_EQ(c.BeatURL, "v-QUELTA_BEAT_URL");
  EXPECT_EQ(c.EventURL, "v-QUELTA_EVENT_URL");
  // Nothing overrides these.
  EXPECT_EQ(c.ClientExe, "Quelta.bin");
  EXPECT_TRUE(c.PlainLaunch);
  EXPECT_FALSE(c.TestServerOpen);
  EXPECT_TRUE(c.GameDir.empty());
}

}  // namespace
}  // namespace quelta::config
