// lumo-cli and the game service's small documents: the remote configuration that every
// service command starts with, the news and the server status.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json.hpp"
#include "core/text.hpp"
#include "e2e.hpp"

namespace quelta::e2e {
namespace {

using namespace std::chrono_literals;
using devserver::Fault;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using testing::splitLines;

const std::string RemoteConfig =
    R"({"gameServer": "remote.example", "gamePort": 29010, "storeUrl": "https://shop.example",
        "webBase": "https://web.example/", "testServer": true})";

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { start({}); }

  void start(devserver::Options options) {
    options.tlsPort = -1;
    if (options.clientConfig.empty()) options.clientConfig = RemoteConfig;
    server.reset();
    auto started = devserver::Server::start(std::move(options));
    ASSERT_TRUE(started.has_value()) << started.error().text();
    server = std::move(*started);
    player = std::make_unique<Player>(server->url() + std::string(devserver::ManifestPath));
    player->setEnv("QUELTA_GAME_SERVER", "env.example");
    player->setEnv("QUELTA_GAME_PORT", "7000");
  }

  json::Value configJson() {
    auto ran = player->cli({"config", "--json"});
    EXPECT_EQ(ran.exitCode, 0) << ran.err;
    auto v = json::parse(ran.out);
    EXPECT_TRUE(v.has_value()) << ran.out;
    return v.value_or(json::Value());
  }

  std::unique_ptr<devserver::Server> server;
  std::unique_ptr<Player> player;
};

TEST_F(ServiceTest, ConfigShowsTheServicesValuesOverTheEnvironmentsOrWhyNot) {
  json::Value v = configJson();
  std::vector<std::string> keys;
  for (const auto& [key, _] : v.items()) keys.push_back(key);
  EXPECT_THAT(keys, ElementsAre("environment", "gameDir", "manifestUrl", "newsUrl", "authUrl", "selfUpdateBase",
                                "gameServer", "gamePort", "clientConfigUrl", "storeUrl", "statusUrl", "beatUrl",
                                "eventUrl", "clientExe", "plainLaunch", "webBase", "testServerOpen",
                                "remoteConfig", "result"));
  EXPECT_EQ(v["environment"], "production");
  EXPECT_EQ(v["gameDir"], player->gameDir());
  EXPECT_EQ(v["gameServer"], "remote.example");
  EXPECT_EQ(v["gamePort"], 29010);
  EXPECT_EQ(v["storeUrl"], "https://shop.example");
  EXPECT_EQ(v["webBase"], "https://web.example/");
  EXPECT_EQ(v["testServerOpen"], true);
  EXPECT_EQ(v["remoteConfig"].dump(),
            R"({"applied":["gameServer","gamePort","storeUrl","webBase","testServer"],"refused":[],"error":""})");

  struct Case {
    const char* name;
    Fault fault;
    std::string error;
  };
  const std::string path(devserver::ClientConfigPath);
  const Case cases[] = {
      // A document cut or grown on the way is not the one the release lists.
      {"bad", {.kind = Fault::Kind::BadJson, .path = path}, "signature check failed: client-config.json (sha256 "},
      {"oversized", {.kind = Fault::Kind::Oversize, .path = path, .bytes = 100000},
       "signature check failed: client-config.json (sha256 "},
      {"missing", {.kind = Fault::Kind::Missing, .path = path}, "client config: http 404"},
  };
  for (const auto& c : cases) {
    server->clearFaults();
    server->addFault(c.fault);
    v = configJson();
    EXPECT_EQ(v["gameServer"], "env.example") << c.name;
    EXPECT_EQ(v["gamePort"], 7000) << c.name;
    EXPECT_EQ(v["testServerOpen"], false) << c.name;
    EXPECT_EQ(v["remoteConfig"]["applied"].dump(), "[]") << c.name;
    EXPECT_THAT(v["remoteConfig"]["error"].get<std::string>(), ::testing::StartsWith(c.error)) << c.name;
  }

  auto text = player->cli({"config"});
  ASSERT_EQ(text.exitCode, 0) << text.err;
  auto lines = splitLines(text.out);
  EXPECT_THAT(lines, ::testing::Contains("gameServer: env.example"));
  EXPECT_EQ(lines.back(), "remote configuration: not applied (client config: http 404)");
  server->clearFaults();
  text = player->cli({"config"});
  EXPECT_EQ(splitLines(text.out).back(),
            "remote configuration: applied gameServer, gamePort, storeUrl, webBase, testServer");
}

