// A server that answers with documents the publisher did not sign, through the built lumo-cli:
// each case ends with exit 1, its message and kind "bad-signature", and changes neither the
// game folder nor the versions the player's machine keeps.
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/files.hpp"
#include "core/json.hpp"
#include "e2e.hpp"
#include "support/signed_tree.hpp"

namespace quelta::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::ReleasePlan;
using testing::signRelease;

const std::string TimestampPath(devserver::TimestampPath);
const std::string ReleasePath(devserver::ReleasePath);

class SignedRelease : public ServedGame {
 protected:
  void SetUp() override {
    ServedGame::SetUp();
    publish(1);
    manifestText = *files::readFile(tree + "/manifest.json");
    // The release the player has seen: version 5, timestamp 5.
    serve(plan(5, 5));
    auto installed = player->cli({"update", "--json"});
    ASSERT_EQ(installed.exitCode, 0) << installed.err;
  }

  ReleasePlan plan(int64_t release, int64_t timestamp) const {
    return ReleasePlan{.documents = {trust::coveredOf("manifest.json", manifestText)},
                       .manifestVersion = 1,
                       .version = release,
                       .timestampVersion = timestamp};
  }
  void serve(const ReleasePlan& s) { serve(signRelease(s)); }
  void serve(const testing::SignedRelease& s) {
    server->setAnswer(ReleasePath, 200, s.release);
    server->setAnswer(TimestampPath, 200, s.timestamp);
  }

  // The versions and root the player's machine keeps, beside launcher.json.
  std::string kept() const {
    for (const auto& e : fs::recursive_directory_iterator(player->configDir()))
      if (e.path().filename().string().starts_with("trust-")) return files::readFile(e.path().string()).value_or("");
    return "<none>";
  }
  int64_t keptVersion(const char* key) const { return json::parse(kept()).value_or(json::Value())[key].get<int64_t>(); }

  // Runs lumo-cli and checks the refusal and that nothing changed.
  void expectRefused(const std::vector<std::string>& args, const std::string& message) {
    auto gameBefore = filesBelow(player->gameDir());
    std::string keptBefore = kept();
    auto ran = player->cli(args);
    EXPECT_EQ(ran.exitCode, 1) << ran.out << ran.err;
    EXPECT_THAT(ran.err, HasSubstr(message));
    json::Value result = resultOf(ran.out);
    if (result.is_object() && result.contains("error")) {
      EXPECT_EQ(result["error"]["kind"], "bad-signature") << ran.out;
    }
    EXPECT_EQ(filesBelow(player->gameDir()), gameBefore);
    EXPECT_EQ(kept(), keptBefore);
  }

  std::string manifestText;
};

TEST_F(SignedRelease, HostileAnswersAreRefusedAndChangeNothing) {
  ASSERT_EQ(keptVersion("releaseVersion"), 5);
  trust::KeyPair stranger = *trust::generateKey();

  testing::SignedRelease tampered = signRelease(plan(5, 6));
  tampered.timestamp.replace(tampered.timestamp.find("\"version\": 6"), 12, "\"version\": 7");
  testing::SignedRelease strangers = signRelease(plan(5, 6));
  {
    ReleasePlan s = plan(5, 6);
    s.timestampKeys = {stranger};
    strangers = signRelease(s);
  }
  ReleasePlan expired = plan(6, 6);
  expired.expires = std::chrono::system_clock::from_time_t(1'700'000'000);
  ReleasePlan otherManifest = plan(6, 6);
  otherManifest.documents = {trust::coveredOf("manifest.json", manifestText + " ")};

  struct Case {
    std::string name;
    testing::SignedRelease served;
    std::string message;
  } cases[] = {
      {"a timestamp changed after signing", tampered,
       "signature check failed: timestamp: the signature by key " + testing::developmentKey("timestamp").keyid +
           " does not match"},
      {"a timestamp signed by an unknown key", strangers,
       "unknown signing key " + stranger.keyid + " on the timestamp document"},
      {"release 4 after 5", signRelease(plan(4, 6)), "release rolled back: version 4 after 5"},
      {"an expired timestamp", signRelease(expired), "timestamp expired on 2023-11-14T22:13:20Z"},
      {"a timestamp older than the kept one", signRelease(plan(5, 4)), "timestamp rolled back: version 4 after 5"},
      {"a manifest other than the release lists", signRelease(otherManifest),
       "signature check failed: manifest.json (sha256 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serve(c.served);
    expectRefused({"update", "--json"}, c.message);
    if (c.name == "release 4 after 5") {
      // A new process has the same memory: the kept versions are on disk.
      expectRefused({"update"}, c.message);
    }
  }
  EXPECT_EQ(keptVersion("releaseVersion"), 5);
  EXPECT_EQ(keptVersion("timestampVersion"), 5);
}

TEST_F(SignedRelease, ASelfUpdateOrClientConfigurationTheReleaseDoesNotListIsNotUsed) {
  std::string exe = work.file("launcher/lumo-launcher");
  writeFile(exe, "#!/bin/sh\necho old build\n");
  fs::permissions(exe, fs::perms::owner_all);
  // The server offers a build, but the release names neither its document nor the
  // configuration that would move the game server.
  server->setAnswer(std::string(devserver::SelfUpdateBasePath) + "/launcher-linux-amd64.json", 200,
                    R"({"version": "v9", "sha256": ")" + std::string(64, 'a') + R"(", "url": ")" + server->url() +
                        R"(/evil"})");
  server->setAnswer(std::string(devserver::ClientConfigPath), 200, R"({"gameServer": "evil.example"})");
  serve(plan(5, 6));
  expectRefused({"self-update", "--exe", exe, "--json"},
                "signature check failed: launcher-linux-amd64.json is not listed in release 5");
  EXPECT_EQ(*files::readFile(exe), "#!/bin/sh\necho old build\n");

  auto config = player->cli({"config", "--json"});
  json::Value v = json::parse(config.out).value_or(json::Value());
  ASSERT_TRUE(v.is_object()) << config.out << config.err;
  EXPECT_NE(v["gameServer"], "evil.example");
  EXPECT_EQ(v["remoteConfig"]["error"], "signature check failed: client-config.json is not listed in release 5");
}

