/*
 * Runs heartbeat senders against HTTPS servers in the test process and compares what arrives with
 * what was configured. The fixtures gather the endpoint, client, session token and client details
 * in one set of facts; a test changes them, starts a runner on its own thread, polls until enough
 * requests or notes have come, then cancels and joins. Later tests let an App launch real shell
 * scripts as game clients and match beats to them by process id. Servers and runners work on other
 * threads, so notes and exit reports are read under a mutex.
 */
#include "app/heartbeat.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <quelta/build_settings.hpp>
#include <thread>
#include <tuple>

#include "app/app.hpp"
#include "auth/auth.hpp"
#include "core/json.hpp"
#include "core/sha256.hpp"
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

// Set during static initialisation, before a test body builds a client, so that a proxy named in
// the environment is not used for the loopback servers. The last argument of 1 replaces a value
// that is already set.
const bool directToLoopback = [] {
  return ::setenv("no_proxy", "127.0.0.1,localhost,::1", 1) == 0;
}();

// Notes of a runner, from whichever thread it beats on.
struct NoteLog {
  std::mutex mu;
  std::vector<std::string> lines;
  // The returned function holds a bare pointer to this log, so the log must outlive every runner
  // it is given to.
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
  // Hands out a copy made under the lock, so a test can walk through the lines while a runner is
  // still adding to them.
  std::vector<std::string> copy() {
    std::lock_guard lock(mu);
    return lines;
  }
};

// Waits until done() holds, for at most 30 s.
bool eventually(const std::function<bool()>& done) {
  // The condition is looked at right away and then about every 2 ms, on the calling thread. It
  // must therefore take whatever locks it needs itself, as beats() and copy() leave to their
  // owners.
  for (auto end = Clock::now() + 30s; Clock::now() < end; std::this_thread::sleep_for(2ms))
    if (done()) return true;
  return false;
}

