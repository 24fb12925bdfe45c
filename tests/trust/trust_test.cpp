/*
 * Tests the chain that leads from a root to the files of a release: the root lists the keys of
 * each role, the timestamp names one release, and the release lists the documents it covers. Keys
 * makes the key pairs and signs roots, and publish signs a release and then a timestamp for it.
 * The Verify fixture hands both to verify, with Documents standing in for the server. What one
 * check returns in next counts for a later one only when the test assigns it to stored.
 */
#include "trust/trust.hpp"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/files.hpp"
#include "support/matchers.hpp"
#include "support/signed_tree.hpp"
#include "support/temp_dir.hpp"

namespace quelta::trust {
namespace {

using namespace std::chrono_literals;
using quelta::testing::ErrorHas;
using quelta::testing::ErrorIs;
using quelta::testing::ErrorText;
using Clock = std::chrono::system_clock;

KeyPair newKey() { return *generateKey(); }

// A set of keys for every role and the root they make.
struct Keys {
  RootKeys keys;
  // The defaults give one release key that suffices alone; Keys(3, 2) makes three release keys of
  // which two must sign. Root and timestamp have one key each.
  explicit Keys(int releaseKeys = 1, int64_t releaseThreshold = 1) {
    keys.root = {newKey()};
    for (int i = 0; i < releaseKeys; ++i) keys.release.push_back(newKey());
    keys.releaseThreshold = releaseThreshold;
    keys.timestamp = {newKey()};
  }
  // The signers are separate from the keys listed in the body, so a test can have root 2 signed by
  // the old root key, the new one or both.
  std::string root(int64_t version, const std::vector<KeyPair>& signers) const {
    return *signDocument(rootBody(version, keys), signers);
  }
  // Signs with the very root keys the body lists, which is what selfSignedRoot asks for.
  std::string root(int64_t version = 1) const { return root(version, keys.root); }
};

struct Published {
  std::string release, timestamp;
};

// The default expiry is worked out at each call, so a document published without one is good for
// 24 hours from then.
Published publish(const Keys& k, int64_t releaseVersion, int64_t timestampVersion,
                  Clock::time_point expires = Clock::now() + 24h, int64_t rootVersion = 1,
                  std::vector<Covered> docs = {coveredOf("manifest.json", "{}")}) {
  Published p;
  p.release = *signDocument(releaseBody(releaseVersion, 3, docs), k.keys.release);
  // The timestamp is made from the finished text of the release, signatures included, so the
  // release has to be signed first.
  p.timestamp = *signDocument(timestampBody(timestampVersion, expires, p.release, releaseVersion, rootVersion),
                              k.keys.timestamp);
  return p;
}

// Serves the named documents; counts what was asked for.
struct Documents {
  std::map<std::string, std::string> docs;
  std::vector<std::string> asked;
  // The returned function keeps a pointer to this object, which must outlive it and stay where it
  // is.
  Fetch fetch() {
    return [this](std::string_view name) -> Result<std::string> {
      // The name is noted before the lookup, so a request that ends in a 404 is counted too.
      asked.emplace_back(name);
      auto it = docs.find(std::string(name));
      if (it == docs.end()) return Unexpected(Error::make(fmt::format("{}: http 404", name)));
      return it->second;
    };
  }
};

TEST(SignedDocument, OnlyTheSignedShapeIsRead) {
  // Each text breaks the shape in one way: a list at the top, no signatures, an extra field, a
  // body that is a list, a number with a fraction, a signature entry with only its keyid,
  // signatures that are no list, and no JSON.
  for (std::string_view text : {R"([])", R"({"signed": {}})", R"({"signed": {}, "signatures": [], "more": 1})",
                                R"({"signed": [], "signatures": []})", R"({"signed": {"a": 1.5}, "signatures": []})",
                                R"({"signed": {}, "signatures": [{"keyid": "x"}]})", R"({"signed": {}, "signatures": {}})",
                                "not json"}) {
    SCOPED_TRACE(text);
    auto doc = parseSigned(text);
    ASSERT_FALSE(doc);
    EXPECT_THAT(doc.error(), ErrorIs(ErrBadSignature));
    EXPECT_THAT(doc.error(), ErrorHas("signature check failed: "));
  }
}

TEST(SignedDocument, SignaturesCoverTheBodyNotItsLayout) {
  Keys k;
  std::string root = k.root();
  auto relaid = nlohmann::json::parse(root);
  ASSERT_TRUE(selfSignedRoot(relaid.dump()));        // no white space
  ASSERT_TRUE(selfSignedRoot(relaid.dump(8)));       // other indentation
  // The version changes while the signatures stay as they were made for version 1, so the key is
  // still known but its signature no longer fits.
  relaid["signed"]["version"] = 2;                    // another body
  EXPECT_THAT(selfSignedRoot(relaid.dump()).error(), ErrorHas("does not match"));
}

TEST(Signatures, AThresholdOfDistinctListedKeysMustSign) {
  Keys k(3, 2);
  // Three release keys with a threshold of two, so one good signature is counted but falls short.
  auto root = *selfSignedRoot(k.root());
  auto body = releaseBody(1, 3, {});
  KeyPair stranger = newKey();
  std::string good = *signDocument(body, {k.keys.release[0], k.keys.release[1]});
  std::string tampered = good;
  // The 12 characters replaced are "version": 1 with its quotes, colon and one space. This leans
  // on the layout signDocument writes: were the text not found, replace would throw
  // std::out_of_range.
  tampered.replace(tampered.find("\"version\": 1"), 12, "\"version\": 9");
  struct Case {
    // An empty want means the document must be accepted; otherwise it is the whole error text.
    std::string name, doc, want;
  } cases[] = {
      {"two of three", good, ""},
      {"one of three", *signDocument(body, {k.keys.release[0]}), "signature check failed: release: 1 of the 2 signatures needed"},
      {"the same key twice", *signDocument(body, {k.keys.release[0], k.keys.release[0]}),
       "signature check failed: release: 1 of the 2 signatures needed"},
      {"a changed body", tampered,
       "signature check failed: release: the signature by key " + k.keys.release[0].keyid + " does not match"},
      {"an unknown key", *signDocument(body, {stranger}),
       "unknown signing key " + stranger.keyid + " on the release document"},
      {"another role's key", *signDocument(body, {k.keys.timestamp[0]}),
       "unknown signing key " + k.keys.timestamp[0].keyid + " on the release document"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = checkRelease(root, c.doc);
    if (c.want.empty()) {
      EXPECT_TRUE(r) << r.error().text();
    } else {
      ASSERT_FALSE(r);
      EXPECT_THAT(r.error(), ErrorText(c.want));
      EXPECT_THAT(r.error(), ErrorIs(ErrBadSignature));
    }
  }
}

TEST(Rotation, TheNextRootNeedsTheOldRootKeysAndItsOwn) {
  Keys one, two;
  auto root1 = *selfSignedRoot(one.root());
  // Root 2 must satisfy two lists of keys: those of root 1, which hand over, and its own, which
  // show that the new keys are held.
  std::vector<KeyPair> both{one.keys.root[0], two.keys.root[0]};
  auto accepted = rotate(root1, two.root(2, both));
  ASSERT_TRUE(accepted) << accepted.error().text();
  EXPECT_EQ(accepted->version, 2);

  // Signed by the new key alone, it fails the check against root 1, which the words "by root 1" in
  // the error tell apart from the next case.
  EXPECT_THAT(rotate(root1, two.root(2, two.keys.root)).error(),
              ErrorText("unknown signing key " + two.keys.root[0].keyid + " on the root 2 (by root 1) document"));
  // Signed by the old key alone, it passes root 1 and fails against its own list, which does not
  // contain that key.
  EXPECT_THAT(rotate(root1, two.root(2, one.keys.root)).error(),
              ErrorText("unknown signing key " + one.keys.root[0].keyid + " on the root 2 document"));
  // Both signatures are good here; only the skipped version is refused, since rotation goes one
  // version at a time.
  EXPECT_THAT(rotate(root1, two.root(3, both)).error(), ErrorText("signature check failed: root version 3 where 2 was due"));

  // A release key that root 2 dropped is refused from then on.
  Published old = publish(one, 1, 1);
  // The same text passes under root 1, so the refusal below comes from the change of root and not
  // from a flaw in the release.
  EXPECT_TRUE(checkRelease(root1, old.release));
  EXPECT_THAT(checkRelease(*accepted, old.release).error(), ErrorHas("unknown signing key " + one.keys.release[0].keyid));
}

struct Verify : ::testing::Test {
  Keys k;
  Documents served;
  Stored stored;
  // Only the release goes through the fetch; the timestamp is passed in directly. Other served
  // documents stay from call to call, and stored is read but not updated, so runs do not affect
  // each other unless the test saves next.
  Result<Verified> run(const Published& p, Clock::time_point now = Clock::now()) {
    served.docs["release.json"] = p.release;
    return verify(k.root(), stored, p.timestamp, served.fetch(), now);
  }
};

TEST_F(Verify, AFreshReleaseIsCheckedAndWhatToKeepIsReturned) {
  auto v = run(publish(k, 5, 9));
  ASSERT_TRUE(v) << v.error().text();
  EXPECT_EQ(v->release.version, 5);
  EXPECT_EQ(v->next.releaseVersion, 5);
  EXPECT_EQ(v->next.timestampVersion, 9);
  EXPECT_EQ(v->next.release, served.docs["release.json"]);
  // Nothing was stored before this run, so the release had to be fetched.
  EXPECT_FALSE(v->keptRelease);
  EXPECT_TRUE(checkCovered(v->release, "manifest.json", "{}").ok());
  // "{ }" is the same JSON value as "{}" but other bytes. Covered files are compared byte by byte,
  // unlike the bodies of signed documents.
  EXPECT_THAT(checkCovered(v->release, "manifest.json", "{ }"), ErrorHas("is not the one release 5 lists"));
  EXPECT_THAT(checkCovered(v->release, "client-config.json", "{}"),
              ErrorText("signature check failed: client-config.json is not listed in release 5"));
}

TEST_F(Verify, TheKeptReleaseIsNotFetchedAgain) {
  Published p = publish(k, 5, 9);
  // The second run brings timestamp 9 and release 5 again: versions equal to the stored ones are
  // no rollback.
  stored = run(p)->next;
  // The first run did ask for release.json, so the list is emptied to show only what the second
  // one fetches.
  served.asked.clear();
  auto again = run(p);
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_TRUE(again->keptRelease);
  EXPECT_THAT(served.asked, ::testing::IsEmpty());
}

TEST_F(Verify, ReplaysFreezesAndSwapsAreRefused) {
  stored = run(publish(k, 5, 9))->next;
  Published other = publish(k, 6, 10);
  // Both releases are version 6 and properly signed, but they cover different manifests. Only the
  // timestamp's tie to the exact release text can tell them apart.
  Published swapped{publish(k, 6, 10, Clock::now() + 24h, 1, {coveredOf("manifest.json", "evil")}).release,
                    other.timestamp};
  // Each case goes wrong in one respect against the stored release 5 and timestamp 9. Release 4,
  // for example, comes with timestamp 11, so that the timestamp itself passes.
  struct Case {
    std::string name;
    Published p;
    Clock::time_point now;
    std::string want;
  } cases[] = {
      {"release 4 after 5", publish(k, 4, 11), Clock::now(), "release rolled back: version 4 after 5"},
      {"timestamp 8 after 9", publish(k, 5, 8), Clock::now(), "timestamp rolled back: version 8 after 9"},
      {"expired", publish(k, 6, 10, Clock::from_time_t(1'700'000'000)), Clock::now(),
       "timestamp expired on 2023-11-14T22:13:20Z"},
      {"another release than the timestamp names", swapped, Clock::now(),
       "signature check failed: release.json is not the one timestamp 10 names"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = run(c.p, c.now);
    ASSERT_FALSE(v);
    EXPECT_THAT(v.error(), ErrorText(c.want));
  }
}

TEST_F(Verify, TheClockMayRunAheadByTheSkew) {
  auto expires = Clock::from_time_t(1'900'000'000);
  // One second inside the allowance passes and one second beyond it fails; the exact edge is left
  // open.
  EXPECT_TRUE(run(publish(k, 1, 1, expires), expires + ClockSkew - 1s));
  EXPECT_FALSE(run(publish(k, 1, 1, expires), expires + ClockSkew + 1s));
}

TEST_F(Verify, ARotationTheTimestampPointsToIsFollowed) {
  Keys two;
  served.docs["root-2.json"] = two.root(2, {k.keys.root[0], two.keys.root[0]});
  // The last argument makes the timestamp name root 2, while run still starts from root 1. That is
  // what sends verify to fetch root-2.json.
  auto v = run(publish(two, 1, 1, Clock::now() + 24h, 2));
  ASSERT_TRUE(v) << v.error().text();
  EXPECT_EQ(v->root.version, 2);
  EXPECT_EQ(v->next.root, served.docs["root-2.json"]);

  // Kept, root 2 stays in force without the rotation being served again.
  stored = v->next;
  // With the rotation no longer served, the next run can succeed only by taking root 2 from
  // stored.
  served.docs.erase("root-2.json");
  EXPECT_TRUE(run(publish(two, 1, 1, Clock::now() + 24h, 2)));
  // The keys of root 1 signed this one, and with root 2 kept they no longer count, although run
  // still passes root 1 in.
  EXPECT_THAT(run(publish(k, 1, 1)).error(), ErrorHas("unknown signing key"));
}

TEST(StoredVersions, KeptInAFileOnlyTheUserReads) {
  quelta::testing::TempDir dir;
  std::string path = dir.file("state/trust-production.json");
  // A file that does not exist yet is no error: it loads as version 0, below any version published
  // here.
  auto none = loadStored(path);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->releaseVersion, 0);
  Stored s{.root = "r", .timestampVersion = 3, .timestampExpires = "2027-01-01T00:00:00Z", .releaseVersion = 2, .release = "x"};
  // The result is an error when it is true, so false means the file was saved.
  ASSERT_FALSE(saveStored(path, s));
  auto back = loadStored(path);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->timestampVersion, 3);
  EXPECT_EQ(back->releaseVersion, 2);
  EXPECT_EQ(back->release, "x");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A damaged file must be an error and not count as empty, or the versions that rollbacks are
  // measured against would be forgotten.
  dir.write("state/trust-production.json", "[1,2");
  EXPECT_THAT(loadStored(path).error(), ErrorIs(ErrBadSignature));
}

TEST(DevelopmentRoot, TheDevelopmentKeysSignForTheBuiltInRoot) {
  auto root = selfSignedRoot(*files::readFile(quelta::testing::developmentKeysDir() + "/root-1.json"));
  ASSERT_TRUE(root) << root.error().text();
  // Comparing with a list of one also shows that the role has no further key.
  EXPECT_EQ(root->release.keyids, std::vector{quelta::testing::developmentKey("release").keyid});
  EXPECT_EQ(root->timestamp.keyids, std::vector{quelta::testing::developmentKey("timestamp").keyid});
}

}  // namespace
}  // namespace quelta::trust
