#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "core/text.hpp"
#include "remotecfg/remotecfg.hpp"
#include "support/matchers.hpp"
#include "support/test_server.hpp"

namespace quelta::remotecfg {
namespace {

using quelta::testing::ErrorHas;
using quelta::testing::ErrorText;
using quelta::testing::TestServer;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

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

struct Case {
  const char* name;
  int status;
  std::string body;
  std::vector<std::string> applied;
  std::function<void(config::Config&)> change;  // what the document must change
  const char* error = "";                       // the whole text, or a part after "client config: "
  std::vector<std::string> refused = {};        // the lines of the values refused
};

// The filler alone is MaxDocumentSize bytes, so the closing quote and brace fall past the limit
// whatever that constant is.
std::string cutAtTheLimit() {
  // The keys come first; the document only ends after the limit, so nothing may apply.
  return R"({"gameServer": "cut.example", "filler": ")" + std::string(MaxDocumentSize, 'x') + "\"}";
}

const Case cases[] = {
    {"empty object", 200, "{}", {}, {}},
    {"port zero", 200, R"({"gamePort": 0})", {}, {}},
    {"port above range", 200, R"({"gamePort": 65536})", {}, {}, "", {"gamePort 65536: not a port from 1 to 65535"}},
    {"port beyond 32 bits", 200, R"({"gamePort": 4294967296})", {}, {}, "",
     {"gamePort 4294967296: not a port from 1 to 65535"}},
    {"port taken", 200, R"({"gamePort": 9010})", {"gamePort"}, [](auto& c) { c.GamePort = 9010; }},
    {"server trimmed", 200, R"({"gameServer": "  play.example \t"})", {"gameServer"},
     [](auto& c) { c.GameServer = "play.example"; }},
    {"server with slash", 200, R"({"gameServer": "play.example/x"})", {}, {}, "",
     {R"(gameServer "play.example/x": not a host name or address)"}},
    {"server with at", 200, R"({"gameServer": "user@play.example"})", {}, {}, "",
     {R"(gameServer "user@play.example": not a host name or address)"}},
    {"server with scheme", 200, R"({"gameServer": "tcp://play.example"})", {}, {}, "",
     {R"(gameServer "tcp://play.example": not a host name or address)"}},
    {"server like an option of the client", 200, R"({"gameServer": "-osk_token"})", {}, {}, "",
     {R"(gameServer "-osk_token": not a host name or address)"}},
    {"server with port", 200, R"({"gameServer": "host:9000"})", {"gameServer"},
     [](auto& c) { c.GameServer = "host:9000"; }},
    {"store bare host", 200, R"({"storeUrl": " shop.example "})", {"storeUrl"},
     [](auto& c) { c.StoreURL = "shop.example"; }},
    {"store ftp", 200, R"({"storeUrl": "ftp://shop.example/"})", {}, {}, "",
     {R"(storeUrl "ftp://shop.example/": neither a host nor an https address)"}},
    {"store like an option of the client", 200, R"({"storeUrl": "-i"})", {}, {}, "",
     {R"(storeUrl "-i": neither a host nor an https address)"}},
    {"store script", 200, R"x({"storeUrl": "javascript:alert(1)"})x", {}, {}, "",
     {R"x(storeUrl "javascript:alert(1)": neither a host nor an https address)x"}},
    {"web bare host", 200, R"({"webBase": "web.example"})", {}, {}, "",
     {R"(webBase "web.example": not an https address)"}},
    {"web http", 200, R"({"webBase": " http://web.example "})", {}, {}, "",
     {R"(webBase "http://web.example": not an https address)"}},
    {"a password in a refused address is not repeated", 200, R"({"storeUrl": "ftp://user:hunter2@shop.example/"})", {},
     {}, "", {R"(storeUrl "ftp://user:xxxxx@shop.example/": neither a host nor an https address)"}},
    {"a long value is quoted in part", 200, R"({"webBase": "ftp://)" + std::string(1000, 'w') + R"("})", {}, {},
     "", {R"(webBase "ftp://)" + std::string(ExcerptLimit - 6, 'w') + R"(...": not an https address)"}},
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
    auto settings = Fetch(background(), client, server.url("/client-config"));
    Outcome outcome;
    if (settings) outcome = Apply(cfg, *settings);

    if (*c.error) {
      ASSERT_FALSE(settings.has_value()) << c.name;
      EXPECT_THAT(settings.error(), ErrorHas(c.error)) << c.name;
      EXPECT_EQ(settings.error().text().rfind(c.error, 0), 0u) << c.name << ": " << settings.error().text();
    } else {
      ASSERT_TRUE(settings.has_value()) << c.name << ": " << settings.error().text();
    }
    config::Config want = staging();
    if (c.change) c.change(want);
    EXPECT_EQ(cfg, want) << c.name;
    EXPECT_THAT(outcome.applied, ElementsAreArray(c.applied)) << c.name;
    EXPECT_THAT(outcome.refused, ElementsAreArray(c.refused)) << c.name;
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
  for (const std::string& good : std::vector<std::string>{"a", "play.example", "Play-1.Example", "play.example:29010", "10.0.0.7",
                                 "10.0.0.7:1", "[::1]", "[2001:db8::7]:65535", "xn--bcher-kva.example",
                                 std::string(63, 'h') + ".example"})
    EXPECT_TRUE(validHost(good)) << good;
  for (const std::string& bad : std::vector<std::string>{
           "", "-osk_token", "-i", "a.-b", "a-.b", "a..b", ".a", "a b", "a\tb", "a\\b", "a?b", "a#b", "a/b", "a@b",
        "javascript:alert(1)", "tcp://a", "a:", "a:0", "a:65536", "a:+80", "a:1:2", "::1", "[::1", "[::1]x",
        "[not-v6]", "1.2.3", "1.2.3.256", "caf\xc3\xa9.example", std::string(64, 'h') + ".example",
        std::string(256, 'h'), std::string("10.0.0.7\0-i", 11), std::string("[::1\0]", 6)})
    EXPECT_FALSE(validHost(bad)) << bad;

  struct Case {
    const char* url;
    bool player, developer;  // valid for a player, and in developer mode
  };
  const Case cases[] = {
      {"https://web.example", true, true},
      {"HTTPS://web.example:8443/site/?a=1", true, true},
      {"https://[::1]/", true, true},
      {"http://web.example", false, false},
      {"http://127.0.0.1:8080/shop", false, true},
      {"http://127.1.2.3/", false, true},
      {"http://localhost/", false, true},
      {"http://[::1]:9/", false, true},
      {"http://10.0.0.1/", false, false},
      {"javascript:alert(1)", false, false},
      {"mailto:a@b.example", false, false},
      {"ftp://web.example/", false, false},
      {"file:///etc/passwd", false, false},
      {"https://", false, false},
      {"//web.example", false, false},
      {"https://a b/", false, false},
      {"https://-i/", false, false},
      {"https://web.example:0/", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(validWebURL(c.url), c.player) << c.url;
    EXPECT_EQ(validWebURL(c.url, true), c.developer) << c.url << " (developer mode)";
  }
}

TEST(RemoteConfig, DeveloperModeTakesPlainHttpToThisMachineOnly) {
  config::Config cfg = staging();
  Settings local{.StoreURL = "http://127.0.0.1:8080/shop", .WebBase = "http://localhost:8080/"};
  EXPECT_THAT(Apply(cfg, local, true).applied, ElementsAre("storeUrl", "webBase"));
  EXPECT_EQ(cfg.StoreURL, "http://127.0.0.1:8080/shop");
  EXPECT_EQ(cfg.WebBase, "http://localhost:8080/");

  cfg = staging();
  Settings remote{.StoreURL = "http://shop.example/", .WebBase = "http://web.example/"};
  Outcome outcome = Apply(cfg, remote, true);
  EXPECT_THAT(outcome.applied, IsEmpty());
  EXPECT_EQ(outcome.refused.size(), 2u);
  EXPECT_EQ(cfg, staging());
}

}  // namespace
}  // namespace quelta::remotecfg