// A runner on a thread of its own; stop() cancels it and waits until it has returned.
class Running {
 public:
  // The thread keeps its own copies of the function and the context, so it does not depend on the
  // constructor's locals.
  explicit Running(std::function<void(const Context&)> run) {
    auto [ctx, cancel] = withCancel(background());
    cancel_ = cancel;
    thread_ = std::thread([run = std::move(run), ctx] { run(ctx); });
  }
  // Joining here matters when a failed ASSERT leaves a test early: destroying a std::thread that
  // is still joinable would end the whole test program.
  ~Running() { stop(); }
  // Stops the runner once done() holds (at most 30 s on).
  void stopWhen(const std::function<bool()>& done) {
    // An EXPECT rather than an ASSERT, so the runner is stopped even when the condition was not
    // met in time.
    EXPECT_TRUE(eventually(done));
    stop();
  }
  // How long the runner took to return after the cancel.
  Clock::duration stop() {
    // A second call, such as the destructor's after an explicit stop, finds the thread joined and
    // returns a zero duration.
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
    // The CA bundle is in the environment before the client is built, so a client that reads it on
    // creation accepts the server's certificate. Keep this order.
    trust.set("QUELTA_CA_BUNDLE", certs.write("ca.pem", server->certificatePem()));
    client = http::newAPIClient();
    auto session = auth::Modern(server->tlsUrl() + std::string(devserver::SignInPath), client)
                       .Login(background(), {.Username = "demo", .Password = "demo-pass"});
    ASSERT_TRUE(session.has_value()) << session.error().text();
    // The pid is only a number to report; no process stands behind it. The short interval lets a
    // test see several beats quickly, and tests that need exactly one raise it to an hour.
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

  // Members go in reverse order: facts before the notes its callback points to, and the client
  // before the server it talks to.
  TempDir certs;
  ScopedEnv trust;
  std::unique_ptr<devserver::Server> server;
  std::shared_ptr<http::Client> client;
  NoteLog notes;
  BeatFacts facts;
};

TEST_F(Heartbeat, BeatsAtOnceThenInOrderWithTheSessionAndTheFacts) {
  facts.interval = 1h;  // only the beat at once can come within the test
  // The runner has been joined by the end of this statement, so the facts can be changed on the
  // next line without a race.
  Running(heartbeatRunner(facts)).stopWhen([&] { return beats().size() == 1; });
  facts.interval = 20ms;
  Running(heartbeatRunner(facts)).stopWhen([&] { return beats().size() >= 4; });

  auto got = beats();
  ASSERT_GE(got.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    // The first runner sent one beat and the second began again at 1, so the four recorded numbers
    // are 1, 1, 2, 3: index 0 gives 1, and from there the index is the number.
    size_t seq = i == 0 ? 1 : i;
    EXPECT_EQ(got[i].method, "POST");
    EXPECT_THAT(got[i].params, ElementsAre(Pair("session", "known")));
    // The whole body is compared as text, so the order of the fields and the lack of spaces are
    // part of what is checked.
    EXPECT_EQ(got[i].body,
              fmt::format(R"({{"seq":{},"pid":4242,"authId":7,"launcherVersion":"v0.4.37",)"
                          R"("gameVersion":3,"clientSha256":"{}"}})",
                          seq, std::string(64, 'a')));
  }
  EXPECT_THAT(notes.copy(), IsEmpty());
}

// A plain HTTPS server of the test's own, for what the game service does not record.
struct HeartbeatElsewhere : Heartbeat {
  // The base comes first because the token is issued by its server. The trust setting then moves
  // to the other server's CA, which takes a new client, and only facts points at it; the inherited
  // client member stays as it was.
  void SetUp() override {
    Heartbeat::SetUp();
    trust.set("QUELTA_CA_BUNDLE", other.caFile());
    facts.client = http::newAPIClient();
    facts.url = other.url("/beat");
  }
  // The client's idle connection goes first, so the server does not wait for it to time out.
  void TearDown() override { facts.client.reset(); }
  // Built before SetUp runs, so its CA file and address are ready there. As a member of the
  // derived class it is destroyed before the base's members, which is why TearDown lets go of the
  // client first.
  TestServer other{TestServer::Https};
};

TEST_F(HeartbeatElsewhere, SendsTheTokenOnlyInItsHeaderAndFollowsNoRedirect) {
  other.serveBytes("/beat", R"({"status":"ok"})", "application/json");
  other.redirect("/moved", "/beat");
  // With an hour between beats each runner sends just one, so the request counts below can be
  // exact.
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
  // The redirect's target would count a second request if it were followed. The count for /beat
  // staying at 1 and the 302 turning up as a note show that the runner took the redirect as the
  // answer.
  Running(heartbeatRunner(facts)).stopWhen([&] { return notes.copy().size() == 1; });
  EXPECT_EQ(other.requestCount("/moved"), 1u);
  EXPECT_EQ(other.requestCount("/beat"), 1u);
  EXPECT_THAT(notes.copy(), ElementsAre("heartbeat: HTTP 302 Found"));
}

TEST_F(Heartbeat, AFailedBeatIsNotedAndTheNextOneGoesOn) {
  auto gone = devserver::Server::start({});
  ASSERT_TRUE(gone.has_value());
  // The address is taken while the server is up; once it is shut down, nothing of this test
  // listens there and a connection is refused.
  const std::string refused = (*gone)->tlsUrl() + std::string(devserver::BeatPath);
  gone->reset();

  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string note;
    size_t recorded;  // beats the service records meanwhile
  };
  const BeatFacts base = facts;
  const Case cases[] = {
      {"503",
       [&] {
         // Two failures give the two notes the test waits for. The third beat gets through and is
         // the one recorded, which shows that the runner went on after the errors.
         server->addFault({.path = std::string(devserver::BeatPath), .status = 503, .times = 2});
       },
       "heartbeat: HTTP 503 Service Unavailable", 1},
      {"an unknown session", [&] { facts.token = "not-issued"; }, "heartbeat: HTTP 401 Unauthorized", 2},
      {"a refused connection", [&] { facts.url = refused; },
       "heartbeat: Post \"" + refused + "\": ", 0},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Starting again from the base keeps one case's token or address out of the next.
    facts = base;
    facts.onNote = notes.sink();
    notes.clear();
    // The server's record is not cleared between cases, so new beats are counted from here. With 5
    // recorded before, the 503 case waits for 6 and the unknown session for 7.
    size_t before = beats().size();
    tc.arrange();
    Running(heartbeatRunner(facts)).stopWhen([&] {
      return notes.copy().size() >= 2 && beats().size() >= before + tc.recorded;
    });
    auto lines = notes.copy();
    ASSERT_GE(lines.size(), 2u);
    // Only the beginning is compared, since the text after the address of a refused connection is
    // left open. There may be more than two notes, and each must fit.
    for (const auto& line : lines) EXPECT_THAT(line, StartsWith(tc.note));
  }
}

