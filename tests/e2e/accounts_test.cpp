// lumo-cli accounts, and login and play with saved passwords, against the devserver over HTTPS
// and a private session bus: with a real GNOME Keyring daemon, with no Secret Service, and
// with a stand-in that never answers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "core/json.hpp"
#include "e2e.hpp"
#include "support/secret_service.hpp"

namespace quelta::e2e {
namespace {

using namespace std::chrono_literals;
using testing::occurrences;
using testing::Outcome;
using testing::programPath;
using testing::SecretServiceBus;
using testing::Subprocess;
using ::testing::HasSubstr;
using ::testing::Not;

// Passwords nothing else in a player's files could contain.
const std::vector<devserver::Account> accounts = {
    {.Username = "Alice", .Password = "pw-Alice-5q8x", .AuthID = 21},
    {.Username = "Bob", .Password = "pw-Bob-9k2m", .AuthID = 22},
    {.Username = "Carol", .Password = "pw-Carol-3j7v", .AuthID = 23},
};

class SavedAccounts : public ::testing::Test {
 protected:
  explicit SavedAccounts(SecretServiceBus::Provider provider = SecretServiceBus::Provider::GnomeKeyring)
      : bus(provider) {}

  void SetUp() override {
    ASSERT_FALSE(bus.address.empty()) << bus.error;
    ASSERT_FALSE(demoGame().v1.empty());
    auto started = devserver::Server::start({.root = work.file("tree"), .accounts = accounts});
    ASSERT_TRUE(started.has_value()) << started.error().text();
    server = std::move(*started);
    ASSERT_FALSE(publishDemo(work.file("tree"), server->url() + std::string(devserver::TreePrefix), 1));
    player = std::make_unique<Player>(server->url() + std::string(devserver::TreePrefix) + "/manifest.json");
    player->setEnv("QUELTA_AUTH_URL", server->tlsUrl() + std::string(devserver::SignInPath));
    player->setEnv("QUELTA_CA_BUNDLE", work.write("ca.pem", server->certificatePem()));
    player->setEnv("DBUS_SESSION_BUS_ADDRESS", bus.address);
    player->setEnv("LUMO_DEMO_CLIENT_SECONDS", "0");
    player->setEnv("QUELTA_DEBUG", "1");
  }
  void TearDown() override {
    if (server) server->stop();
  }

