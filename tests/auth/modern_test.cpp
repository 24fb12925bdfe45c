/*
 * Runs the login against a local HTTPS server and checks what comes back for good, bad,
 * redirected, interrupted and refused answers. The fixture owns the server and builds the client
 * that trusts its certificate. A test sets a route or an endpoint, calls Login and then looks at
 * the session or at the error, whose text, identity and user message are separate checks. Where
 * credentials must not leave, a second server without TLS counts its connections.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <quelta/build_settings.hpp>
#include <thread>

#include "auth/auth.hpp"
#include "support/matchers.hpp"
#include "support/test_server.hpp"

namespace quelta::auth {
namespace {

using namespace std::chrono_literals;
using quelta::testing::BodyWriter;
using quelta::testing::ErrorIs;
using quelta::testing::ErrorText;
using quelta::testing::ServerRequest;
using quelta::testing::ServerResponse;
using quelta::testing::TestServer;
using ::testing::Not;

// Runs during static initialisation, ahead of the tests, because libcurl reads no_proxy from the
// environment. Without it, a proxy configured on the machine could receive the requests meant for
// the local servers. The last argument 1 replaces a value that is already set.
const bool directToLoopback = [] {
  return ::setenv("no_proxy", "127.0.0.1,localhost,::1", 1) == 0;
}();

// The password holds a quote, a space and a two-byte UTF-8 letter, so a mistake in JSON escaping
// or encoding shows in the request body.
const Credentials ann{"ann", "pa\"ss w\xc3\xb6rd", "HW-1", "MAC-1"};

class ModernLogin : public ::testing::Test {
 protected:
  // The client needs the CA file of the running server, so it is built in the body, after the
  // members exist, and the default Modern is then replaced.
  ModernLogin() {
    http::TransportOptions options;
    options.caBundle = server.caFile();
    auto client = std::make_shared<http::Client>(
        std::make_shared<http::headerTransport>(http::newCurlTransport(options)));
    modern = Modern(server.url("/api/v1/auth/login"), client);
  }

  // The handler runs after this function has returned, so it holds its own copies of status and
  // body. The table test calls this once per case on the same path and relies on the newest route
  // being the one that answers.
  void answer(int status, std::string body) {
    server.route("/api/v1/auth/login", [status, body](const ServerRequest&, ServerResponse& resp) {
      resp.status = status;
      resp.contentType = "application/json";
      resp.body = body;
    });
  }

  // A 200 whose body stops after its first bytes; the gate opens once they are out.
  std::future<void> answerStopsMidway() {
    // A promise cannot be copied, so the two nested handlers share one through a shared_ptr, which
    // also keeps it alive after this function returns. It can be set only once, so one route
    // serves one login.
    auto sent = std::make_shared<std::promise<void>>();
    server.route("/api/v1/auth/login", [sent](const ServerRequest&, ServerResponse& resp) {
      // The length is 200 but only 17 bytes are written, so the answer stays incomplete.
      resp.length = 200;
      resp.stream = [sent](BodyWriter& w) {
        if (!w.write(R"({"status": "ok", )")) return false;
        sent->set_value();
        // Holds the answer open far longer than the 300 ms deadline in the test below, so the
        // context ends the login and not the end of the stream.
        w.sleep(60s);
        return false;
      };
    });
    return sent->get_future();
  }

  // Declared before modern, so it is built first and destroyed last.
  TestServer server{TestServer::Https};
  Modern modern;
};

// Each case is one HTTP answer with the session or error it must give. The order of judgement
// shows in the mixed cases: a 503 fails although its body says ok, and a status of "OK" is a
// refusal although a token is present, so its code picks the error.
TEST_F(ModernLogin, JudgesEachAnswerOfTheService) {
  // With 8200 bytes the padding alone passes the 8192 limit, so the closing brace of that object
  // lies beyond it.
  std::string padding(8200, 'x');
  // An object that ends exactly at byte 8192, with more after it.
  std::string fits = R"({"status":"ok","token":"t-fit","pad":")";
  // The prefix has 38 bytes and the closing quote and brace take 2, so 8152 fillers bring the
  // object to exactly 8192.
  fits += std::string(8192 - fits.size() - 2, 'y') + "\"}";
  ASSERT_EQ(fits.size(), 8192u);
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string error;  // "" for success
    std::string message;
    Session session;
  };
  const std::vector<Case> cases = {
      {"ok with authId 7 and no store ticket",
       200,
       R"({"status":"ok","token":"tok-7","authId":7})",
       "",
       "",
       {"tok-7", 7, ""}},
      {"keys in any letter case, unknown keys ignored",
       200,
       R"({"STATUS":"ok","Token":"tok-8","AUTHID":8,"storeticket":"st","extra":[1]})",
       "",
       "",
       {"tok-8", 8, "st"}},
      {"bytes after the object are ignored",
       200,
       R"({"status":"ok","token":"tok-9","authId":9} trailing {)",
       "",
       "",
       {"tok-9", 9, ""}},
      {"an object that ends within the first 8192 bytes",
       200,
       fits + "more",
       "",
       "",
       {"t-fit", 0, ""}},
      {"status ok alone",
       200,
       R"({"status":"ok"})",
       "auth: server error: empty token",
       "Server error. Please try again.",
       {}},
      {"banned",
       200,
       R"({"status":"error","code":"banned"})",
       "auth: account banned",
       "This account is banned.",
       {}},
      {"codes compare exactly",
       200,
       R"({"status":"error","code":"BANNED"})",
       R"(auth: server error: unexpected code "BANNED")",
       "Server error. Please try again.",
       {}},
      {"a refusal without a code",
       200,
       R"({"status":"refused"})",
       R"(auth: server error: unexpected code "")",
       "Server error. Please try again.",
       {}},
      {"any status but ok is a refusal, also with a token",
       200,
       R"({"status":"OK","token":"t","code":"maintenance"})",
       "auth: server in maintenance",
       "The server is in maintenance. Please try again soon.",
       {}},
      {"503 with a JSON body",
       503,
       R"({"status":"ok","token":"t","authId":1})",
       "auth: server error: HTTP 503",
       "Server error. Please try again.",
       {}},
      {"authId as a string",
       200,
       R"({"status":"ok","token":"t","authId":"7"})",
       "auth: server error: bad response body",
       "Server error. Please try again.",
       {}},
      {"an object that does not end within 8192 bytes",
       200,
       R"({"status":"ok","token":"t","pad":")" + padding + "\"}",
       "auth: server error: bad response body",
       "Server error. Please try again.",
       {}},
      {"not an object",
       200,
       R"(["ok"])",
       "auth: server error: bad response body",
       "Server error. Please try again.",
       {}},
      {"an empty body",
       200,
       "",
       "auth: server error: bad response body",
       "Server error. Please try again.",
       {}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    answer(tc.status, tc.body);
    auto session = modern.Login(background(), ann);
    if (tc.error.empty()) {
      // An ASSERT leaves the whole test, which is needed here because the lines below dereference
      // the session.
      ASSERT_TRUE(session.has_value()) << session.error().text();
      EXPECT_EQ(session->Token, tc.session.Token);
      EXPECT_EQ(session->AuthID, tc.session.AuthID);
      EXPECT_EQ(session->StoreTicket, tc.session.StoreTicket);
      // A session that succeeded has no error to read, so the checks below must be skipped.
      continue;
    }
    ASSERT_FALSE(session.has_value());
    EXPECT_THAT(session.error(), ErrorText(tc.error));
    // The user sees this sentence, while the detailed text above is for diagnosis: an unexpected
    // code and a bad body share one message.
    EXPECT_EQ(Message(session.error()), tc.message);
  }
}

// The body is compared as one string, so key order, missing whitespace and escaping all count.
TEST_F(ModernLogin, SendsTheCredentialsAsCompactJsonInTheirKeyOrder) {
  answer(200, R"({"status":"ok","token":"t"})");
  ASSERT_TRUE(modern.Login(background(), ann).has_value());
  auto seen = server.lastRequest("/api/v1/auth/login");
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->method, "POST");
  EXPECT_EQ(seen->body,
            "{\"username\":\"ann\",\"password\":\"pa\\\"ss "
            "w\xc3\xb6rd\",\"hwid\":\"HW-1\",\"macid\":\"MAC-1\"}");
  EXPECT_EQ(seen->header("Content-Type"), "application/json");
  EXPECT_EQ(seen->header("Accept"), "application/json");
  EXPECT_EQ(seen->header("User-Agent"), http::agentString(build::Version));
}

TEST_F(ModernLogin, OnlyAnHttpsEndpointGetsTheCredentials) {
  answer(200, R"({"status":"ok","token":"t"})");
  // The scheme is tested in any letter case; the endpoint itself goes out unchanged.
  modern.Endpoint = "HTTPS://127.0.0.1:" + std::to_string(server.port()) + "/api/v1/auth/login";
  EXPECT_TRUE(modern.Login(background(), ann).has_value());

  TestServer plain;
  // The vector type is spelled out because a bare braced list mixing std::string and string
  // literals has no common type to deduce.
  for (const std::string& endpoint :
       std::vector<std::string>{plain.url("/api/v1/auth/login"), "ftp://127.0.0.1/login", ""}) {
    SCOPED_TRACE(endpoint);
    modern.Endpoint = endpoint;
    auto refused = modern.Login(background(), ann);
    ASSERT_FALSE(refused.has_value());
    EXPECT_THAT(refused.error(), ErrorIs(ErrServer));
    EXPECT_THAT(
        refused.error(),
        ErrorText("auth: server error: refusing to send credentials to non-HTTPS endpoint \"" +
                  endpoint + "\""));
  }
  // No connection at all means the scheme was refused before any network traffic, not after a
  // failed login.
  EXPECT_EQ(plain.connectionCount(), 0u);
}

// The target would answer with a valid login, so a client that followed the redirect would return
// a session and fail the test. 307 and 308 matter most, since they keep the method and body and
// would resend the password.
TEST_F(ModernLogin, ARedirectIsAnErrorAndItsTargetGetsNothing) {
  TestServer plain;
  plain.serveBytes("/api/v1/auth/login", R"({"status":"ok","token":"stolen"})", "application/json");
  for (int status : {302, 307, 308}) {
    SCOPED_TRACE(status);
    server.redirect("/api/v1/auth/login", plain.url("/api/v1/auth/login"), status);
    auto session = modern.Login(background(), ann);
    ASSERT_FALSE(session.has_value());
    EXPECT_THAT(session.error(), ErrorText("auth: server error: HTTP " + std::to_string(status)));
  }
  EXPECT_EQ(plain.connectionCount(), 0u);
}

TEST_F(ModernLogin, AContextThatEndsMidAnswerComesBackUnchanged) {
  struct Case {
    const char* name;
    bool cancel;
    const Error& want;
  };
  for (const auto& tc :
       {Case{"cancelled", true, ErrCanceled}, Case{"deadline", false, ErrDeadlineExceeded}}) {
    SCOPED_TRACE(tc.name);
    // Each round needs a fresh route, because the promise behind the previous one is already used
    // up.
    auto sent = answerStopsMidway();
    auto [ctx, cancel] = tc.cancel ? withCancel(background()) : withTimeout(background(), 300ms);
    std::thread canceller;
    // Waiting for the gate puts the cancel after the first bytes of the body went out. The thread
    // borrows sent by reference, which holds because it is joined before sent goes out of scope.
    if (tc.cancel) canceller = std::thread([&sent, cancel = cancel] { sent.wait(), cancel(); });
    auto session = modern.Login(ctx, ann);
    // Must come before the ASSERT below: leaving the test with a joinable thread would call
    // std::terminate.
    if (canceller.joinable()) canceller.join();
    ASSERT_FALSE(session.has_value());
    EXPECT_THAT(session.error(), ErrorIs(tc.want));
    // A body cut short by the context must not be reported as a bad response, which would be an
    // ErrServer.
    EXPECT_THAT(session.error(), Not(ErrorIs(ErrServer)));
    EXPECT_EQ(Message(session.error()), "Could not reach the server.");
    cancel();
  }
}

TEST_F(ModernLogin, ARefusedConnectionIsReturnedAsItCame) {
  modern.Endpoint = server.url("/api/v1/auth/login");
  // With the server stopped nothing listens on its port, so the connection itself fails before any
  // HTTP answer exists.
  server.stop();
  auto session = modern.Login(background(), ann);
  ASSERT_FALSE(session.has_value());
  EXPECT_THAT(session.error(), Not(ErrorIs(ErrServer)));
  EXPECT_EQ(Message(session.error()), "Could not reach the server.");
  // Error texts may end up in logs, so the password must not appear in them.
  EXPECT_THAT(session.error().text(), Not(::testing::HasSubstr(ann.Password)));
}

}  // namespace
}  // namespace quelta::auth