TEST_F(HeartbeatElsewhere, ReadsOnlyTheStartOfAnEndlessAnswer) {
  other.serveEndless("/beat");
  // A third request can come only if the earlier beats ended although their answers did not. The
  // empty notes then show that cutting an answer short is not treated as a failure.
  Running(heartbeatRunner(facts)).stopWhen([&] { return other.requestCount("/beat") >= 3; });
  EXPECT_THAT(notes.copy(), IsEmpty());
}

TEST_F(HeartbeatElsewhere, ReturnsAtOnceWhenCancelledWhileABeatHangs) {
  for (size_t sendFirst : {size_t{0}, size_t{5}}) {  // before the headers, then mid-body
    SCOPED_TRACE(sendFirst);
    auto gate = other.serveGated("/beat", R"({"status":"ok"})", sendFirst);
    Running run(heartbeatRunner(facts));
    // Waiting for the request to reach the server makes sure that the cancel falls into a beat
    // under way, not before it.
    ASSERT_TRUE(gate->waitForArrivals(1));
    EXPECT_LT(run.stop(), 100ms);
    // Released only after the time is taken, so the answer cannot be what ended the beat.
    gate->release();
  }
  EXPECT_THAT(notes.copy(), IsEmpty());
}

// The launcher's own heartbeats: an App whose API client trusts the service, a signed-in
// session, and clients that run until the test ends them.
class PlayHeartbeat : public Heartbeat {
 protected:
  void SetUp() override {
    Heartbeat::SetUp();
    env.set("XDG_CONFIG_HOME", settings.path());
    config::Config cfg;
    cfg.GameDir = game.path();
    cfg.BeatURL = facts.url;
    a = New(nullptr, cfg);
    a->Limits.heartbeatInterval = 20ms;
    a->OnNote = notes.sink();
    // The beat count is taken together with the exit, so a test can later tell whether a beat came
    // after the report.
    a->Clients->OnExit = [this](const RunningClient& client, const Error&) {
      std::lock_guard lock(mu);
      exits.push_back({client.PID, Clock::now(), beats().size()});
      cv.notify_all();
    };
    // With exec the shell becomes sleep under the same pid, so killing that pid ends the client
    // and leaves no child behind.
    putClient("#!/bin/sh\nexec sleep 60\n");
  }
  void TearDown() override {
    for (int pid : started) ::kill(pid, SIGKILL);
    // The exit callback uses the mutex, condition variable and list of this fixture, which are
    // destroyed before the App. Waiting for a report from every started client keeps a late
    // callback from touching them.
    std::unique_lock lock(mu);
    cv.wait_for(lock, 30s, [&] { return exits.size() == started.size(); });
  }

  // Puts a new Client.exe in place (a rename, so a running one keeps its file) and a
  // manifest that names it, as an update would.
  void putClient(const std::string& script, int64_t version = 1) {
    std::string tmp = game.write("Client.exe.new", script);
    std::filesystem::rename(tmp, game.file("Client.exe"));
    manifest::Manifest m;
    m.Version = version;
    // The digest is computed from the script just put in place, so the check at launch finds the
    // two equal.
    m.Files.push_back({.Path = "Client.exe", .SHA256 = sha256Hex(script)});
    a->noteManifest(&m);
  }
  Result<RunningClient> play(const std::string& account, const std::string& token) {
    auto slot = a->Clients->Reserve(account, true);
    if (!slot) return Unexpected(slot.error());
    auto client = a->Play(*slot, token, facts.authID, "ticket-7");
    if (client) started.push_back(client->PID);
    return client;
  }
  // Clients running side by side share one server record; the pid in the body tells their beats
  // apart.
  std::vector<devserver::Event> beatsOf(int pid) const {
    std::vector<devserver::Event> out;
    for (auto& e : beats())
      if (json::parse(e.body).value_or(json::Value())["pid"] == pid) out.push_back(e);
    return out;
  }

  struct Exit {
    int pid;
    Clock::time_point at;
    size_t beatsSoFar;
  };
  // Ends the client and waits for its exit report.
  Exit end(int pid) {
    ::kill(pid, SIGKILL);
    std::unique_lock lock(mu);
    Exit* found = nullptr;
    cv.wait_for(lock, 30s, [&] {
      for (auto& e : exits)
        if (e.pid == pid) found = &e;
      return found != nullptr;
    });
    // Copied while the lock is still held, because another exit could move the list's elements.
    // After a timeout the pid is 0, which callers can compare with the one they asked for.
    return found ? *found : Exit{};
  }

  ScopedEnv env;
  TempDir settings;
  TempDir game;
  std::shared_ptr<App> a;
  std::vector<int> started;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Exit> exits;
};

