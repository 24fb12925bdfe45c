// lumo-cli server and lumo-cli multi-client: the settings dialog's two launcher choices
// without a window, under the dialog's rules.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json.hpp"
#include "e2e.hpp"

namespace quelta::e2e {
namespace {

using ::testing::HasSubstr;

const std::string NoServer = "http://127.0.0.1:9/launcher/manifest.json";

TEST(ServerCommand, OnTheLiveServerWithoutDeveloperModeOffersNoChoice) {
  Player player(NoServer);
  auto shown = player.cli({"server"});
  EXPECT_EQ(shown.exitCode, 0) << shown.err;
  EXPECT_THAT(shown.out, ::testing::StartsWith("server: production\n* production  Live server\n"));
  EXPECT_THAT(shown.out, HasSubstr("Only the live server is offered"));

  auto refused = player.cli({"server", "staging"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_THAT(refused.err, HasSubstr("only the live server is offered"));
  EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1) << refused.err;
  EXPECT_EQ(player.cli({"server"}).out.substr(0, 19), "server: production\n");

  auto unknown = player.cli({"server", "moon"});
  EXPECT_EQ(unknown.exitCode, 2);
  EXPECT_THAT(unknown.err, HasSubstr("unknown server moon"));
  EXPECT_EQ(player.cli({"server", "--help"}).exitCode, 0);
}

TEST(ServerCommand, InDeveloperModeListsThreeChoicesAndStoresOne) {
  Player player(NoServer);
  player.setEnv("QUELTA_DEV", "1");
  auto listed = player.cli({"server", "--json"});
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  auto doc = json::parse(listed.out);
  ASSERT_TRUE(doc.has_value()) << listed.out;
  const json::Value& choices = (*doc)["choices"];
  ASSERT_EQ(choices.size(), 3u);
  EXPECT_EQ(choices[0]["name"].get<std::string>(), "production");
  EXPECT_TRUE(choices[0]["selected"].get<bool>());
  EXPECT_EQ(choices[1]["label"].get<std::string>(), "Test server");
  EXPECT_THAT(choices[1]["description"].get<std::string>(), ::testing::StartsWith("Test server: try new patches"));
  EXPECT_EQ(choices[2]["label"].get<std::string>(), "Dev (lumo-dev.invalid, VPN)");

  auto stored = player.cli({"server", "dev"});
  EXPECT_EQ(stored.exitCode, 0) << stored.err;
  EXPECT_EQ(stored.out, "server: dev (from the next start of the launcher)\n");
  EXPECT_THAT(player.cli({"server"}).out, HasSubstr("* dev "));
}

TEST(ServerCommand, DevIsRefusedOutsideDeveloperMode) {
  Player player(NoServer);
  // Away from the live server the choice shows, but dev still needs developer mode.
  player.setEnv("QUELTA_DEV", "1");
  ASSERT_EQ(player.cli({"server", "staging"}).exitCode, 0);
  player.setEnv("QUELTA_DEV", "0");
  auto refused = player.cli({"server", "dev"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_THAT(refused.err, HasSubstr("only in developer mode"));
  EXPECT_EQ(player.cli({"server", "production"}).exitCode, 0);
}

TEST(MultiClientCommand, ShowsAndStoresTheChoice) {
  Player player(NoServer);
  EXPECT_EQ(player.cli({"multi-client"}).out, "multi-client: on\n");
  auto off = player.cli({"multi-client", "off"});
  EXPECT_EQ(off.exitCode, 0) << off.err;
  EXPECT_EQ(off.out, "multi-client: off\n");
  EXPECT_THAT(player.cli({"options"}).out, HasSubstr("multi-client: off"));
  auto json = player.cli({"multi-client", "--json"});
  auto doc = json::parse(json.out);
  ASSERT_TRUE(doc.has_value()) << json.out;
  EXPECT_FALSE((*doc)["multiClient"].get<bool>());
  EXPECT_EQ(player.cli({"multi-client", "maybe"}).exitCode, 2);
  EXPECT_EQ(player.cli({"multi-client", "on"}).out, "multi-client: on\n");
}

}  // namespace
}  // namespace quelta::e2e
