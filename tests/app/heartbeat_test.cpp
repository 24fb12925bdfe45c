#include "app/heartbeat.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "auth/auth.hpp"
#include "devserver/server.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"

namespace quelta::app {
namespace {

using namespace std::chrono_literals;
using quelta::testing::ScopedEnv;
using quelta::testing::TempDir;
using quelta::testing::TestServer;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using ::testing::StartsWith;

const bool directToLoopback = [] {
  return ::setenv("no_proxy", "127.0.0.1,localhost,::1", 1) == 0;
}();

// Notes of a runner, from whichever thread it beats on.
struct NoteLog {
  std::mutex mu;
  std::vector<std::string> lines;
  std::function<void(const std::string&)> sink() {
    return [this](const std::string& line) {
      std::lock_guard lock(mu);
      lines.push_back(line);
    };
  }
  void clear() {
    std::lock_guard lock(mu);
    lines.clear();
  }
  std::vector<std::string> copy() {
    std::lock_guard lock(mu);
    return lines;
  }
};

// Waits until done() holds, for at most 30 s.
bool eventually(const std::function<bool()>& done) {
  for (auto end = Clock::now() + 30s; Clock::now() < end; std::this_thread::sleep_for(2ms))
    if (done()) return true;
  return false;
}

// A runner on a thread of its own; stop() cancels it and waits until it has returned.
class Running {
 public:
  explicit Running(std::function<void(const Context&)> run) {
    auto [ctx, cancel] = withCancel(background());
    cancel_ = cancel;
    thread_ = std::thread([run = std::move(run), ctx] { run(ctx); });
  }
  ~Running() { stop(); }
  // Stops the runner once done() holds (at most 30 s on).
  void stopWhen(const std::function<bool()>& done) {
    EXPECT_TRUE(eventually(done));
    stop();
  }
  // How long the runner took to return after the cancel.
  Clock::duration stop() {
    if (!thread_.joinable()) return {};
    auto asked = Clock::now();
    cancel_();
    thread_.join();
    return Clock::now() - asked;
  }

 private:
  CancelFunc cancel_;
  std::thread thread_;
};

// The in-process game service over HTTPS, a session it issued and an API client that trusts it.
class Heartbeat : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started =
        devserver::Server::start({.accounts = {{"demo", "demo-pass", 7, "ticket-7", ""}}});
    ASSERT_TRUE(started.has_value()) << started.error().text();
    server = std::move(*started);
    trust.set("QUELTA_CA_BUNDLE", certs.write("ca.pem", server->certificatePem()));
    client = http::newAPIClient();
    auto session = auth::Modern(server->tlsUrl() + std::string(devserver::SignInPath), client)
                       .Login(background(), {.Username = "demo", .Password = "demo-pass"});
    ASSERT_TRUE(session.has_value()) << session.error().text();
    facts = {.url = server->tlsUrl() + std::string(devserver::BeatPath),
             .client = client,
             .token = session->Token,
             .authID = session->AuthID,
             .pid = 4242,
             .launcherVersion = "v0.4.37",
             .gameVersion = 3,
             .clientSHA = std::string(64, 'a'),
             .interval = 20ms,
             .onNote = notes.sink()};
  }

  std::vector<devserver::Event> beats() const {
    std::vector<devserver::Event> out;
    for (auto& e : server->events())
      if (e.kind == "beat") out.push_back(e);
    return out;
  }

  TempDir certs;
  ScopedEnv trust;
  std::unique_ptr<devserver::Server> server;
  std::shared_ptr<http::Client> client;
  NoteLog notes;
  beatFacts facts;
};

TEST_F(Heartbeat, BeatsAtOnceThenInOrderWithTheSessionAndTheFacts) {
  facts.interval = 1h;  // only the beat at once can come within the test
  Running(heartbeatRunner(facts)).stopWhen([&] { return beats().size() == 1; });
  facts.interval = 20ms;
  Running(heartbeatRunner(facts)).stopWhen([&] { return beats().size() >= 4; });

  auto got = beats();
  ASSERT_GE(got.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    size_t seq = i == 0 ? 1 : i;
    EXPECT_EQ(got[i].method, "POST");
    EXPECT_THAT(got[i].params, ElementsAre(Pair("session", "known")));
    EXPECT_EQ(got[i].body,
              fmt::format(R"({{"seq":{},"pid":4242,"authId":7,"launcherVersion":"v0.4.37",)"
                          R"("gameVersion":3,"clientSha256":"{}"}})",
                          seq, std::string(64, 'a')));
  }
  EXPECT_THAT(notes.copy(), IsEmpty());
}

