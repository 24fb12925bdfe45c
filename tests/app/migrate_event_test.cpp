// Migration events as the game service's event endpoint receives them.
#include <gtest/gtest.h>

#include <chrono>

#include "app/app.hpp"
#include "devserver/server.hpp"
#include "http/client.hpp"
#include "selfupdate/version.hpp"

namespace quelta::app {
namespace {

// delay() is virtual so that a derived fixture can choose how late the endpoint answers. SetUp
// runs after construction has finished, so the call reaches the override.
class ReportMigration : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = devserver::Server::start({.tlsPort = -1, .eventDelay = delay()});
    ASSERT_TRUE(started) << started.error().text();
    server = std::move(*started);
    a.Client = http::newAPIClient();
    a.Config.EventURL = server->url() + std::string(devserver::EventPath);
  }
  virtual std::chrono::milliseconds delay() const { return {}; }

  std::unique_ptr<devserver::Server> server;
  App a;
};

// The expected query has its keys in the order channel, event, reason, result, version. An empty
// reason keeps its key, as in "&reason=&result=done".
TEST_F(ReportMigration, SendsOnePostWithTheQueryInKeyOrder) {
  const std::string tail = "&version=" + http::queryEscape(selfupdate::Version);
  const std::string head =
      "channel=" + http::queryEscape(selfupdate::Channel) + "&event=migrate&reason=";
  // The last case needs escaping: "move: a b&c=d" must arrive as "move%3A+a+b%26c%3Dd", since a
  // bare "&" would begin a new key.
  struct Case {
    std::string result, reason, query;
  } cases[] = {
      {"handover", "", head + "&result=handover" + tail},
      {"skipped", "readonly-declined-denied",
       head + "readonly-declined-denied&result=skipped" + tail},
      {"failed", "clean", head + "clean&result=failed" + tail},
      {"failed", "cleanup", head + "cleanup&result=failed" + tail},
      {"done", "", head + "&result=done" + tail},
      {"skipped", "move: a b&c=d", head + "move%3A+a+b%26c%3Dd&result=skipped" + tail},
  };
  for (const auto& c : cases) reportMigration(a, c.result, c.reason);
  auto events = server->events();
  ASSERT_EQ(events.size(), std::size(cases));
  for (size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].kind, "event");
    EXPECT_EQ(events[i].method, "POST");
    EXPECT_EQ(events[i].query, cases[i].query);
  }
}

// The server keeps running here, so the zero counts show that no request was made, not that one
// failed.
TEST_F(ReportMigration, NothingIsSentWithoutAnEventAddress) {
  a.Config.EventURL.clear();
  reportMigration(a, "done", "");
  EXPECT_EQ(server->requests(devserver::EventPath), 0);
  EXPECT_TRUE(server->events().empty());
}

class LateEventEndpoint : public ReportMigration {
  std::chrono::milliseconds delay() const override { return std::chrono::seconds(30); }
};

// The answer is due after 30 seconds. The lower bound shows that the call really waits for it, the
// upper one that it gives up near five seconds. The event is already recorded by then.
TEST_F(LateEventEndpoint, CostsAtMostTheFiveSecondLimit) {
  auto start = std::chrono::steady_clock::now();
  reportMigration(a, "done", "");
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(server->events().size(), 1u);
  EXPECT_GE(took, std::chrono::milliseconds(4500));
  EXPECT_LT(took, std::chrono::milliseconds(7000));
}

}  // namespace
}  // namespace quelta::app