TEST_F(ServiceTest, ConfigRefusesServiceValuesThatAreNoHostOrWebAddressAndKeepsThePreviousOnes) {
  struct Case {
    std::string key;
    std::string value;
    bool taken;
  };
  const Case cases[] = {
      {"gameServer", "-osk_token", false},
      {"gameServer", "-i", false},
      {"gameServer", "play.example -i", false},
      {"gameServer", "play.example\n-i", false},
      {"gameServer", "http://play.example", false},
      {"gameServer", "play.example:29010", true},
      {"gameServer", "10.1.2.3", true},
      {"gameServer", "[2001:db8::1]:29010", true},
      {"storeUrl", "-i", false},
      {"storeUrl", "javascript:alert(1)", false},
      {"storeUrl", "data:text/html,<b>", false},
      {"storeUrl", "http://shop.example/", false},
      {"storeUrl", "https://shop.example/buy?item=1", true},
      {"storeUrl", "shop.example", true},
      {"webBase", "file:///etc/passwd", false},
      {"webBase", "http://web.example/", false},
      {"webBase", "http://127.0.0.1:8080/", false},  // http to this machine: developer mode only
      {"webBase", "https://web.example/", true},
  };
  auto answer = [&](const json::Value& document) {
    // The service's own answer, listed in its signed release.
    server->setAnswer(std::string(devserver::ClientConfigPath), 200, json::dump(document));
  };
  answer(json::Value::object());
  const json::Value previous = configJson();
  ASSERT_EQ(previous["gameServer"], "env.example");
  for (const auto& c : cases) {
    answer({{c.key, c.value}});
    std::string name = c.key + " " + c.value;
    json::Value v = configJson();
    EXPECT_EQ(v[c.key], c.taken ? json::Value(c.value) : previous[c.key]) << name;
    EXPECT_EQ(v["remoteConfig"]["applied"].size(), c.taken ? 1u : 0u) << name;
    ASSERT_EQ(v["remoteConfig"]["refused"].size(), c.taken ? 0u : 1u) << name;
    if (c.taken) continue;
    std::string refused = v["remoteConfig"]["refused"][0];
    EXPECT_TRUE(refused.starts_with(c.key + " " + quote(c.value) + ": ")) << refused;

    auto text = player->cli({"config"});
    ASSERT_EQ(text.exitCode, 0) << text.err;
    EXPECT_EQ(splitLines(text.out).back(), "remote configuration: refused " + refused) << name;
  }

  // In developer mode a web address may also be plain http to this machine.
  player->setEnv("QUELTA_DEV", "1");
  answer({{"webBase", "http://127.0.0.1:8080/"}, {"storeUrl", "http://web.example/"}});
  json::Value v = configJson();
  EXPECT_EQ(v["webBase"], "http://127.0.0.1:8080/");
  EXPECT_EQ(v["storeUrl"], previous["storeUrl"]);
}

TEST_F(ServiceTest, ConfigHidesPasswordsInAddresses) {
  player->setEnv("QUELTA_AUTH_URL", "https://player:hunter2@auth.example/login");
  EXPECT_EQ(configJson()["authUrl"], "https://player:xxxxx@auth.example/login");
  auto text = player->cli({"config"});
  EXPECT_THAT(text.out, HasSubstr("authUrl: https://player:xxxxx@auth.example/login\n"));
  EXPECT_THAT(text.out, Not(HasSubstr("hunter2")));
}

TEST_F(ServiceTest, AStalledClientConfigurationDelaysACommandByFiveSecondsAtMost) {
  server->addFault({.kind = Fault::Kind::Stall, .path = std::string(devserver::ClientConfigPath), .bytes = 10,
                    .pause = 30s});
  auto started = std::chrono::steady_clock::now();
  auto ran = player->cli({"status"});
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_EQ(ran.exitCode, 0) << ran.err;
  EXPECT_THAT(splitLines(ran.out), ElementsAre("Server online", "Players online: 1234"));
  EXPECT_LT(took, 8s);
  EXPECT_EQ(server->requests(devserver::ClientConfigPath), 1);
}