// A plain HTTPS server of the test's own, for what the game service does not record.
struct HeartbeatElsewhere : Heartbeat {
  void SetUp() override {
    Heartbeat::SetUp();
    trust.set("QUELTA_CA_BUNDLE", other.caFile());
    facts.client = http::newAPIClient();
    facts.url = other.url("/beat");
  }
  // The client's idle connection goes first, so the server does not wait for it to time out.
  void TearDown() override { facts.client.reset(); }
  TestServer other{TestServer::Https};
};

TEST_F(HeartbeatElsewhere, SendsTheTokenOnlyInItsHeaderAndFollowsNoRedirect) {
  other.serveBytes("/beat", R"({"status":"ok"})", "application/json");
  other.redirect("/moved", "/beat");
  facts.interval = 1h;

  Running(heartbeatRunner(facts)).stopWhen([&] { return other.requestCount("/beat") == 1; });
  auto seen = other.lastRequest("/beat");
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->method, "POST");
  EXPECT_EQ(seen->target, "/beat");
  EXPECT_EQ(seen->header("Authorization"), "Bearer " + facts.token);
  EXPECT_EQ(seen->header("Content-Type"), "application/json");
  EXPECT_EQ(seen->header("Accept"), "application/json");
  EXPECT_EQ(seen->body.find(facts.token), std::string::npos);

  facts.url = other.url("/moved");
  Running(heartbeatRunner(facts)).stopWhen([&] { return notes.copy().size() == 1; });
  EXPECT_EQ(other.requestCount("/moved"), 1u);
  EXPECT_EQ(other.requestCount("/beat"), 1u);
  EXPECT_THAT(notes.copy(), ElementsAre("heartbeat: http 302"));
}

TEST_F(Heartbeat, AFailedBeatIsNotedAndTheNextOneGoesOn) {
  auto gone = devserver::Server::start({});
  ASSERT_TRUE(gone.has_value());
  const std::string refused = (*gone)->tlsUrl() + std::string(devserver::BeatPath);
  gone->reset();

  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string note;
    size_t recorded;  // beats the service records meanwhile
  };
  const beatFacts base = facts;
  const Case cases[] = {
      {"503",
       [&] {
         server->addFault({.path = std::string(devserver::BeatPath), .status = 503, .times = 2});
       },
       "heartbeat: http 503", 1},
      {"an unknown session", [&] { facts.token = "not-issued"; }, "heartbeat: http 401", 2},
      {"a refused connection", [&] { facts.url = refused; },
       "heartbeat: Post \"" + refused + "\": ", 0},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    facts = base;
    facts.onNote = notes.sink();
    notes.clear();
    size_t before = beats().size();
    tc.arrange();
    Running(heartbeatRunner(facts)).stopWhen([&] {
      return notes.copy().size() >= 2 && beats().size() >= before + tc.recorded;
    });
    auto lines = notes.copy();
    ASSERT_GE(lines.size(), 2u);
    for (const auto& line : lines) EXPECT_THAT(line, StartsWith(tc.note));
  }
}

TEST_F(HeartbeatElsewhere, ReadsOnlyTheStartOfAnEndlessAnswer) {
  other.serveEndless("/beat");
  Running(heartbeatRunner(facts)).stopWhen([&] { return other.requestCount("/beat") >= 3; });
  EXPECT_THAT(notes.copy(), IsEmpty());
}

TEST_F(HeartbeatElsewhere, ReturnsAtOnceWhenCancelledWhileABeatHangs) {
  for (size_t sendFirst : {size_t{0}, size_t{5}}) {  // before the headers, then mid-body
    SCOPED_TRACE(sendFirst);
    auto gate = other.serveGated("/beat", R"({"status":"ok"})", sendFirst);
    Running run(heartbeatRunner(facts));
    ASSERT_TRUE(gate->waitForArrivals(1));
    EXPECT_LT(run.stop(), 100ms);
    gate->release();
  }
  EXPECT_THAT(notes.copy(), IsEmpty());
}

}  // namespace
}  // namespace quelta::app
