/*
 * Serves client-config answers from a local server and checks what reaches a config::Config. Each
 * table row goes through Fetch, which yields settings or an error, and on success through Apply,
 * which copies the acceptable values and returns the keys it took. The record is then compared
 * with a fresh staging one plus the row's own change, so a stray write to another field fails too.
 * Two smaller tests cover an empty address and the rules for hosts and web addresses.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "remotecfg/remotecfg.hpp"
#include "support/matchers.hpp"
#include "support/test_server.hpp"

namespace quelta::remotecfg {
namespace {

using quelta::testing::ErrorHas;
using quelta::testing::ErrorText;
using quelta::testing::TestServer;
using ::testing::ElementsAreArray;

// libcurl reads no_proxy from the environment, so without this a proxy set on the machine could
// receive the loopback requests. It runs during static initialization, before a test creates a
// client, and the 1 overwrites an inherited value.
const bool directToLoopback = [] { return ::setenv("no_proxy", "127.0.0.1,localhost,::1", 1) == 0; }();

// A staging record: the server choice is open there by default.
config::Config staging() {
  config::Config c;
  c.GameServer = "game.example";
  c.GamePort = 29010;
  c.StoreURL = "https://store.example";
  c.WebBase = "https://www.example";
  c.TestServerOpen = true;
  return c;
}

// An empty change means the record must stay equal to staging(); applied is compared in order, not
// just by content.
struct Case {
  const char* name;
  int status;
  std::string body;
  std::vector<std::string> applied;
  std::function<void(config::Config&)> change;  // what the document must change
  const char* error = "";                       // the whole text, or a part after "client config: "
};

// The filler alone is MaxDocumentSize bytes, so the closing quote and brace fall past the limit
// whatever that constant is.
std::string cutAtTheLimit() {
  // The keys come first; the document only ends after the limit, so nothing may apply.
  return R"({"gameServer": "cut.example", "filler": ")" + std::string(MaxDocumentSize, 'x') + "\"}";
}

// An unacceptable value is dropped quietly: Fetch still succeeds and Apply leaves the key out of
// its list. A value of the wrong JSON type fails the whole document, so the good gameServer beside
// a string port is lost too. 4294967296 is 2^32, which would become 0 if cut to 32 bits.
const Case cases[] = {
    {"empty object", 200, "{}", {}, {}},
    {"port zero", 200, R"({"gamePort": 0})", {}, {}},
    {"port above range", 200, R"({"gamePort": 65536})", {}, {}},
    {"port beyond 32 bits", 200, R"({"gamePort": 4294967296})", {}, {}},
    {"port taken", 200, R"({"gamePort": 9010})", {"gamePort"}, [](auto& c) { c.GamePort = 9010; }},
    {"server trimmed", 200, R"({"gameServer": "  play.example \t"})", {"gameServer"},
     [](auto& c) { c.GameServer = "play.example"; }},
    {"server with slash", 200, R"({"gameServer": "play.example/x"})", {}, {}},
    {"server with at", 200, R"({"gameServer": "user@play.example"})", {}, {}},
    {"server with scheme", 200, R"({"gameServer": "tcp://play.example"})", {}, {}},
    {"server with port", 200, R"({"gameServer": "host:9000"})", {"gameServer"},
     [](auto& c) { c.GameServer = "host:9000"; }},
    {"store bare host", 200, R"({"storeUrl": " shop.example "})", {"storeUrl"},
     [](auto& c) { c.StoreURL = "shop.example"; }},
    {"store ftp", 200, R"({"storeUrl": "ftp://shop.example/"})", {}, {}},
    {"web bare host", 200, R"({"webBase": "web.example"})", {}, {}},
    {"web http", 200, R"({"webBase": " http://web.example "})", {"webBase"},
     [](auto& c) { c.WebBase = "http://web.example"; }},
    {"web https with path", 200, R"({"webBase": "https://web.example/site/"})", {"webBase"},
     [](auto& c) { c.WebBase = "https://web.example/site/"; }},
    {"test server closed on staging", 200, R"({"testServer": false})", {"testServer"},
     [](auto& c) { c.TestServerOpen = false; }},
    {"test server null", 200, R"({"testServer": null})", {}, {}},
    {"every key, other keys and case ignored", 200,
     R"({"GAMESERVER": "a.example", "gamePort": 1, "storeUrl": "https://s.example", "webBase": "https://w.example",
         "testServer": true, "motd": "hi"})",
     {"gameServer", "gamePort", "storeUrl", "webBase", "testServer"},
     [](auto& c) {
       // testServer is listed as applied but not set here, because staging() already has it true:
       // the list names accepted keys, not changed values. It also uses the canonical spelling,
       // gameServer for GAMESERVER.
       c.GameServer = "a.example";
       c.GamePort = 1;
       c.StoreURL = "https://s.example";
       c.WebBase = "https://w.example";
     }},
    {"port as a string", 200, R"({"gameServer": "a.example", "gamePort": "29010"})", {}, {},
     "client config: json: cannot unmarshal string into field gamePort of type int64"},
    {"trailing data", 200, R"({"gameServer": "a.example"} {})", {}, {}, "client config: json: "},
    {"not an object", 200, R"(["gameServer"])", {}, {}, "client config: json: cannot unmarshal array"},
    {"cut at the limit", 200, cutAtTheLimit(), {}, {}, "client config: json: "},
    {"not modified", 304, "", {}, {}, "client config: http 304"},
    {"not found", 404, R"({"gameServer": "a.example"})", {}, {}, "client config: http 404"},
};

TEST(RemoteConfig, FetchAndApplyTakeWhatIsAcceptableAndNothingFromABadAnswer) {
  TestServer server;
  http::Client client(http::newCurlTransport({}));
  for (const Case& c : cases) {
    server.serveStatus("/client-config", c.status, c.body);
    config::Config cfg = staging();
    std::vector<std::string> applied;
    auto settings = Fetch(background(), client, server.url("/client-config"));
    // After a failed Fetch, cfg stays as staging() made it and applied stays empty, so the
    // comparisons at the end of the loop serve both outcomes.
    if (settings) applied = Apply(cfg, *settings);

    if (*c.error) {
      ASSERT_FALSE(settings.has_value()) << c.name;
      EXPECT_THAT(settings.error(), ErrorHas(c.error)) << c.name;
      // With position 0, rfind can only match at the very start, so this is a starts-with test.
      EXPECT_EQ(settings.error().text().rfind(c.error, 0), 0u) << c.name << ": " << settings.error().text();
    } else {
      ASSERT_TRUE(settings.has_value()) << c.name << ": " << settings.error().text();
    }
    config::Config want = staging();
    if (c.change) c.change(want);
    EXPECT_EQ(cfg, want) << c.name;
    EXPECT_THAT(applied, ElementsAreArray(c.applied)) << c.name;
  }
  auto last = server.lastRequest("/client-config");
  ASSERT_TRUE(last);
  EXPECT_EQ(last->header("Cache-Control"), "no-cache");
  EXPECT_EQ(last->method, "GET");
}

TEST(RemoteConfig, AnEmptyAddressFailsWithoutARequest) {
  http::Client client(http::newCurlTransport({}));
  auto settings = Fetch(background(), client, "");
  ASSERT_FALSE(settings.has_value());
  EXPECT_THAT(settings.error(), ErrorText("no client-config endpoint configured"));
}

TEST(RemoteConfig, HostAndWebAddressRules) {
  EXPECT_TRUE(validHost("a"));
  EXPECT_TRUE(validHost(std::string(255, 'h')));
  EXPECT_FALSE(validHost(std::string(256, 'h')));
  EXPECT_FALSE(validHost(""));
  for (const char* bad : {"a b", "a\tb", "a\\b", "a?b", "a#b"}) EXPECT_FALSE(validHost(bad)) << bad;
  EXPECT_TRUE(validWebURL("HTTPS://web.example"));
  // In turn: empty, no host, an empty host before the path, another scheme, no scheme, and a space
  // in the host.
  for (const char* bad : {"", "https://", "http:///path", "mailto:a@b.example", "//web.example", "https://a b/"})
    EXPECT_FALSE(validWebURL(bad)) << bad;
}

}  // namespace
}  // namespace quelta::remotecfg
