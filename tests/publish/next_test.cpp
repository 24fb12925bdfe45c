// Publishing a version as the next one beside the current tree, and then as the current one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <random>

#include "core/sha256.hpp"
#include "helpers.hpp"
#include "manifest/manifest.hpp"
#include "publish/publish.hpp"
#include "support/matchers.hpp"
#include "support/signed_tree.hpp"
#include "support/temp_dir.hpp"
#include "trust/trust.hpp"

namespace quelta::publish {
namespace {

using ::testing::HasSubstr;
using ::testing::SizeIs;
using quelta::testing::randomBytes;
using quelta::testing::readTree;
using quelta::testing::TempDir;

// It has no trailing slash. The tests append "/..." to it and cut BaseUrl.size() + 1 characters
// from an address to get the path inside the tree.
const std::string BaseUrl = "http://127.0.0.1:8080/launcher";

// Each test starts from a signed tree of version 1 in out, published by SetUp, with the folder of
// version 2 ready but not yet published. A failed ASSERT in SetUp keeps the test body from
// running, so the tests can rely on that tree.
class NextVersionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    big1 = randomBytes(100000, 1);
    big2 = big1;
    // 64 bytes replace 64 bytes in place, so both versions are 100000 bytes long and a delta has
    // little to carry.
    big2.replace(50000, 64, randomBytes(64, 7));
    // Every changed file of version 2 gets a delta (a small change in a larger file).
    std::string client1 = randomBytes(5000, 2), client2 = client1;
    // The text is exactly 8 characters long, so client2 keeps the 5000 bytes of client1.
    client2.replace(100, 8, "client 2");
    dir.write("v1/Client.exe", client1);
    dir.write("v1/data/big.bin", big1);
    dir.write("v1/data/same.txt", "same\n");
    dir.write("v2/Client.exe", client2);
    dir.write("v2/data/big.bin", big2);
    dir.write("v2/data/same.txt", "same\n");
    dir.write("v2/data/new.txt", "new in 2\n");
    ASSERT_TRUE(Publish(options(1, "v1")).has_value());
  }

  // previous stays empty here: a test that wants old versions from a folder has to name them
  // itself. The game folder is given relative to the temporary directory.
  Options options(int64_t version, const std::string& game) const {
    Options o;
    o.out = dir.file("out");
    o.baseUrl = BaseUrl;
    o.version = version;
    o.game = dir.file(game);
    o.parts = 0;
    o.zstdLevel = 1;
    o.signing.releaseKeys = {quelta::testing::developmentKeysDir() + "/release.key"};
    o.signing.timestampKeys = {quelta::testing::developmentKeysDir() + "/timestamp.key"};
    return o;
  }
  Options nextOptions(const std::string& game = "v2") const {
    Options o = options(2, game);
    o.next = true;
    o.releaseAt = "2027-02-01T10:00:00Z";
    return o;
  }

  // The path is relative to the temporary directory, so it includes "out/". A manifest that does
  // not parse is recorded as a failure and replaced by an empty one, because a fatal ASSERT cannot
  // be used in a function that returns a value.
  manifest::Manifest parsed(const std::string& rel) const {
    auto m = manifest::Parse(dir.read(rel));
    EXPECT_TRUE(m.has_value());
    return m.value_or(manifest::Manifest{});
  }
  // The result refers into m, so m has to outlive it. A missing path throws, which GoogleTest
  // reports as a failure of the test.
  static const manifest::Entry& entry(const manifest::Manifest& m, std::string_view path) {
    for (const auto& e : m.Files)
      if (e.Path == path) return e;
    throw std::runtime_error("no entry " + std::string(path));
  }

  TempDir dir;
  std::string big1, big2;
};

