#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "app/app_test_peer.hpp"
#include "game_service.hpp"
#include "support/matchers.hpp"

namespace quelta::app {
namespace {

using namespace std::chrono_literals;
using quelta::testing::ErrorHas;
using quelta::testing::ErrorIs;
using quelta::testing::ErrorText;
using testing::AppFixture;

struct ManifestFetch : AppFixture {
  void SetUp() override {
    AppFixture::SetUp();
    service.m.Version = 7;
    service.add("Client.exe", "client");
  }
  std::string cachePath() { return AppTestPeer(a).manifestCacheOf()->path; }
  // Looks only at the latest manifest request. An empty string means the request went out without
  // a tag, while "<no request>" keeps that apart from never having asked at all.
  std::string sentETag() {
    auto last = service.server.lastRequest("/manifest.json");
    return last ? last->header("If-None-Match") : "<no request>";
  }
};

TEST_F(ManifestFetch, SecondFetchIsConditionalAndAccepts304) {
  service.publish("\"v7\"");
  ASSERT_TRUE(a.fetchManifest(background()));
  EXPECT_EQ(sentETag(), "");
  EXPECT_EQ(service.server.lastRequest("/manifest.json")->header("Cache-Control"), "no-cache");
  auto again = a.fetchManifest(background());
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(again->Version, 7);
  EXPECT_EQ(sentETag(), "\"v7\"");
  // Two requests show that the stored copy is not used unasked: the server has to confirm it on
  // each fetch.
  EXPECT_EQ(service.server.requestCount("/manifest.json"), 2u);
}

TEST_F(ManifestFetch, CacheFileIsNamedAfterTheURLAndHoldsETagAndBody) {
  service.publish("\"abc\"");
  ASSERT_TRUE(a.fetchManifest(background()));
  std::string name = std::filesystem::path(cachePath()).filename().string();
  // The first 16 hex digits of the URL's SHA-256 keep the copies of different manifest addresses
  // apart.
  EXPECT_EQ(name, "manifest-" + sha256Hex(a.Config.ManifestURL).substr(0, 16) + ".cache");
  std::string stored = *files::readFile(cachePath());
  // The tag is the first line, with its quotes, and the JSON body follows directly after the line
  // break.
  EXPECT_TRUE(stored.starts_with("\"abc\"\n{")) << stored.substr(0, 20);
}

TEST_F(ManifestFetch, DamagedLocalCopyIsDeletedAndTheNextRequestIsUnconditional) {
  service.publish("\"v7\"");
  ASSERT_TRUE(a.fetchManifest(background()));
  std::string stored = *files::readFile(cachePath());
  // Half the file still holds the whole tag line but cuts the JSON short, so the tag is sent once
  // more before the damage is noticed. writeAtomic returns an error, so false means it worked.
  ASSERT_FALSE(files::writeAtomic(cachePath(), stored.substr(0, stored.size() / 2), ".t-*", files::Sync::Now));
  auto m = a.fetchManifest(background());
  ASSERT_TRUE(m) << m.error().text();
  auto reqs = service.server.requestsTo("/manifest.json");
  // The first fetch made one request. The second fetch made two: a conditional one, then a plain
  // one within the same call once the copy proved unusable.
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[1].header("If-None-Match"), "\"v7\"");
  EXPECT_FALSE(reqs[2].hasHeader("If-None-Match"));
}

TEST_F(ManifestFetch, ETagWithLineBreakOrNoneIsUsedButNotStored) {
  auto text = service.m.Bytes();
  service.sign("manifest.json", *text, service.m.Version);
  service.server.route("/manifest.json", [&](const quelta::testing::ServerRequest&, quelta::testing::ServerResponse& r) {
    r.body = *text;
    r.setHeader("ETag", "\"a\rb\"");
  });
  ASSERT_TRUE(a.fetchManifest(background()));
  EXPECT_FALSE(files::exists(cachePath()));
  service.publish();
  ASSERT_TRUE(a.fetchManifest(background()));
  EXPECT_FALSE(files::exists(cachePath()));
}

TEST_F(ManifestFetch, NonJSONAnswerIsNeitherRetriedNorStored) {
  service.publish("\"good\"");
  ASSERT_TRUE(a.fetchManifest(background()));
  std::string before = *files::readFile(cachePath());
  service.server.serveBytes("/manifest.json", "<html>maintenance</html>");
  service.sign("manifest.json", "<html>maintenance</html>");
  auto m = a.fetchManifest(background());
  ASSERT_FALSE(m);
  EXPECT_THAT(m.error(), ErrorHas("json: "));
  EXPECT_EQ(service.server.requestCount("/manifest.json"), 2u);
  EXPECT_EQ(*files::readFile(cachePath()), before);
}

// The server status, an empty object, a version without files: JSON that any other endpoint
// may answer with is refused before it can stand for the game's files.
TEST_F(ManifestFetch, AnswerThatIsNoManifestIsNeitherRetriedNorStored) {
  service.publish("\"good\"");
  ASSERT_TRUE(a.fetchManifest(background()));
  const std::string before = *files::readFile(cachePath());
  struct Case {
    const char* body;
    const char* err;
  };
  for (const Case& c : {Case{"{}", "manifest: no version"}, Case{R"({"up": true, "online": 12})", "manifest: no version"},
                        Case{R"({"version": 8})", "manifest: lists no files"},
                        Case{R"({"version": 8, "files": [{"path": "../escape.dll"}]})", "manifest: lists no files"}}) {
    SCOPED_TRACE(c.body);
    size_t asked = service.server.requestCount("/manifest.json");
    service.server.serveWithETag("/manifest.json", c.body, "\"other\"", "application/json");
    service.sign("manifest.json", c.body);
    auto m = a.fetchManifest(background());
    ASSERT_FALSE(m);
    EXPECT_THAT(m.error(), ErrorText(c.err));
    EXPECT_THAT(m.error(), ErrorIs(manifest::ErrBadManifest));
    EXPECT_EQ(service.server.requestCount("/manifest.json"), asked + 1);
    EXPECT_EQ(*files::readFile(cachePath()), before);
  }
}

TEST_F(ManifestFetch, LocalCopyThatIsNoManifestIsDeletedAndTheManifestAskedForAgain) {
  service.publish("\"v7\"");
  ASSERT_FALSE(files::mkdirAll(cacheDir.path()));
  ASSERT_FALSE(files::writeAtomic(cachePath(), "\"v7\"\n{}", ".t-*", files::Sync::Now));
  auto m = a.fetchManifest(background());
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_EQ(m->Version, 7);
  auto reqs = service.server.requestsTo("/manifest.json");
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].header("If-None-Match"), "\"v7\"");
  EXPECT_FALSE(reqs[1].hasHeader("If-None-Match"));
  EXPECT_FALSE(files::exists(cachePath()));
}