TEST_F(ServiceTest, NewsResolvesLinksAgainstTheRemoteWebBaseAndEscapesControlCharacters) {
  player->setEnv("QUELTA_WEB_URL", "https://env.example/");
  auto ran = player->cli({"news", "--json"});
  ASSERT_EQ(ran.exitCode, 0) << ran.err;
  auto feed = json::parse(ran.out);
  ASSERT_TRUE(feed.has_value()) << ran.out;
  EXPECT_EQ((*feed)["headlines"][0]["url"], "https://web.example/news/2");
  EXPECT_EQ((*feed)["headlines"][4]["url"], "");  // "#"

  server->setAnswer(std::string(devserver::NewsPath), 200,
                    R"({"headlines": [{"title": "Clear \u001b[2J screen"}, {"title": "Two\r\nlines\u009b"}]})");
  ran = player->cli({"news"});
  ASSERT_EQ(ran.exitCode, 0) << ran.err;
  EXPECT_EQ(ran.out, "\u2022  Clear \\x1b[2J screen\n\u2022  Two\\x0d\\x0alines\\u009b\n");
  ran = player->cli({"news", "--json"});
  ASSERT_EQ(ran.exitCode, 0) << ran.err;
  EXPECT_EQ(ran.out.find('\x1b'), std::string::npos) << ran.out;
  EXPECT_THAT(ran.out, HasSubstr(R"(Clear \u001b[2J screen)"));
}

TEST_F(ServiceTest, NewsAndStatusSayWhatTheServiceAnsweredAndExitByIt) {
  struct Case {
    std::vector<std::string> args;
    std::string path;
    int status;
    std::string body;
    int exitCode;
    std::string out;
    std::string err;
  };
  const std::string news(devserver::NewsPath), status(devserver::StatusPath);
  const Case cases[] = {
      {{"news"}, news, 200, R"({"headlines": []})", 0, "No news right now.\n", ""},
      {{"news"}, news, 500, "{}", 1, "", "news: HTTP 500 Internal Server Error\n"},
      {{"news", "--json"}, news, 200, "{\"headlines\": [", 1,
       R"({"result":"error","error":{"message":"json: parse error at line 1, column 16: syntax error while parsing )"
       R"(value - unexpected end of input; expected '[', '{', or a literal","kind":"other"}})" "\n", ""},
      {{"status"}, status, 200, R"({"up": false})", 0, "Server offline\n", ""},
      {{"status"}, status, 200, R"({"online": 12})", 0, "Server state unknown\nPlayers online: 12\n", ""},
      {{"status", "--json"}, status, 200, "{}", 0, R"({"up":null,"online":null,"result":"ok"})" "\n", ""},
      {{"status", "--json"}, status, 200, R"({"up": true, "online": 3})", 0,
       R"({"up":true,"online":3,"result":"ok"})" "\n", ""},
      {{"status"}, status, 503, "", 1, "", "status: HTTP 503 Service Unavailable\n"},
      {{"status", "--bogus"}, status, 200, "{}", 2, "", ""},
  };
  for (const auto& c : cases) {
    server->setAnswer(c.path, c.status, c.body);
    auto ran = player->cli(c.args);
    std::string name = fmt::format("{} ({} {})", fmt::join(c.args, " "), c.status, c.body);
    EXPECT_EQ(ran.exitCode, c.exitCode) << name << ": " << ran.err;
    EXPECT_EQ(ran.out, c.out) << name;
    if (!c.err.empty()) {
      EXPECT_EQ(ran.err, c.err) << name;
    }
    if (c.exitCode == 1) {
      EXPECT_THAT(splitLines(ran.err), ::testing::SizeIs(1)) << name;
    }
  }
}

TEST_F(ServiceTest, ANewsDocumentOfAMebibyteThatIsNotJsonGivesAShortErrorLine) {
  const std::string mebibyte(1 << 20, 'a');
  for (const std::string& body : {"\"" + mebibyte, R"({"headlines": [{"title": ")" + mebibyte, std::string(1 << 20, '7')}) {
    server->clearFaults();
    server->addFault({.kind = Fault::Kind::Answer, .path = std::string(devserver::NewsPath), .status = 200, .body = body});
    auto ran = player->cli({"news"});
    EXPECT_EQ(ran.exitCode, 1);
    ASSERT_THAT(splitLines(ran.err), ::testing::SizeIs(1)) << ran.err.substr(0, 500);
    EXPECT_LT(ran.err.size(), 400u) << ran.err.substr(0, 500);
    EXPECT_THAT(ran.err, ::testing::StartsWith("json: ")) << ran.err.substr(0, 500);
    EXPECT_THAT(ran.err, HasSubstr("...'")) << ran.err.substr(0, 500);  // the excerpt of the input
  }
}

TEST_F(ServiceTest, CommandsWithoutRequestsFetchNoConfiguration) {
  ASSERT_EQ(player->cli({"packs", "disable", "reshade"}).exitCode, 0);
  writeFile(player->gameDir() + "/reslauncher/settings.ini", "[SETTINGS]\nCVERSION=0\n");
  ASSERT_EQ(player->cli({"uninstall", "--dry-run"}).exitCode, 0);
  auto uninstalled = player->cli({"uninstall", "--yes"});
  ASSERT_EQ(uninstalled.exitCode, 0) << uninstalled.err;
  EXPECT_EQ(server->requests(devserver::ClientConfigPath), 0);
  EXPECT_EQ(player->cli({"news"}).exitCode, 0);
  EXPECT_EQ(server->requests(devserver::ClientConfigPath), 1);
  // Enabling a pack asks the manifest whether it offers the pack, so it starts as the others do.
  player->cli({"packs", "enable", "reshade"});
  EXPECT_EQ(server->requests(devserver::ClientConfigPath), 2);
}

}  // namespace
}  // namespace quelta::e2e