TEST_F(NextVersionTest, TheCurrentManifestAnnouncesTheNextOneWhoseFilesJoinTheTree) {
  const manifest::Manifest before = parsed("out/manifest.json");
  auto published = readTree(dir.file("out"));
  ASSERT_TRUE(Publish(nextOptions()).has_value());

  manifest::Manifest current = parsed("out/manifest.json");
  EXPECT_EQ(current.Version, 1);
  EXPECT_EQ(current.Files.size(), before.Files.size());
  ASSERT_TRUE(current.Next.has_value());
  const std::string nextText = dir.read("out/manifest-2.json");
  EXPECT_EQ(current.Next->Version, 2);
  EXPECT_EQ(current.Next->URL, BaseUrl + "/manifest-2.json");
  EXPECT_EQ(current.Next->SHA256, sha256Hex(nextText));
  EXPECT_EQ(current.Next->Size, static_cast<int64_t>(nextText.size()));
  EXPECT_EQ(current.Next->ReleaseAt, "2027-02-01T10:00:00Z");

  // Every file of the current version is still served, with the next version's beside it.
  auto after = readTree(dir.file("out"));
  for (const auto& [rel, content] : published) {
    // The comparison is limited to these folders because manifest.json itself changes: it gains
    // the announcement.
    if (rel.starts_with("files/") || rel.starts_with("deltas/") || rel.starts_with("archive/")) {
      // This check has to come first, as after[rel] would insert an empty string for a missing
      // path.
      ASSERT_TRUE(after.contains(rel)) << rel;
      EXPECT_TRUE(after[rel] == content) << rel;
    }
  }
  manifest::Manifest next = parsed("out/manifest-2.json");
  EXPECT_FALSE(next.Archive.has_value()) << "the next version is never a first install";
  for (const auto& e : next.Files) EXPECT_TRUE(after.contains("files/" + e.SHA256)) << e.Path;
  const auto& big = entry(next, "data/big.bin");
  ASSERT_THAT(big.Deltas, SizeIs(1)) << "deltas come from the current version without --previous";
  EXPECT_EQ(big.Deltas[0].From, sha256Hex(big1));

  // The signed release covers the manifest that announces it, so the announcement is signed.
  auto release = trust::parseSigned(dir.read("out/release.json"));
  ASSERT_TRUE(release.has_value());
  EXPECT_THAT(release->body.dump(), HasSubstr(sha256Hex(dir.read("out/manifest.json"))));
}

TEST_F(NextVersionTest, PublishingTheNextVersionAsCurrentReusesItsDeltas) {
  ASSERT_TRUE(Publish(nextOptions()).has_value());
  // The parsed manifest is a temporary that dies at the end of this statement, so the delta is
  // copied out of it.
  const manifest::Delta delta = entry(parsed("out/manifest-2.json"), "data/big.bin").Deltas.at(0);
  const std::string rel = "out/" + delta.URL.substr(BaseUrl.size() + 1);
  // The inode is noted before the second publish, since a copy would have the same bytes and could
  // not be told apart by content.
  struct stat before {};
  ASSERT_EQ(::stat(dir.file(rel).c_str(), &before), 0);

  Options released = options(2, "v2");
  released.previous = {{dir.file("v1"), 1}};
  released.bsdiff = "/bin/false";  // a delta made anew would fail the run
  auto summary = Publish(released);
  ASSERT_TRUE(summary.has_value()) << summary.error().text();
  manifest::Manifest current = parsed("out/manifest.json");
  EXPECT_EQ(current.Version, 2);
  EXPECT_FALSE(current.Next.has_value());
  // Version 2 is now described by manifest.json, so its separate manifest has to be gone.
  EXPECT_FALSE(dir.exists("out/manifest-2.json"));
  EXPECT_EQ(entry(current, "data/big.bin").Deltas.at(0).URL, delta.URL);
  struct stat after {};
  ASSERT_EQ(::stat(dir.file(rel).c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "the same file, not a copy";
}

TEST_F(NextVersionTest, ANextVersionNeedsACurrentTreeOfAnOlderVersionAndAWellFormedTime) {
  // Each case spoils one thing in options that are otherwise accepted, so the expected text can be
  // tied to that one change. The lambdas are called on the spot, and the array holds finished
  // options.
  struct Case {
    const char* name;
    Options options;
    const char* error;
  } cases[] = {
      {"no tree", [&] { auto o = nextOptions(); o.out = dir.file("none"); return o; }(), "no published tree"},
      {"not newer", [&] { auto o = nextOptions(); o.version = 1; return o; }(), "not newer than the current version 1"},
      {"a time in another form", [&] { auto o = nextOptions(); o.releaseAt = "tomorrow"; return o; }(), "YYYY-MM-DDTHH:MM:SSZ"},
      {"a time without --next", [&] { auto o = options(2, "v2"); o.releaseAt = "2027-02-01T10:00:00Z"; return o; }(), "only with --next"},
  };
  // One snapshot serves all cases, because no refused run may change the tree.
  const auto tree = readTree(dir.file("out"));
  for (const auto& c : cases) {
    auto got = Publish(c.options);
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_THAT(got.error().text(), HasSubstr(c.error)) << c.name;
    EXPECT_TRUE(readTree(dir.file("out")) == tree) << c.name << ": the tree stays as it was";
  }
}

}  // namespace
}  // namespace quelta::publish