TEST_F(ManifestFetch, ManifestOlderThanTheInstalledVersionIsRefused) {
  service.publish();
  game.write("reslauncher/settings.ini", "[SETTINGS]\nCVERSION=9\n");
  EXPECT_THAT(a.fetchManifest(background()).error(),
              ErrorText("manifest: version 7 is older than the installed version 9"));
  EXPECT_THAT(a.fetchManifest(background()).error(), ErrorIs(manifest::ErrBadManifest));
  for (const char* recorded : {"CVERSION=7", "CVERSION=0", "CVERSION=", "OTHER=1"}) {
    game.write("reslauncher/settings.ini", std::string("[SETTINGS]\n") + recorded + "\n");
    auto m = a.fetchManifest(background());
    EXPECT_TRUE(m) << recorded << ": " << m.error().text();
  }
}

TEST_F(ManifestFetch, UnexpectedStatusesAndUnconditional304AreHttpErrors) {
  service.server.serveStatus("/manifest.json", 503);
  EXPECT_THAT(a.fetchManifest(background()).error(), ErrorText("http 503"));
  // Nothing has been stored yet, so the request carries no tag and a 304 has no copy to refer to.
  service.server.serveStatus("/manifest.json", 304);
  EXPECT_THAT(a.fetchManifest(background()).error(), ErrorText("http 304"));
  // The server error is asked for three times in all, the 304 once.
  EXPECT_EQ(service.server.requestCount("/manifest.json"), 4u);
}

TEST_F(ManifestFetch, NoCacheFolderMeansNoLocalCopy) {
  a.ManifestCacheDir = "";
  service.publish("\"v7\"");
  ASSERT_TRUE(a.fetchManifest(background()));
  ASSERT_TRUE(a.fetchManifest(background()));
  EXPECT_EQ(sentETag(), "");
  EXPECT_TRUE(std::filesystem::is_empty(cacheDir.path()));
}

TEST_F(ManifestFetch, ThreeStallsEndTheRetrievalWithTheStallError) {
  // The launcher's own limit: a pause of 16 s in the middle of the body is a stall.
  auto text = *service.m.Bytes();
  // The 16 s pause is just above the limit of 15 s, and three attempts of 15 s give the 45 s
  // checked below.
  service.server.servePaused("/manifest.json", text, text.size() / 2, 16s);
  auto start = Clock::now();
  auto m = a.fetchManifest(background());
  ASSERT_FALSE(m);
  EXPECT_THAT(m.error(), ErrorIs(errManifestStalled));
  EXPECT_THAT(m.error(), ErrorText("manifest download stalled, 3 attempts"));
  EXPECT_EQ(service.server.requestCount("/manifest.json"), 3u);
  EXPECT_GE(Clock::now() - start, 45s);
}

TEST_F(ManifestFetch, StallLimitAlsoCoversWaitingForHeaders) {
  a.manifestStallLimit = 200ms;
  service.server.serveDelayed("/manifest.json", *service.m.Bytes(), 1s);
  EXPECT_THAT(a.fetchManifest(background()).error(), ErrorIs(errManifestStalled));
}

