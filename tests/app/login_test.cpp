#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/app.hpp"
#include "app/play.hpp"
#include "core/json.hpp"
#include "hwid/hwid.hpp"
#include "support/matchers.hpp"
#include "support/scoped_env.hpp"
#include "support/test_server.hpp"

namespace quelta::app {
namespace {

using quelta::testing::ErrorIs;
using quelta::testing::ScopedEnv;
using quelta::testing::ServerRequest;
using quelta::testing::ServerResponse;
using quelta::testing::TestServer;

// Set during static initialization, before any test runs, so that a proxy configured on the
// machine does not catch the loopback requests.
const bool directToLoopback = [] {
  return ::setenv("no_proxy", "127.0.0.1,localhost,::1", 1) == 0;
}();

// A sign-in service on loopback HTTPS that the API client of a new App trusts.
class AppLogin : public ::testing::Test {
 protected:
  AppLogin() : trust("QUELTA_CA_BUNDLE", server.caFile()) {
    server.route("/login", [](const ServerRequest&, ServerResponse& resp) {
      resp.contentType = "application/json";
      resp.body = R"({"status":"ok","token":"tok","authId":7,"storeTicket":"st"})";
    });
    cfg.AuthURL = server.url("/login");
  }

  // Has to stay above trust, whose initializer asks the running server for its CA file; members
  // are built in the order of declaration.
  TestServer server{TestServer::Https};
  ScopedEnv trust;
  config::Config cfg;
};

TEST_F(AppLogin, WithoutAnAuthenticatorSignsInAtAuthURLThroughTheAPIClient) {
  auto a = New(nullptr, cfg);
  // The cast gives null for any other authenticator, so the assertion also pins the default type.
  auto* modern = dynamic_cast<auth::Modern*>(a->Auth.get());
  ASSERT_NE(modern, nullptr);
  EXPECT_EQ(modern->Endpoint, cfg.AuthURL);
  EXPECT_EQ(modern->Client, a->Client);

  auto session = a->Login(background(), " ann ", "secret ");
  ASSERT_TRUE(session.has_value()) << session.error().text();
  EXPECT_EQ(session->Token, "tok");
  EXPECT_EQ(session->AuthID, 7);
  EXPECT_EQ(session->StoreTicket, "st");
  auto seen = server.lastRequest("/login");
  ASSERT_TRUE(seen.has_value());
  auto sent = json::decodeDocument<auth::modernRequest>(seen->body);
  ASSERT_TRUE(sent.has_value());
  // The caller trims; the identifiers are this machine's.
  EXPECT_EQ(sent->Username, " ann ");
  EXPECT_EQ(sent->Password, "secret ");
  EXPECT_EQ(sent->HWID, hwid::HWID());
  EXPECT_EQ(sent->MACID, hwid::MACID());
}

TEST_F(AppLogin, UsesTheAuthenticatorItIsGiven) {
  // AuthURL still names /login, which would answer with a session, so the failure below proves
  // that the given authenticator was used.
  auto given = std::make_shared<auth::Modern>(server.url("/elsewhere"), nullptr);
  auto a = New(given, cfg);
  EXPECT_EQ(a->Auth, given);
  auto session = a->Login(background(), "ann", "secret");
  ASSERT_FALSE(session.has_value());
  EXPECT_THAT(session.error(), ErrorIs(auth::ErrServer));  // the route answers 404
  EXPECT_EQ(server.requestCount("/elsewhere"), 1u);
  EXPECT_EQ(server.requestCount("/login"), 0u);
}

TEST_F(AppLogin, PlainLaunchNeedsNoSignInAndSendsNothing) {
  cfg.PlainLaunch = true;
  auto session = New(nullptr, cfg)->Login(background(), "ann", "secret");
  ASSERT_TRUE(session.has_value()) << session.error().text();
  EXPECT_EQ(session->Token, "");
  EXPECT_EQ(session->AuthID, 0);
  EXPECT_EQ(session->StoreTicket, "");
  // Counts connections and not requests, so even a TLS handshake without a request would fail
  // this.
  EXPECT_EQ(server.connectionCount(), 0u);
}

TEST_F(AppLogin, APlayAttemptWhoseSignInFailsGivesItsReservationBackAndSaysWhy) {
  cfg.AuthURL = server.url("/refused");  // the route answers 404
  auto a = New(nullptr, cfg);
  auto reserved = PlayAttempt::Reserve(*a, "ann", false);
  ASSERT_TRUE(std::holds_alternative<PlayAttempt>(reserved));
  EXPECT_TRUE(a->Clients->Busy());
  std::vector<PlayStep> steps;
  PlayOutcome outcome =
      std::get<PlayAttempt>(reserved).Run(background(), "secret", [&](PlayStep s) { steps.push_back(s); });
  EXPECT_EQ(outcome.Result, PlayOutcome::Kind::SignInFailed);
  EXPECT_EQ(outcome.Sentence, SignInFailureText(outcome.Cause));
  EXPECT_THAT(outcome.Cause, ErrorIs(auth::ErrServer));
  EXPECT_THAT(steps, ::testing::ElementsAre(PlayStep::SigningIn));
  EXPECT_FALSE(a->Clients->Busy()) << "the reservation was given back";
}

TEST_F(AppLogin, ASecondAttemptForAReservedAccountIsRefusedWithItsSentence) {
  auto a = New(nullptr, cfg);
  auto first = PlayAttempt::Reserve(*a, "ann", true);
  ASSERT_TRUE(std::holds_alternative<PlayAttempt>(first));
  auto second = PlayAttempt::Reserve(*a, " ANN ", true);
  ASSERT_TRUE(std::holds_alternative<PlayOutcome>(second));
  EXPECT_EQ(std::get<PlayOutcome>(second).Result, PlayOutcome::Kind::Refused);
  EXPECT_EQ(std::get<PlayOutcome>(second).Sentence, " ANN  is already playing.");
  EXPECT_EQ(server.requestCount("/login"), 0u) << "a refusal sends nothing";
}

TEST(PlaySentences, ARefusalNamesTheAccountTheRunningGameOrTheErrorItself) {
  EXPECT_EQ(RefusalText(Error::wrap(ErrAlreadyPlaying, "play"), "demo"), "demo is already playing.");
  EXPECT_EQ(RefusalText(ErrClientRunning, "demo"), "The game is already running.");
  EXPECT_EQ(RefusalText(Error::make("disk on fire"), "demo"), "disk on fire");
}

}  // namespace
}  // namespace quelta::app