  Outcome cli(std::vector<std::string> args, std::optional<std::string> input = std::nullopt) const {
    args.insert(args.begin(), programPath("lumo-cli"));
    return Subprocess::run(args, player->environment(), 60s, input);
  }
  std::string lookup(const std::string& account) const {
    return Subprocess::run({"/usr/bin/secret-tool", "lookup", "application", "lumo-quelta-launcher", "environment",
                            "production", "account", account},
                           bus.environment(), 20s)
        .out;
  }
  // Every file of the player's own (configuration, cache, state, data, game folder and its
  // debug log) that contains text.
  std::vector<std::string> filesHolding(const std::string& text) const {
    std::vector<std::string> found;
    auto env = player->environment();
    for (const auto& dir : {env["HOME"], env["XDG_CONFIG_HOME"], env["XDG_CACHE_HOME"], player->gameDir()})
      for (const auto& [path, content] : filesBelow(dir))
        if (content.find(text) != std::string::npos) found.push_back(dir + "/" + path);
    return found;
  }
  std::string launcherJson() const {
    std::ifstream in(player->configDir() + "/LumoQuelta/launcher.json");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  SecretServiceBus bus;
  testing::TempDir work;
  std::unique_ptr<devserver::Server> server;
  std::unique_ptr<Player> player;
};

TEST_F(SavedAccounts, ARememberedPasswordSignsInWithoutAPromptAndIsInNoFileOfOurs) {
  auto added = cli({"accounts", "add", "Alice", "--remember", "--password-stdin"}, "pw-Alice-5q8x\n");
  ASSERT_EQ(added.exitCode, 0) << added.err;
  EXPECT_EQ(added.out, "Saved account Alice (password in the keyring).\n");
  EXPECT_EQ(lookup("Alice"), "pw-Alice-5q8x") << "secret-tool finds it by our attributes";

  // No terminal and no standard input: a prompt would fail with a usage error.
  // The saved account answers to its name in any letter case, and signs in as saved.
  auto login = cli({"login", "--account", "alice"});
  EXPECT_EQ(login.exitCode, 0) << login.err;
  EXPECT_THAT(login.out, HasSubstr("Signed in as Alice (account id 21)."));
  auto played = cli({"play", "--account", "Alice"});
  EXPECT_EQ(played.exitCode, 0) << played.err;
  EXPECT_THAT(played.out, HasSubstr("Alice is in game."));

  auto listed = cli({"accounts", "list", "--json"});
  auto result = resultOf(listed.out);
  ASSERT_TRUE(result.is_object()) << listed.out;
  ASSERT_EQ(result["accounts"].size(), 1u);
  EXPECT_EQ(result["accounts"][0]["name"], "Alice");
  EXPECT_EQ(result["accounts"][0]["rememberPassword"], true);
  EXPECT_GT(result["accounts"][0].value("lastUsed", 0), 0) << "the sign-in is its last use";

  EXPECT_THAT(filesHolding("pw-Alice-5q8x"), ::testing::IsEmpty());
  EXPECT_THAT(launcherJson(), Not(HasSubstr("pw-")));
  EXPECT_TRUE(std::filesystem::exists(player->gameDir() + "/game-debug.log")) << "the debug log was written";
}

TEST_F(SavedAccounts, ThreeAccountsHaveThreeItemsTwoPlaySideBySideAndRemovingOneRemovesItsItem) {
  for (const auto& a : accounts) {
    auto added = cli({"accounts", "add", a.Username, "--remember", "--password-stdin"}, a.Password + "\n");
    ASSERT_EQ(added.exitCode, 0) << added.err;
  }
  for (const auto& a : accounts) EXPECT_EQ(lookup(a.Username), a.Password);

  player->setEnv("LUMO_DEMO_CLIENT_SECONDS", "1");
  auto played = cli({"play", "--json", "--account", "Alice", "--account", "Bob"});
  EXPECT_EQ(played.exitCode, 0) << played.err;
  EXPECT_EQ(occurrences(played.out, "\"event\":\"started\""), 2) << played.out;
  EXPECT_EQ(occurrences(played.out, "\"event\":\"exited\""), 2) << played.out;

  auto removed = cli({"accounts", "remove", "bob"});
  EXPECT_EQ(removed.exitCode, 0) << removed.err;
  EXPECT_EQ(lookup("Bob"), "");
  EXPECT_EQ(lookup("Alice"), "pw-Alice-5q8x");
  EXPECT_EQ(lookup("Carol"), "pw-Carol-3j7v");
  auto listed = cli({"accounts", "list"});
  EXPECT_THAT(listed.out, Not(HasSubstr("Bob")));
  auto again = cli({"accounts", "remove", "Bob"});
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_EQ(again.err, "no saved account \"Bob\"\n");
}

TEST_F(SavedAccounts, APasswordTheServiceRefusesIsRemovedFromTheKeyring) {
  ASSERT_EQ(cli({"accounts", "add", "Alice", "--remember", "--password-stdin"}, "an-old-password\n").exitCode, 0);
  auto login = cli({"login", "--account", "Alice"});
  EXPECT_EQ(login.exitCode, 1);
  EXPECT_THAT(login.err, HasSubstr("Unknown user or wrong password."));
  EXPECT_EQ(lookup("Alice"), "") << "a refused password is not replayed";
  auto next = cli({"login", "--account", "Alice"});
  EXPECT_EQ(next.exitCode, 2) << "asked for again, and there is no terminal here: " << next.err;

  // Typed afresh it signs in, and since the account remembers no password, none is saved.
  auto typed = cli({"login", "--account", "Alice", "--password-stdin"}, "pw-Alice-5q8x\n");
  EXPECT_EQ(typed.exitCode, 0) << typed.err;
  EXPECT_EQ(lookup("Alice"), "");
}

TEST_F(SavedAccounts, APasswordRemovedFromTheKeyringElsewhereIsAskedForAgain) {
  ASSERT_EQ(cli({"accounts", "add", "Bob", "--remember", "--password-stdin"}, "pw-Bob-9k2m\n").exitCode, 0);
  auto cleared = Subprocess::run({"/usr/bin/secret-tool", "clear", "application", "lumo-quelta-launcher",
                                  "environment", "production", "account", "Bob"},
                                 bus.environment(), 20s);
  ASSERT_EQ(cleared.exitCode, 0) << cleared.err;
  auto login = cli({"login", "--account", "Bob"});
  EXPECT_EQ(login.exitCode, 1);
  EXPECT_THAT(login.err, HasSubstr("No password is saved for Bob: type it to sign in."));
  EXPECT_THAT(cli({"accounts", "list"}).out, HasSubstr("no password"));
  EXPECT_EQ(cli({"login", "--account", "Bob"}).exitCode, 2) << "asked for, and there is no terminal here";
}

TEST_F(SavedAccounts, OtherProgramsAccountsAndRememberedObjectsSurviveEveryChange) {
  const std::string foreign =
      "  \"remembered\": {\n"
      "    \"Old Name\": true,\n"
      "    \"z\": false\n"
      "  },\n"
      "  \"migrated\": true,\n"
      "  \"accounts\": {\n"
      "    \"adam\": [],\n"
      "    \"nobody\": null,\n"
      "    \"zoe\": [\n"
      "      \"main\",\n"
      "      \"alt \xc3\xa9\"\n"
      "    ]\n"
      "  },\n";
  writeFile(player->configDir() + "/LumoQuelta/launcher.json",
            "{\n  \"environment\": \"production\",\n" + foreign + "  \"singleClient\": false\n}\n");
  const std::vector<std::vector<std::string>> changes = {
      {"accounts", "add", "Alice", "--remember", "--password-stdin"},
      {"login", "--account", "Alice"},
      {"accounts", "add", "Bob"},
      {"accounts", "remove", "Alice"},
  };
  for (const auto& change : changes) {
    auto ran = cli(change, "pw-Alice-5q8x\n");
    EXPECT_EQ(ran.exitCode, 0) << change[0] << " " << change[1] << ": " << ran.err;
    EXPECT_THAT(launcherJson(), HasSubstr("\"environment\": \"production\",\n" + foreign)) << launcherJson();
  }
}

TEST_F(SavedAccounts, BadInputIsRefusedAndSavesNothing) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> input;
    int exitCode;
    std::string err;
  } cases[] = {
      {{"accounts", "add", " "}, std::nullopt, 1, "an account needs a name\n"},
      {{"accounts", "add", "Alice", "--remember"}, std::nullopt, 2,
       "lumo-cli: no terminal to ask for the password on (use --password-stdin)\n"},
      {{"accounts", "add", "Alice", "--remember", "--password-stdin"}, "  \n", 1, "no password given\n"},
      {{"accounts", "remove", "Alice"}, std::nullopt, 1, "no saved account \"Alice\"\n"},
      {{"accounts", "add"}, std::nullopt, 2, ""},
  };
  for (const auto& c : cases) {
    auto ran = cli(c.args, c.input);
    EXPECT_EQ(ran.exitCode, c.exitCode) << c.args.back() << ": " << ran.err;
    if (!c.err.empty()) {
      EXPECT_EQ(ran.err, c.err);
    }
  }
  EXPECT_THAT(launcherJson(), Not(HasSubstr("savedAccounts")));
  EXPECT_EQ(lookup("Alice"), "");
}

class WithoutSecretService : public SavedAccounts {
 protected:
  WithoutSecretService() : SavedAccounts(SecretServiceBus::Provider::None) {}
};

TEST_F(WithoutSecretService, SignInWorksNothingIsWrittenAndTheNoteShowsOnce) {
  auto added = cli({"accounts", "add", "Alice", "--remember", "--password-stdin"}, "pw-Alice-5q8x\n");
  EXPECT_EQ(added.exitCode, 0) << added.err;
  EXPECT_EQ(added.out, "Saved account Alice.\n");
  EXPECT_EQ(occurrences(added.err, "No keyring is available: the password is not saved.\n"), 1) << added.err;
  EXPECT_THAT(added.err, HasSubstr("hint: start a Secret Service provider"));

  auto login = cli({"login", "--account", "Alice", "--password-stdin"}, "pw-Alice-5q8x\n");
  EXPECT_EQ(login.exitCode, 0) << login.err;
  EXPECT_EQ(login.err, "") << "nothing was asked of the keyring";
  EXPECT_THAT(filesHolding("pw-Alice-5q8x"), ::testing::IsEmpty());
  EXPECT_THAT(launcherJson(), Not(HasSubstr("rememberPassword")));
}

class HangingSecretService : public SavedAccounts {
 protected:
  HangingSecretService() : SavedAccounts(SecretServiceBus::Provider::Hanging) {}
};

TEST_F(HangingSecretService, TheSaveGivesUpAfterFiveSeconds) {
  auto started = std::chrono::steady_clock::now();
  auto added = cli({"accounts", "add", "Alice", "--remember", "--password-stdin"}, "pw-Alice-5q8x\n");
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(added.exitCode, 0) << added.err;
  EXPECT_THAT(added.err, HasSubstr("No keyring is available: the password is not saved.\n"));
  EXPECT_THAT(added.err, HasSubstr("no answer within 5 s"));
  EXPECT_GE(took, 5s);
  EXPECT_LT(took, 15s);
  EXPECT_THAT(filesHolding("pw-Alice-5q8x"), ::testing::IsEmpty());
}

}  // namespace
}  // namespace quelta::e2e
