// A play whose sign-in answers with a sentinel session: the token reaches the game client's
// command line and nothing of the launcher's own, neither its log nor the diagnostics.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "core/files.hpp"
#include "e2e.hpp"
#include "support/test_server.hpp"

namespace quelta::e2e {
namespace {

using namespace std::chrono_literals;
using testing::Outcome;
using testing::programPath;
using testing::Subprocess;
using ::testing::HasSubstr;
using ::testing::Not;

// Plays the demo once with three recognisable secrets and then looks for them in what the launcher
// keeps. The token and the ticket come in the answer of a test sign-in server, the password goes
// in over standard input. After the play has ended, the diagnostics are exported, and both the
// state folder and the unpacked archive are searched.
constexpr const char* sentinelToken = "tok-sentinel-play-0123456789";
constexpr const char* sentinelTicket = "ticket-sentinel-play";
constexpr const char* sentinelPassword = "pw-sentinel-play-secret";

class PlayDiagnostics : public ServedDemo {};

TEST_F(PlayDiagnostics, APlayWithASentinelSessionLeavesItOutOfTheLogsAndTheArchive) {
  testing::TestServer signIn(testing::TestServer::Https);
  signIn.route("/api/v1/auth/login", [](const testing::ServerRequest&, testing::ServerResponse& res) {
    res.contentType = "application/json";
    res.body = std::string(R"({"status": "ok", "authId": 7, "token": ")") + sentinelToken + R"(", "storeTicket": ")" +
               sentinelTicket + "\"}";
  });
  player->setEnv("QUELTA_AUTH_URL", signIn.url("/api/v1/auth/login"));
  // The sign-in goes over HTTPS to the test server, so lumo-cli has to be given the CA file that
  // belongs to it.
  player->setEnv("QUELTA_CA_BUNDLE", signIn.caFile());
  player->setEnv("LUMO_DEMO_CLIENT_SECONDS", "0");
  player->setEnv("QUELTA_DEBUG", "1");
  Outcome played = Subprocess::run({programPath("lumo-cli"), "play", "--password-stdin", "--account", "demo"},
                                   player->environment(), 60s, std::string(sentinelPassword) + "\n");
  ASSERT_EQ(played.exitCode, 0) << played.err;
  // The client was started with the session on its command line (the game's own log).
  EXPECT_THAT(files::readFile(player->gameDir() + "/game-debug.log").value_or(""), HasSubstr("-osk_token"));

  std::string home = player->environment()["HOME"];
  std::string state = home + "/.local/state/LumoQuelta";
  std::string log = files::readFile(state + "/launcher.log").value_or("");
  // Finding the started event first shows that the log was written; an empty log would pass the
  // searches below.
  EXPECT_THAT(log, HasSubstr("cli: play {\"event\":\"started\",\"account\":\"demo\""));
  Outcome exported = Subprocess::run({programPath("lumo-cli"), "diagnostics", "--out", work.file("d.tar.zst")},
                                     player->environment(), 60s);
  ASSERT_EQ(exported.exitCode, 0) << exported.err;
  // With -O tar writes the contents of the archive's files to its output instead of to disk, so
  // one string holds them all.
  Outcome unpacked =
      Subprocess::run({"/usr/bin/tar", "--zstd", "-xOf", work.file("d.tar.zst")}, {{"PATH", "/usr/bin:/bin"}});
  ASSERT_EQ(unpacked.exitCode, 0) << unpacked.err;
  std::string everything;
  // The contents are joined, so a secret is found in any file that filesBelow returns, not just in
  // launcher.log.
  for (const auto& [name, content] : filesBelow(state)) everything += content;
  for (const char* sentinel : {sentinelToken, sentinelTicket, sentinelPassword}) {
    SCOPED_TRACE(sentinel);
    EXPECT_THAT(everything, Not(HasSubstr(sentinel)));
    EXPECT_THAT(unpacked.out, Not(HasSubstr(sentinel)));
  }
}

}  // namespace
}  // namespace quelta::e2e
