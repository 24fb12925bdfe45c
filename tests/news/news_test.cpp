/*
 * Checks the news feed from download to display: fetching and decoding the document, turning its
 * links into absolute web addresses, and building the short card text. The link and card tests
 * work on values in memory. The fetch tests talk to a local HTTP server through a real curl
 * transport, so status codes and body size are handled as in use. Fetch returns either a feed or
 * an error, and CardText takes that result directly.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/json.hpp"
#include "news/news.hpp"
#include "support/matchers.hpp"
#include "support/test_server.hpp"

namespace quelta::news {
namespace {

using quelta::testing::ErrorHas;
using quelta::testing::ErrorText;
using quelta::testing::TestServer;

// Runs during static initialisation, before any test creates a transport. Without it, a proxy set
// in the environment could receive the requests meant for the local server. The variable exists
// only to make the call happen.
const bool directToLoopback = [] { return ::setenv("no_proxy", "127.0.0.1,localhost,::1", 1) == 0; }();

struct LinkCase {
  const char* base;
  const char* link;
  const char* want;
};

// An empty result means the link is unusable. Relative links need an http or https base, while an
// absolute link works without one. White space around base and link is trimmed, the scheme is
// lower-cased but the host keeps its case, and "//cdn.example/x" takes its scheme from the base.
TEST(ResolveLink, KeepsOnlyAbsoluteWebAddresses) {
  const LinkCase cases[] = {
      {"https://www.example/", "/news/1", "https://www.example/news/1"},
      {" https://www.example/site/ ", " news/1 ", "https://www.example/site/news/1"},
      {"", "/news/1", ""},
      {"www.example", "/news/1", ""},
      {"ftp://www.example/", "/news/1", ""},
      {"https://www.example/", "#", ""},
      {"https://www.example/", "   ", ""},
      {"https://www.example/", "", ""},
      {"https://www.example/", "ftp://files.example/a", ""},
      {"https://www.example/", "javascript:alert(1)", ""},
      {"https://www.example/", "mailto:news@www.example", ""},
      {"https://www.example/", "HTTPS://Other.example/X", "https://Other.example/X"},
      {"", "http://other.example/a?b#c", "http://other.example/a?b#c"},
      {"https://www.example/", "//cdn.example/x", "https://cdn.example/x"},
      {"", "//cdn.example/x", ""},
      {"https://www.example/", "https:///nohost", ""},
      {"https://www.example/", "%zz", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ResolveLink(c.base, c.link), c.want) << c.base << " + " << c.link;
}

// The headline with a script link stays in the list with an empty URL, so positions do not shift.
// The base has no trailing slash here and must still join correctly.
TEST(ResolveLinks, RewritesHeadlineAndBannerLinksButNeverImages) {
  Feed feed{.Headlines = {{"a", "/news/a", "2024"}, {"b", "javascript:x", ""}},
            .Banners = {{"/img/1.png", "/events/1"}}};
  feed.ResolveLinks("https://www.example");
  EXPECT_EQ(feed.Headlines[0].URL, "https://www.example/news/a");
  EXPECT_EQ(feed.Headlines[1].URL, "");
  EXPECT_EQ(feed.Banners[0].Image, "/img/1.png");
  EXPECT_EQ(feed.Banners[0].Link, "https://www.example/events/1");
}

// Titles are numbered from 1, so the card text shows which ones were kept.
Feed withTitles(int n) {
  Feed f;
  for (int i = 1; i <= n; ++i) f.Headlines.push_back({"Title " + std::to_string(i), "", ""});
  return f;
}

// Lines are joined with CR LF and there is none after the last. Of six titles the first four
// appear. A failed fetch reads the same as an empty feed, so the error itself never reaches the
// card.
TEST(CardText, ShowsAtMostFourTitlesOrSaysThereIsNoNews) {
  EXPECT_EQ(CardText(withTitles(6)),
            "\u2022  Title 1\r\n\u2022  Title 2\r\n\u2022  Title 3\r\n\u2022  Title 4");
  EXPECT_EQ(CardText(withTitles(1)), "\u2022  Title 1");
  EXPECT_EQ(CardText(withTitles(0)), "No news right now.");
  EXPECT_EQ(CardText(Unexpected(Error::make("news: HTTP 404 Not Found"))), "No news right now.");
}

class NewsFetch : public ::testing::Test {
 protected:
  // Declared before the client, so it is destroyed after it: the client is gone before the server
  // stops.
  TestServer server;
  http::Client client{http::newCurlTransport({})};
};

// Key case and the extra key are ignored, and null banners become an empty list. The URL stays
// "/1", because fetching does not resolve links; that takes a separate call to ResolveLinks.
TEST_F(NewsFetch, ParsesTheDocumentLeniently) {
  server.serveBytes("/news.json",
                    R"({"Headlines": [{"title": "One", "url": "/1", "date": "d", "extra": 1}], "banners": null})");
  auto feed = Fetch(background(), &client, server.url("/news.json"));
  ASSERT_TRUE(feed.has_value()) << feed.error().text();
  ASSERT_EQ(feed->Headlines.size(), 1u);
  EXPECT_EQ(feed->Headlines[0].Title, "One");
  EXPECT_EQ(feed->Headlines[0].URL, "/1");
  EXPECT_TRUE(feed->Banners.empty());
}

TEST_F(NewsFetch, AbsentClientMeansTheDefaultOne) {
  // The default client outlives the server: it must not keep the connection open.
  server.route("/news.json", [](const quelta::testing::ServerRequest&, quelta::testing::ServerResponse& r) {
    r.body = R"({"headlines": [{"title": "One"}]})";
    r.setHeader("Connection", "close");
  });
  auto feed = Fetch(background(), nullptr, server.url("/news.json"));
  ASSERT_TRUE(feed.has_value()) << feed.error().text();
  EXPECT_EQ(CardText(feed), "\u2022  One");
}

TEST_F(NewsFetch, FailsOnABadStatusAnOversizedFeedOrNoAddress) {
  // The body is a valid feed, so the failure can come only from the status. 304 fails as well, as
  // there is no earlier copy to fall back on here.
  server.serveStatus("/gone", 404, R"({"headlines": [{"title": "One"}]})");
  server.serveStatus("/same", 304);
  // The document is well-formed, with a title of 1536 * 1024 = 1572864 characters. It fails
  // through its size alone: the text is cut, and the JSON decoder then reports the error.
  std::string big = R"({"headlines": [{"title": ")" + std::string(1536 * 1024, 'x') + R"("}]})";
  server.serveBytes("/big", big);

  auto gone = Fetch(background(), &client, server.url("/gone"));
  ASSERT_FALSE(gone.has_value());
  EXPECT_THAT(gone.error(), ErrorText("news: HTTP 404 Not Found"));
  auto same = Fetch(background(), &client, server.url("/same"));
  ASSERT_FALSE(same.has_value());
  EXPECT_THAT(same.error(), ErrorText("news: HTTP 304 Not Modified"));
  auto cut = Fetch(background(), &client, server.url("/big"));
  ASSERT_FALSE(cut.has_value());
  EXPECT_THAT(cut.error(), ErrorHas("json: "));
  EXPECT_EQ(CardText(cut), "No news right now.");

  // The unchanged request count shows that an empty address fails before anything reaches the
  // server.
  size_t before = server.requests().size();
  auto none = Fetch(background(), &client, "");
  ASSERT_FALSE(none.has_value());
  EXPECT_THAT(none.error(), ErrorHas("unsupported protocol scheme"));
  EXPECT_EQ(server.requests().size(), before);
}

}  // namespace
}  // namespace quelta::news
