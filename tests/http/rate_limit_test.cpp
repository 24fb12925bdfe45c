#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/io.hpp"
#include "http/rate_limit.hpp"
#include "support/test_server.hpp"

namespace quelta::http {
namespace {

using namespace std::chrono_literals;
using quelta::testing::TestServer;

TEST(ParseRate, ReadsBytesPerSecondAsCurlDoes) {
  struct Case {
    const char* text;
    std::optional<int64_t> want;
  } cases[] = {
      {"0", 0},          {"12345", 12345},       {"800k", 800 << 10}, {"800K", 800 << 10},
      {"5M", 5 << 20},   {"2g", int64_t{2} << 30}, {"", std::nullopt}, {"k", std::nullopt},
      {"-5M", std::nullopt}, {"5 M", std::nullopt}, {"5MB", std::nullopt}, {"1.5M", std::nullopt},
      {"99999999999G", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseRate(c.text), c.want) << c.text;
}

// The bytes of both downloads read to the end at once, and how long that took.
Clock::duration readBothAtOnce(const Client& client, const TestServer& server) {
  auto start = Clock::now();
  std::vector<std::jthread> readers;
  for (const char* path : {"/a", "/b"}) {
    readers.emplace_back([&client, &server, path] {
      auto resp = client.get(background(), server.url(path));
      ASSERT_TRUE(resp) << resp.error().text();
      auto body = readAll(**resp);
      ASSERT_TRUE(body) << body.error().text();
      EXPECT_EQ(body->size(), 192u << 10);
    });
  }
  readers.clear();
  return Clock::now() - start;
}

TEST(RateLimit, CapsTheSumOfConcurrentDownloadsNotEachOne) {
  TestServer server;
  server.serveBytes("/a", std::string(192 << 10, 'a'));
  server.serveBytes("/b", std::string(192 << 10, 'b'));
  auto limit = std::make_shared<RateLimit>(1 << 20);
  auto client = withRateLimit(newDownloadClient(), limit);
  // 384 KiB together at 1 MiB/s: well over a third of a second, whatever each connection does.
  EXPECT_GE(readBothAtOnce(*client, server), 330ms);

  // Without a rate the same client does not wait.
  limit->setRate(0);
  EXPECT_LT(readBothAtOnce(*client, server), 330ms);
}

TEST(RateLimit, DownloadsHeldBackByTheCapAreNotFailedAsTooSlow) {
  TestServer server;
  server.serveBytes("/a", std::string(32 << 10, 'a'));
  server.serveBytes("/b", std::string(32 << 10, 'b'));
  // Together at 32 KiB/s each download gets about 16 KiB/s: under the 64 KiB/s floor asked for,
  // which is meant for a slow server, not for the player's own cap.
  auto client = withRateLimit(newDownloadClient(), std::make_shared<RateLimit>(32 << 10));
  std::vector<std::jthread> readers;
  for (const char* path : {"/a", "/b"}) {
    readers.emplace_back([&client, &server, path] {
      Request req = downloadRequest(background(), server.url(path), 10s, Request::LowSpeed{64 << 10, 1s});
      auto resp = client->send(req);
      ASSERT_TRUE(resp) << resp.error().text();
      auto body = readAll(**resp);
      ASSERT_TRUE(body) << body.error().text();
      EXPECT_EQ(body->size(), 32u << 10);
    });
  }
}

TEST(RateLimit, EndedContextStopsTheDownloadInsteadOfWaiting) {
  TestServer server;
  server.serveBytes("/slow", std::string(1 << 20, 's'));
  // A mebibyte at 16 KiB/s would take a minute.
  auto client = withRateLimit(newDownloadClient(), std::make_shared<RateLimit>(16 << 10));
  auto [ctx, cancel] = withCancel(background());
  auto resp = client->get(ctx, server.url("/slow"));
  ASSERT_TRUE(resp);
  std::vector<char> first(4096);
  ASSERT_TRUE((*resp)->read(first));
  cancel();
  auto start = Clock::now();
  auto rest = readAll(**resp);
  ASSERT_FALSE(rest);
  EXPECT_TRUE(is(rest.error(), ErrCanceled)) << rest.error().text();
  EXPECT_LT(Clock::now() - start, 10s);
}

}  // namespace
}  // namespace quelta::http
