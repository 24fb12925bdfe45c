// The test server is shared by every suite that talks HTTP; these check the behaviours
// those suites lean on, through the real client.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "http/client.hpp"
#include "support/test_server.hpp"

namespace quelta::http {
namespace {

using namespace std::chrono_literals;
using quelta::testing::ServerRequest;
using quelta::testing::ServerResponse;
using quelta::testing::TestServer;

Request get(std::string url) {
  Request req;
  req.url = std::move(url);
  return req;
}

double millisSince(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

TEST(TestServer, StopsAtOnceWhileABodyIsPausedAndAClientWaits) {
  auto transport = newCurlTransport({});
  ResponsePtr open;
  Clock::time_point stopStarted;
  {
    TestServer server;
    server.servePaused("/p", std::string(100000, 'p'), 1000, 60s);
    server.serveBytes("/idle", "x");
    auto idle = transport->RoundTrip(get(server.url("/idle")));  // leaves a kept-alive connection
    ASSERT_TRUE(idle.has_value());
    char buf[16];
    ASSERT_TRUE((*idle)->read(buf).has_value());
    auto resp = transport->RoundTrip(get(server.url("/p")));
    ASSERT_TRUE(resp.has_value()) << resp.error().text();
    open = std::move(*resp);
    stopStarted = Clock::now();
  }
  EXPECT_LT(millisSince(stopStarted), 2000.0);
}

TEST(TestServer, RecordsRequestsAndRoutesByExactPathThenLongestPrefix) {
  TestServer server;
  server.routePrefix("/files/", [](const ServerRequest&, ServerResponse& r) { r.body = "files"; });
  server.routePrefix("/files/deep/", [](const ServerRequest&, ServerResponse& r) { r.body = "deep"; });
  server.route("/files/exact", [](const ServerRequest&, ServerResponse& r) { r.body = "exact"; });
  auto transport = newCurlTransport({});
  auto body = [&](const std::string& path) {
    auto resp = transport->RoundTrip(get(server.url(path)));
    if (!resp) return std::string("error");
    auto text = readAll(**resp);
    return std::to_string((*resp)->status()) + " " + text.value_or("?");
  };
  EXPECT_EQ(body("/files/a.bin"), "200 files");
  EXPECT_EQ(body("/files/deep/b.bin?v=2"), "200 deep");
  EXPECT_EQ(body("/files/exact"), "200 exact");
  EXPECT_EQ(body("/nothing"), "404 404 page not found\n");
  ASSERT_EQ(server.requests().size(), 4u);
  auto deep = server.lastRequest("/files/deep/b.bin");
  ASSERT_TRUE(deep.has_value());
  EXPECT_EQ(deep->query, "v=2");
  EXPECT_EQ(deep->param("v"), "2");
  EXPECT_EQ(deep->target, "/files/deep/b.bin?v=2");
  EXPECT_EQ(server.requestCount("/files/exact"), 1u);
  server.clearRequests();
  EXPECT_TRUE(server.requests().empty());
}

TEST(TestServer, HonoursRangesAndEntityTags) {
  TestServer server;
  server.serveBytes("/r", "0123456789");
  server.serveWithETag("/e", "body", "W/\"7\"");
  auto transport = newCurlTransport({});

  Request range = get(server.url("/r"));
  range.headers.set("Range", "bytes=2-5");
  auto part = transport->RoundTrip(range);
  ASSERT_TRUE(part.has_value());
  EXPECT_EQ((*part)->status(), 206);
  EXPECT_EQ(readAll(**part).value_or("?"), "2345");

  for (const char* tag : {"\"7\"", "W/\"7\"", "\"1\", W/\"7\"", "*"}) {
    Request conditional = get(server.url("/e"));
    conditional.headers.set("If-None-Match", tag);
    auto resp = transport->RoundTrip(conditional);
    ASSERT_TRUE(resp.has_value());
    EXPECT_EQ((*resp)->status(), 304) << tag;
  }
  Request stale = get(server.url("/e"));
  stale.headers.set("If-None-Match", "\"6\"");
  auto fresh = transport->RoundTrip(stale);
  ASSERT_TRUE(fresh.has_value());
  EXPECT_EQ((*fresh)->status(), 200);
  EXPECT_EQ(readAll(**fresh).value_or("?"), "body");
}

TEST(TestServer, GateHoldsTheAnswerUntilReleased) {
  TestServer server;
  auto beforeHeaders = server.serveGated("/h", "whole");
  auto midBody = server.serveGated("/b", "first-rest", 6);
  auto transport = newCurlTransport({});

  std::jthread headersGo([&] {
    EXPECT_TRUE(beforeHeaders->waitForArrivals(1));
    beforeHeaders->release();
  });
  auto whole = transport->RoundTrip(get(server.url("/h")));
  ASSERT_TRUE(whole.has_value()) << whole.error().text();
  EXPECT_EQ(readAll(**whole).value_or("?"), "whole");

  auto held = transport->RoundTrip(get(server.url("/b")));
  ASSERT_TRUE(held.has_value()) << held.error().text();
  char first[6];
  ASSERT_EQ((*held)->read(first).value_or(0), 6u);
  EXPECT_TRUE(midBody->waitForArrivals(1));
  EXPECT_EQ(midBody->arrivals(), 1u);
  midBody->release();
  EXPECT_EQ(readAll(**held).value_or("?"), "rest");
  EXPECT_EQ(server.serveGated("/never", "x")->arrivals(), 0u);
}

}  // namespace
}  // namespace quelta::http