TEST_F(ManifestFetch, SlowBodyWithShortGapsIsReadToTheEnd) {
  a.manifestStallLimit = 400ms;
  std::string text = *service.m.Bytes();
  service.sign("manifest.json", text, service.m.Version);
  service.server.serveSlow("/manifest.json", text, text.size() / 8 + 1, 150ms);
  auto m = a.fetchManifest(background());
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_EQ(service.server.requestCount("/manifest.json"), 1u);
}

TEST_F(ManifestFetch, OverallLimitEndsWithTheDeadlineError) {
  a.manifestTotalLimit = 300ms;
  // Raised far above the overall limit, so that only the 300 ms can end this one-byte-at-a-time
  // body.
  a.manifestStallLimit = 10s;
  service.server.serveSlow("/manifest.json", *service.m.Bytes(), 1, 100ms);
  EXPECT_THAT(a.fetchManifest(background()).error(), ErrorIs(ErrDeadlineExceeded));
}

TEST_F(ManifestFetch, NoteManifestFindsTheClientIgnoringCase) {
  manifest::Manifest m;
  m.Version = 3;
  m.Files.push_back(manifest::Entry{.Path = "client.EXE", .SHA256 = "ABC"});
  m.Wine = manifest::Wine{.DLLOverrides = "d3d9=n,b"};
  EXPECT_EQ(a.facts(), nullptr);
  a.noteManifest(&m);
  auto facts = a.facts();
  ASSERT_NE(facts, nullptr);
  EXPECT_EQ(facts->Version, 3);
  EXPECT_EQ(facts->ClientSHA, "ABC");
  EXPECT_EQ(facts->WineDLLOverrides, "d3d9=n,b");
  // A null manifest leaves the facts noted earlier in place.
  a.noteManifest(nullptr);
  EXPECT_EQ(a.facts()->Version, 3);
}

TEST_F(ManifestFetch, AnAnswerTheReleaseDoesNotListIsRefusedAndNotStored) {
  service.publish("\"good\"");
  ASSERT_TRUE(a.fetchManifest(background()));
  const std::string before = *files::readFile(cachePath());
  service.m.Version = 8;
  auto other = *service.m.Bytes();
  service.server.serveWithETag("/manifest.json", other, "\"other\"", "application/json");
  auto m = a.fetchManifest(background());
  ASSERT_FALSE(m);
  EXPECT_THAT(m.error(), ErrorIs(trust::ErrBadSignature));
  EXPECT_THAT(m.error(), ErrorHas("signature check failed: manifest.json (sha256 " + sha256Hex(other)));
  EXPECT_EQ(categoryOf(m.error()), Category::BadSignature);
  EXPECT_EQ(*files::readFile(cachePath()), before);
}

TEST_F(ManifestFetch, AKeptCopyTheReleaseNoLongerListsIsAskedForAgain) {
  service.publish("\"v7\"");
  ASSERT_TRUE(a.fetchManifest(background()));
  // The server still answers 304 to the old tag, but the release names another manifest.
  service.m.Version = 8;
  service.sign("manifest.json", *service.m.Bytes(), 8);
  service.server.route("/manifest.json", [&](const quelta::testing::ServerRequest& req, quelta::testing::ServerResponse& r) {
    if (req.header("If-None-Match") == "\"v7\"") {
      r.status = 304;
      return;
    }
    r.body = *service.m.Bytes();
    r.setHeader("ETag", "\"v8\"");
  });
  auto m = a.fetchManifest(background());
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_EQ(m->Version, 8);
  auto reqs = service.server.requestsTo("/manifest.json");
  ASSERT_GE(reqs.size(), 3u);
  EXPECT_FALSE(reqs.back().hasHeader("If-None-Match"));
}

TEST_F(ManifestFetch, AManifestOfAnotherVersionThanTheReleaseNamesIsRefused) {
  service.publish();
  service.sign("manifest.json", *service.m.Bytes(), 9);
  auto m = a.fetchManifest(background());
  ASSERT_FALSE(m);
  EXPECT_THAT(m.error(), ErrorText("signature check failed: manifest version 7 where release 1 names version 9"));
}

TEST_F(ManifestFetch, TheLastTrustedTimestampShowsOnceItHasExpired) {
  a.Trust.StatePath = cacheDir.file("trust-production.json");
  EXPECT_EQ(TrustExpiredOn(a), "");
  service.publish();
  ASSERT_TRUE(a.fetchManifest(background()));
  EXPECT_EQ(TrustExpiredOn(a), "") << "a fresh timestamp holds";
  auto kept = trust::loadStored(a.Trust.StatePath);
  ASSERT_TRUE(kept);
  kept->timestampExpires = "2023-11-14T22:13:20Z";
  ASSERT_FALSE(trust::saveStored(a.Trust.StatePath, *kept));
  EXPECT_EQ(TrustExpiredOn(a), "2023-11-14T22:13:20Z");
}

}  // namespace
}  // namespace quelta::app