TEST_F(PlayHeartbeat, EachClientReportsWhatItWasLaunchedWith) {
  auto first = play("ann", facts.token);
  ASSERT_TRUE(first.has_value()) << first.error().text();
  // Read before the next launch, which replaces the measured digest.
  const std::string firstSHA = a->measured();
  putClient("#!/bin/sh\n# the next version\nexec sleep 60\n", 2);
  auto second = play("bob", facts.token);
  ASSERT_TRUE(second.has_value()) << second.error().text();
  const std::string secondSHA = a->measured();
  ASSERT_NE(firstSHA, secondSHA);

  ASSERT_TRUE(eventually(
      [&] { return beatsOf(first->PID).size() >= 3 && beatsOf(second->PID).size() >= 3; }));
  for (auto [client, sha, version] :
       {std::tuple{*first, firstSHA, 1}, std::tuple{*second, secondSHA, 2}}) {
    SCOPED_TRACE(client.Account);
    auto got = beatsOf(client.PID);
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_THAT(got[i].params, ElementsAre(Pair("session", "known")));
      // Each client has its own count from 1, so index 0 carries 1 and index 2 carries 3, however
      // the two clients' beats interleave.
      EXPECT_EQ(got[i].body, fmt::format(R"({{"seq":{},"pid":{},"authId":7,"launcherVersion":"{}",)"
                                         R"("gameVersion":{},"clientSha256":"{}"}})",
                                         i + 1, client.PID, build::Version, version, sha));
    }
  }
  EXPECT_THAT(notes.copy(), ::testing::Each(::testing::Not(StartsWith("heartbeat"))));
}

TEST_F(PlayHeartbeat, TheExitIsReportedAtOnceThoughABeatHangsAndNoBeatFollowsIt) {
  auto client = play("ann", facts.token);
  ASSERT_TRUE(client.has_value()) << client.error().text();
  ASSERT_TRUE(eventually([&] { return beatsOf(client->PID).size() >= 2; }));
  server->addFault({.kind = devserver::Fault::Kind::Stall,
                    .path = std::string(devserver::BeatPath),
                    .pause = 60s});
  // Read after the fault is in place, so a higher count means that a beat has run into the stall.
  int before = server->requests(devserver::BeatPath);
  ASSERT_TRUE(eventually([&] { return server->requests(devserver::BeatPath) > before; }));

  auto killed = Clock::now();
  Exit exit = end(client->PID);
  ASSERT_EQ(exit.pid, client->PID);
  EXPECT_LT(exit.at - killed, 200ms);
  // Ten intervals of 20 ms are 200 ms, enough for several beats if the runner were still going.
  std::this_thread::sleep_for(10 * a->Limits.heartbeatInterval);
  EXPECT_EQ(beats().size(), exit.beatsSoFar);
}

TEST_F(PlayHeartbeat, NothingIsSentWithoutAnHttpsEndpointOrASession) {
  struct Case {
    const char* name;
    std::string beatURL;
    std::string token;
    std::vector<std::string> notes;
  };
  const std::string http = server->url() + std::string(devserver::BeatPath);
  for (const auto& tc :
       {Case{"no endpoint", "", facts.token, {}}, Case{"a plain launch", facts.url, "", {}},
        Case{"plain HTTP",
             http,
             facts.token,
             {"heartbeat: refusing to send the session token to non-HTTPS endpoint \"" + http +
              "\""}}}) {
    SCOPED_TRACE(tc.name);
    notes.clear();
    a->Config.BeatURL = tc.beatURL;
    EXPECT_FALSE(static_cast<bool>(a->Heartbeat(tc.token, 7, "ticket-7", 4242)));
    EXPECT_EQ(notes.copy(), tc.notes);
  }
  // Only the making of a runner is checked. It is not run, so nothing has to listen on this port.
  a->Config.BeatURL = "HTTPS://127.0.0.1:1/beat";
  EXPECT_TRUE(static_cast<bool>(a->Heartbeat(facts.token, 7, "ticket-7", 4242)))
      << "the scheme is compared in lower case";

  // A plain launch plays to its end without a beat.
  a->Config.BeatURL = facts.url;
  putClient("#!/bin/sh\nexit 0\n");
  auto client = play("ann", "");
  ASSERT_TRUE(client.has_value()) << client.error().text();
  // The script ends by itself; this call is for its wait, which also finds an exit reported
  // earlier.
  end(client->PID);
  EXPECT_EQ(server->requests(devserver::BeatPath), 0);
}

}  // namespace
}  // namespace quelta::app
