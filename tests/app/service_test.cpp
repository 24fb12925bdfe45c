/*
 * Checks the documents the launcher fetches from the service (status, client configuration and
 * news) and how start-up combines them with variables, preferences and the caller's choices. A
 * local server gives the answers, and the tests compare the parsed result or the exact error text.
 * The start-up tests show the order of precedence: the service's configuration wins over the
 * environment variables, and options passed to Prepare win over them as well. When the service's
 * configuration cannot be had, start-up still delivers an app, with the values it had before.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "app/startup.hpp"
#include "game_service.hpp"
#include "prefs/prefs.hpp"
#include "support/matchers.hpp"
#include "support/scoped_env.hpp"

namespace quelta::app {
namespace {

using quelta::testing::ErrorHas;
using quelta::testing::ErrorText;
using quelta::testing::ScopedEnv;
using testing::AppFixture;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Points the addresses of the three documents at the test server; a test that needs another
// address overwrites it in its own body.
struct ServiceDocuments : AppFixture {
  void SetUp() override {
    AppFixture::SetUp();
    a.Config.StatusURL = service.server.url("/status");
    a.Config.ClientConfigURL = service.server.url("/client-config");
    a.Config.NewsURL = service.server.url("/news.json");
  }
};

// One answer of the server and the expected record. An empty error means that the fetch must
// succeed; otherwise error is a part of the expected text, and up and online are not looked at.
struct StatusCase {
  const char* name;
  int status;
  std::string body;
  std::optional<bool> up;
  std::optional<int64_t> online;
  const char* error = "";
};

TEST_F(ServiceDocuments, ServerStatusGivesEachFieldWhenKnownAndNoRecordOnFailure) {
  // A field that is absent or null stays unknown instead of becoming false or 0, and unknown
  // fields such as motd are ignored. In the last case the 5000 x's push the closing quote and
  // brace beyond byte 4096. The text is cut before them, so a document that is valid as a whole
  // fails to parse.
  const StatusCase cases[] = {
      {"both", 200, R"({"up": true, "online": 1234})", true, 1234},
      {"only up", 200, R"({"up": false})", false, std::nullopt},
      {"nulls", 200, R"({"up": null, "online": null, "motd": "x"})", std::nullopt, std::nullopt},
      {"empty object", 200, "{}", std::nullopt, std::nullopt},
      {"unavailable", 503, R"({"up": true, "online": 1})", std::nullopt, std::nullopt,
       "status: HTTP 503 Service Unavailable"},
      {"wrong type", 200, R"({"up": "yes"})", std::nullopt, std::nullopt,
       "json: cannot unmarshal string into field up of type bool"},
      {"cut at 4096 bytes", 200, R"({"up": true, "motd": ")" + std::string(5000, 'x') + "\"}", std::nullopt,
       std::nullopt, "json: "},
  };
  for (const auto& c : cases) {
    service.server.serveStatus("/status", c.status, c.body);
    auto got = FetchServerStatus(a, background());
    // Failure cases end here, because a failed fetch has no record to compare.
    if (*c.error) {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_THAT(got.error(), ErrorHas(c.error)) << c.name;
      continue;
    }
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().text();
    EXPECT_EQ(got->Up, c.up) << c.name;
    EXPECT_EQ(got->Online, c.online) << c.name;
  }
}

// The error comes from the address itself, so the server must not have seen a single request.
TEST_F(ServiceDocuments, AnEmptyStatusAddressFailsAtOnceWithoutTraffic) {
  a.Config.StatusURL = "";
  auto got = FetchServerStatus(a, background());
  ASSERT_FALSE(got.has_value());
  EXPECT_THAT(got.error(), ErrorHas("unsupported protocol scheme"));
  EXPECT_THAT(service.server.requests(), IsEmpty());
}

TEST_F(ServiceDocuments, RefreshConfigAppliesTheDocumentOrChangesNothing) {
  a.Config.GameServer = "game.example";
  a.Config.GamePort = 9010;
  // A copy of the whole configuration, so that a change to any compared field shows up after the
  // failed refresh.
  config::Config before = a.Config;

  // The body holds a usable port on purpose: had it been read despite the status 500, GamePort
  // would no longer be 9010.
  service.server.serveStatus("/client-config", 500, R"({"gamePort": 29010})");
  auto failed = RefreshConfig(a, background());
  ASSERT_FALSE(failed.has_value());
  EXPECT_THAT(failed.error(), ErrorText("client config: http 500"));
  EXPECT_EQ(a.Config, before);

  // Each field is judged by itself. The server name is applied with its spaces trimmed, while port
  // 70000 is above 65535 and is refused, so the old 9010 stays. The same text is served and
  // signed.
  service.server.serveBytes("/client-config", R"({"gameServer": " play.example ", "gamePort": 70000})");
  service.sign("client-config.json", R"({"gameServer": " play.example ", "gamePort": 70000})");
  auto applied = RefreshConfig(a, background());
  ASSERT_TRUE(applied.has_value()) << applied.error().text();
  EXPECT_THAT(applied->applied, ElementsAre("gameServer"));
  EXPECT_THAT(applied->refused, ElementsAre("gamePort 70000: not a port from 1 to 65535"));
  EXPECT_EQ(a.Config.GameServer, "play.example");
  EXPECT_EQ(a.Config.GamePort, 9010);
}

TEST_F(ServiceDocuments, NewsResolvesLinksAgainstTheWebBase) {
  service.server.serveBytes("/news.json", R"({"headlines": [{"title": "One", "url": "/news/1"}],
                                              "banners": [{"image": "/b.png", "link": "mailto:x@y"}]})");
  // "/news/1" is completed with this base. The banner's image path is passed on as it is, and its
  // mailto link comes out empty.
  a.Config.WebBase = "https://www.example";
  auto feed = News(a, background());
  ASSERT_TRUE(feed.has_value()) << feed.error().text();
  EXPECT_EQ(feed->Headlines[0].URL, "https://www.example/news/1");
  EXPECT_EQ(feed->Banners[0].Image, "/b.png");
  EXPECT_EQ(feed->Banners[0].Link, "");

  service.server.serveStatus("/news.json", 404);
  auto gone = News(a, background());
  ASSERT_FALSE(gone.has_value());
  EXPECT_THAT(gone.error(), ErrorText("news: HTTP 404 Not Found"));
}

TEST_F(ServiceDocuments, StartUpAppliesTheServiceConfigurationOverTheEnvironment) {
  service.server.serveBytes("/client-config", R"({"gameServer": "remote.example", "gamePort": 29010})");
  service.sign("client-config.json", R"({"gameServer": "remote.example", "gamePort": 29010})");
  ScopedEnv env;
  // XDG_CONFIG_HOME points into the test's folder, so the player's real preferences are neither
  // read nor changed. Server and port are also set as variables, so the test can tell which source
  // won.
  env.set("XDG_CONFIG_HOME", game.file("config"))
      .set("QUELTA_GAME_DIR", game.file("game"))
      .set("QUELTA_CLIENT_CONFIG_URL", service.server.url("/client-config"))
      .set("QUELTA_MANIFEST_URL", service.manifestURL())
      .set("QUELTA_GAME_SERVER", "env.example")
      .set("QUELTA_GAME_PORT", "7000")
      .unset("QUELTA_DEV");
  Started s = StartUp(background());
  EXPECT_EQ(s.environment, config::Production);
  EXPECT_FALSE(s.remoteError) << s.remoteError.text();
  EXPECT_THAT(s.remoteApplied, ElementsAre("gameServer", "gamePort"));
  EXPECT_EQ(s.app->Config.GameServer, "remote.example");
  EXPECT_EQ(s.app->Config.GamePort, 29010);
  EXPECT_EQ(s.app->Config.GameDir, game.file("game"));

  // Same variables, but the document is gone: the error is reported beside a usable app, and the
  // values of the environment show through again.
  service.server.serveStatus("/client-config", 404);
  s = StartUp(background());
  EXPECT_THAT(s.remoteError, ErrorText("client config: http 404"));
  EXPECT_THAT(s.remoteApplied, IsEmpty());
  EXPECT_EQ(s.app->Config.GameServer, "env.example");
  EXPECT_EQ(s.app->Config.GamePort, 7000);
}

}  // namespace
TEST_F(ServiceDocuments, ChosenFolderAddressPreferencesAndEnvironmentWinOverTheVariablesAndLeaveThem) {
  ScopedEnv env;
  // Each variable gets a value different from the option passed to Prepare below, so every
  // comparison tells the two sources apart.
  env.set("XDG_CONFIG_HOME", game.file("config"))
      .set("QUELTA_GAME_DIR", game.file("from-variable"))
      .set("QUELTA_MANIFEST_URL", "http://127.0.0.1:1/variable.json")
      .unset("QUELTA_DEV");
  const std::string configDir = game.file("chosen-config");
  // The preferences are written before Prepare runs, because it takes the enabled packs and the
  // download limit from the chosen folder.
  ASSERT_FALSE(prefs::Store(configDir).update([](prefs::Prefs& p) {
    p.Optional["reshade"] = true;
    p.DownloadLimit = 4096;
  }));

  Started s = Prepare({.gameDir = game.file("chosen"),
                       .manifestURL = "http://127.0.0.1:1/chosen.json",
                       .configDir = configDir,
                       .environment = config::Staging});
  EXPECT_EQ(s.environment, config::Staging);
  EXPECT_EQ(s.app->Config.GameDir, game.file("chosen"));
  EXPECT_TRUE(std::filesystem::is_directory(game.file("chosen"))) << "a chosen folder is created like any other";
  EXPECT_EQ(s.app->Config.ManifestURL, "http://127.0.0.1:1/chosen.json");
  EXPECT_EQ(s.app->Preferences.path(), configDir + "/launcher.json");
  EXPECT_TRUE(s.app->PackEnabled("reshade"));
  EXPECT_EQ(s.app->DownloadRate->rate(), 4096);
  EXPECT_EQ(s.app->Preferences.Load().Environment, config::Production) << "the environment chosen is not stored";
  // The options apply to this app only. The process's variables must keep their values, since the
  // second Prepare below reads them again.
  EXPECT_EQ(std::string(std::getenv("QUELTA_GAME_DIR")), game.file("from-variable"));
  EXPECT_EQ(std::string(std::getenv("QUELTA_MANIFEST_URL")), "http://127.0.0.1:1/variable.json");

  // Without choices the variables and the default launcher.json decide.
  Started plain = Prepare();
  // Nothing of the first call may carry over. The default launcher.json is another file than the
  // one written above, so the reshade pack is not enabled here.
  EXPECT_EQ(plain.environment, config::Production);
  EXPECT_EQ(plain.app->Config.GameDir, game.file("from-variable"));
  EXPECT_EQ(plain.app->Config.ManifestURL, "http://127.0.0.1:1/variable.json");
  EXPECT_EQ(plain.app->Preferences.path(), game.file("config") + "/LumoQuelta/launcher.json");
  EXPECT_FALSE(plain.app->PackEnabled("reshade"));
}

}  // namespace quelta::app
