// The publisher's signing: the release and timestamp over the tree, versions that only go up,
// the roots carried from one publish to the next, the timestamp job, keys and roots.
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <quelta/build_settings.hpp>

#include "core/files.hpp"
#include "helpers.hpp"
#include "publish/publish.hpp"
#include "support/matchers.hpp"
#include "support/signed_tree.hpp"
#include "support/temp_dir.hpp"
#include "trust/trust.hpp"

namespace quelta::publish {
namespace {

using quelta::testing::developmentKeysDir;
using quelta::testing::ErrorHas;
using quelta::testing::TempDir;

// Each test has its own directory with a one-file game. The tree is signed with the development
// keys, so verification works only if the root built into the program belongs to these keys.
struct SignedPublish : ::testing::Test {
  TempDir dir;
  void SetUp() override { dir.write("game/Client.exe", "client"); }

  Options options() const {
    Options o;
    o.out = dir.file("tree");
    o.baseUrl = "https://cdn.example/launcher";
    // The manifest version is 3 while releases are counted from 1, so a mix-up of the two numbers
    // would show.
    o.version = 3;
    o.game = dir.file("game");
    o.archive = false;
    o.signing.releaseKeys = {developmentKeysDir() + "/release.key"};
    o.signing.timestampKeys = {developmentKeysDir() + "/timestamp.key"};
    return o;
  }
  // Checks the tree as a client would, starting from the built-in root and reading the other files
  // from disk instead of the base URL. kept is what an earlier verification remembered; the empty
  // default acts as a client that has seen nothing yet. A missing timestamp.json is returned as an
  // error.
  Result<trust::Verified> verified(const trust::Stored& kept = {}) {
    auto timestamp = files::readFile(dir.file("tree/timestamp.json"));
    if (!timestamp) return Unexpected(timestamp.error());
    auto fetch = [this](std::string_view name) { return files::readFile(dir.file("tree/" + std::string(name))); };
    return trust::verify(build::TrustRoot, kept, *timestamp, fetch, std::chrono::system_clock::now());
  }
};

TEST_F(SignedPublish, TheTreeIsSignedAndEachPublishRaisesTheVersions) {
  Options o = options();
  dir.write("launcher-linux-amd64.json", R"({"version": "v1", "sha256": "00", "url": "https://x"})");
  // An additional document is copied into the tree and covered by the release just like the
  // manifest.
  o.signing.documents = {dir.file("launcher-linux-amd64.json")};
  ASSERT_TRUE(Publish(o));
  auto first = verified();
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(first->release.version, 1);
  EXPECT_EQ(first->release.manifestVersion, 3);
  EXPECT_TRUE(trust::checkCovered(first->release, "manifest.json", dir.read("tree/manifest.json")).ok());
  EXPECT_TRUE(trust::checkCovered(first->release, "launcher-linux-amd64.json", dir.read("tree/launcher-linux-amd64.json")).ok());

  ASSERT_TRUE(Publish(o));
  // Passing on first->next makes this the same client coming back, so the new versions are checked
  // against those it has already seen.
  auto second = verified(first->next);
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_EQ(second->release.version, 2);
  EXPECT_EQ(second->timestamp.version, 2);

  // Timestamp returns an error value, so false means success.
  ASSERT_FALSE(Timestamp(dir.file("tree"), o.signing.timestampKeys, std::chrono::hours(1)));
  auto third = verified(second->next);
  ASSERT_TRUE(third) << third.error().text();
  EXPECT_EQ(third->timestamp.version, 3);
  EXPECT_EQ(third->release.version, 2) << "only the timestamp is signed again";
  // The lifetime is one hour; the limit of two leaves room for the time the test takes.
  EXPECT_LT(third->timestamp.expiresAt, std::chrono::system_clock::now() + std::chrono::hours(2));
}

TEST_F(SignedPublish, WithoutKeysTheTreeIsUnsignedAndSaysSo) {
  Options o = options();
  // Without keys the publish still succeeds, so the warning is the sign that nothing was signed.
  o.signing = {};
  auto summary = Publish(o);
  ASSERT_TRUE(summary);
  EXPECT_THAT(summary->warnings, ::testing::Contains(::testing::HasSubstr("the tree is unsigned")));
  EXPECT_FALSE(dir.exists("tree/timestamp.json"));
}

TEST_F(SignedPublish, ARotationIsKeptAcrossPublishesAndNamedByTheTimestamp) {
  auto newRoot = Keygen(dir.file("new-root.key"));
  ASSERT_TRUE(newRoot) << newRoot.error().text();
  struct stat st {};
  ASSERT_EQ(::stat(dir.file("new-root.key").c_str(), &st), 0);
  // Only the owner may read or write a private key.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_THAT(Keygen(dir.file("new-root.key")).error(), ErrorHas("a key is never overwritten"));

  ASSERT_TRUE(Publish(options()));
  // Root 2 swaps the old root key for the new one and is signed by both: the old key vouches for
  // it to clients that know root 1, and the new key makes it valid by its own rules.
  auto next = NextRoot({.current = developmentKeysDir() + "/root-1.json",
                        .add = {"root=" + dir.file("new-root.key.pub")},
                        .remove = {"root=" + quelta::testing::developmentKey("root").keyid},
                        .thresholds = {},
                        .sign = {developmentKeysDir() + "/root.key", dir.file("new-root.key")}});
  ASSERT_TRUE(next) << next.error().text();
  // The new root is placed in the tree by hand, and the following publish has to carry it over
  // although it replaces the tree.
  dir.write("tree/root-2.json", *next);
  ASSERT_TRUE(Publish(options()));
  EXPECT_EQ(dir.read("tree/root-2.json"), *next) << "the next publish keeps the roots";
  // Nothing is remembered here, so the client has to get from the built-in root to version 2
  // through the files in the tree.
  auto v = verified();
  ASSERT_TRUE(v) << v.error().text();
  EXPECT_EQ(v->root.version, 2);
  EXPECT_EQ(v->root.root.keyids, std::vector{*newRoot});
}

TEST_F(SignedPublish, TheCommandsMakeKeysRootsAndTimestampsAndNeverPrintAPrivateKey) {
  using quelta::testing::builtProgram;
  using quelta::testing::runProgram;
  auto keygen = runProgram({builtProgram("lumo-publish"), "keygen", "--role", "timestamp", "--out", dir.file("ts.key")});
  ASSERT_EQ(keygen.status, 0) << keygen.err;
  EXPECT_THAT(keygen.out, ::testing::HasSubstr("timestamp key "));
  // Private keys in PEM form carry these words in their header line.
  EXPECT_THAT(keygen.out + keygen.err, ::testing::Not(::testing::HasSubstr("PRIVATE KEY")));
  EXPECT_EQ(runProgram({builtProgram("lumo-publish"), "keygen", "--role", "boss", "--out", dir.file("x.key")}).status, 2);

  // One key fills all three roles, which is enough here. --add-key is given the private file twice
  // and the .pub file once, so both forms must be accepted. Without an existing root to build on,
  // the result is version 1.
  auto root = runProgram({builtProgram("lumo-publish"), "root", "--add-key", "root=" + dir.file("ts.key"),
                          "--add-key", "release=" + dir.file("ts.key.pub"), "--add-key", "timestamp=" + dir.file("ts.key"),
                          "--sign", dir.file("ts.key"), "--out", dir.file("root-1.json")});
  ASSERT_EQ(root.status, 0) << root.err;
  auto made = trust::selfSignedRoot(dir.read("root-1.json"));
  ASSERT_TRUE(made) << made.error().text();
  EXPECT_EQ(made->version, 1);

  ASSERT_TRUE(Publish(options()));
  auto stamped = runProgram({builtProgram("lumo-publish"), "timestamp", "--tree", dir.file("tree"), "--key",
                             developmentKeysDir() + "/timestamp.key", "--expires", "2d"});
  ASSERT_EQ(stamped.status, 0) << stamped.err;
  auto v = verified();
  ASSERT_TRUE(v) << v.error().text();
  // Publishing wrote timestamp 1, and the command raised it to 2.
  EXPECT_EQ(v->timestamp.version, 2);
  EXPECT_EQ(runProgram({builtProgram("lumo-publish"), "timestamp", "--tree", dir.file("tree"), "--key",
                        developmentKeysDir() + "/timestamp.key", "--expires", "soon"}).status, 2);
}

TEST(PublishDurations, DaysHoursMinutesSeconds) {
  // 7d is 7 * 86400 = 604800 seconds, and a number without a unit counts as seconds.
  EXPECT_EQ(parseDuration("7d"), std::chrono::seconds(7 * 86400));
  EXPECT_EQ(parseDuration("12h"), std::chrono::seconds(12 * 3600));
  EXPECT_EQ(parseDuration("90"), std::chrono::seconds(90));
  // Refused are an empty text, a unit without a number, zero, a negative value and an unknown
  // unit.
  for (const char* bad : {"", "d", "0d", "-1h", "7w"}) EXPECT_FALSE(parseDuration(bad)) << bad;
}

}  // namespace
}  // namespace quelta::publish