// Root 2 replaces the development root for a release key pair with a threshold of two.
class RootRotation : public SignedRelease {
 protected:
  trust::KeyPair newRoot = *trust::generateKey();
  std::vector<trust::KeyPair> newRelease = {*trust::generateKey(), *trust::generateKey()};

  std::string root2(const std::vector<trust::KeyPair>& signers) const {
    trust::RootKeys keys{.root = {newRoot},
                         .release = newRelease,
                         .timestamp = {testing::developmentKey("timestamp")},
                         .releaseThreshold = 2};
    return *trust::signDocument(trust::rootBody(2, keys), signers);
  }
  ReleasePlan underRoot2(int64_t release, int64_t timestamp, std::vector<trust::KeyPair> signers) const {
    ReleasePlan s = plan(release, timestamp);
    s.rootVersion = 2;
    s.releaseKeys = std::move(signers);
    return s;
  }
};

TEST_F(RootRotation, OnlyARotationSignedByTheOldAndTheNewRootIsAccepted) {
  server->setAnswer("/launcher/root-2.json", 200, root2({newRoot}));
  serve(underRoot2(6, 6, newRelease));
  expectRefused({"update", "--json"},
                "unknown signing key " + newRoot.keyid + " on the root 2 (by root 1) document");

  server->setAnswer("/launcher/root-2.json", 200, root2({testing::developmentKey("root"), newRoot}));
  auto rotated = player->cli({"update", "--json"});
  ASSERT_EQ(rotated.exitCode, 0) << rotated.err;
  EXPECT_EQ(keptVersion("releaseVersion"), 6);

  // Root 2 is kept: a release by the development key it dropped, or by one of its two keys
  // only, is refused from now on, also without root-2.json being served again.
  server->setAnswer("/launcher/root-2.json", 404, "");
  serve(underRoot2(7, 7, {testing::developmentKey("release")}));
  expectRefused({"update", "--json"},
                "unknown signing key " + testing::developmentKey("release").keyid + " on the release document");
  serve(underRoot2(7, 7, {newRelease[0]}));
  expectRefused({"update", "--json"}, "signature check failed: release: 1 of the 2 signatures needed");
  serve(underRoot2(7, 7, newRelease));
  auto accepted = player->cli({"update", "--json"});
  EXPECT_EQ(accepted.exitCode, 0) << accepted.err;
  EXPECT_EQ(keptVersion("releaseVersion"), 7);
}

TEST_F(SignedRelease, AnUnsignedTreeIsRefusedUnlessADeveloperAllowsIt) {
  server->setAnswer(TimestampPath, 404, "");
  expectRefused({"update", "--json"}, "signature check failed: the server has no timestamp.json");
  auto refused = player->cli({"update", "--allow-unsigned"});
  EXPECT_EQ(refused.exitCode, 2);
  EXPECT_THAT(refused.err, HasSubstr("--allow-unsigned needs developer mode (QUELTA_DEV=1)"));
  player->setEnv("QUELTA_DEV", "1");
  auto allowed = player->cli({"update", "--allow-unsigned"});
  EXPECT_EQ(allowed.exitCode, 0) << allowed.err;
  EXPECT_THAT(allowed.err, HasSubstr("warning: signature checks are off (--allow-unsigned)"));
}

TEST(TrustRoot, VersionNamesTheKeysTheBuildTrusts) {
  auto ran = testing::Subprocess::run({testing::programPath("lumo-cli"), "--version"}, {}, std::chrono::seconds(10));
  EXPECT_EQ(ran.exitCode, 0);
  EXPECT_THAT(ran.out, HasSubstr("trust root 1 (development keys, not for a real service)"));
  EXPECT_THAT(ran.out, HasSubstr("release (1 of 1): " + testing::developmentKey("release").keyid));
}

}  // namespace
}  // namespace quelta::e2e
