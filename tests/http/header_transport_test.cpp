#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <quelta/build_settings.hpp>

#include "http/client.hpp"
#include "support/matchers.hpp"
#include "support/test_server.hpp"

namespace quelta::http {
namespace {

using quelta::testing::TestServer;

TEST(AgentString, NamesVersionSystemAndProcessor) {
#if defined(__x86_64__)
  EXPECT_EQ(agentString("v0.4.37"), "LumoQuelta-Launcher/v0.4.37 (linux/amd64)");
  EXPECT_EQ(agentString(""), "LumoQuelta-Launcher/dev (linux/amd64)");
#else
  EXPECT_THAT(agentString(""), ::testing::StartsWith("LumoQuelta-Launcher/dev (linux/"));
#endif
}

class HeaderTransportTest : public ::testing::Test {
 protected:
  void SetUp() override { server.serveBytes("/x", "ok"); }

  // Sends req through the decoration and returns the request as the server saw it.
  quelta::testing::ServerRequest roundTrip(const Request& req) {
    auto resp = transport.RoundTrip(req);
    EXPECT_TRUE(resp.has_value()) << (resp ? "" : resp.error().text());
    auto seen = server.lastRequest("/x");
    EXPECT_TRUE(seen.has_value());
    return seen.value_or(quelta::testing::ServerRequest{});
  }

  TestServer server;
  headerTransport transport{newCurlTransport({})};
};

TEST_F(HeaderTransportTest, AddsTheLauncherDefaultsWithoutChangingTheCallersRequest) {
  Request req;
  req.url = server.url("/x");
  auto seen = roundTrip(req);
  EXPECT_EQ(seen.header("User-Agent"), agentString(build::Version));
  EXPECT_EQ(seen.header("Accept"), "*/*");
  EXPECT_FALSE(req.headers.has("User-Agent"));
  EXPECT_FALSE(req.headers.has("Accept"));
  EXPECT_TRUE(req.headers.all().empty());
}

TEST_F(HeaderTransportTest, KeepsTheCallersOwnValuesAndFillsEmptyOnes) {
  struct Case {
    const char* userAgent;
    const char* accept;
    std::string wantAgent;
    std::string wantAccept;
  };
  const Case cases[] = {
      {"Custom/1.0", "application/json", "Custom/1.0", "application/json"},
      {"", "", agentString(build::Version), "*/*"},
      {"Custom/2.0", "", "Custom/2.0", "*/*"},
  };
  for (const Case& c : cases) {
    Request req;
    req.url = server.url("/x");
    req.headers.set("User-Agent", c.userAgent);
    req.headers.set("Accept", c.accept);
    auto seen = roundTrip(req);
    EXPECT_EQ(seen.header("User-Agent"), c.wantAgent) << c.userAgent;
    EXPECT_EQ(seen.header("Accept"), c.wantAccept) << c.accept;
    EXPECT_EQ(req.headers.get("User-Agent"), c.userAgent);
    EXPECT_EQ(req.headers.get("Accept"), c.accept);
  }
}

TEST_F(HeaderTransportTest, PassesTheInnerTransportsErrorsOnUnchanged) {
  Request req;
  req.url = "file:///etc/hostname";
  auto inner = newCurlTransport({})->RoundTrip(req);
  auto outer = transport.RoundTrip(req);
  ASSERT_FALSE(inner.has_value());
  ASSERT_FALSE(outer.has_value());
  EXPECT_EQ(outer.error().text(), inner.error().text());
  EXPECT_THAT(outer.error(), quelta::testing::ErrorIs(ErrUnsupportedScheme));
}

TEST(Clients, BothDecorateTheirRequests) {
  TestServer server;
  server.serveBytes("/x", "ok");
  for (const auto& client : {newAPIClient(), newDownloadClient()}) {
    auto resp = client->get(background(), server.url("/x"));
    ASSERT_TRUE(resp.has_value()) << resp.error().text();
    EXPECT_EQ((*resp)->status(), 200);
    EXPECT_EQ(server.lastRequest("/x")->header("User-Agent"), agentString(build::Version));
  }
}

}  // namespace
}  // namespace quelta::http
