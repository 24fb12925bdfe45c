// lumo-cli play against the devserver (the tree over HTTP, sign-in and heartbeat over HTTPS)
// with the demo game, whose client is lumo-demo-client: told by the environment how long to
// run and with which status to end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <thread>

#include "core/files.hpp"
#include "core/json.hpp"
#include "e2e.hpp"
#include "support/name_swapper.hpp"
#include "support/raw_responder.hpp"

namespace quelta::e2e {
namespace {

using namespace std::chrono_literals;
using testing::occurrences;
using testing::Outcome;
using testing::programPath;
using testing::Subprocess;
using ::testing::HasSubstr;
using ::testing::Not;

class Play : public ServedDemo {
 protected:
  void SetUp() override {
    ServedDemo::SetUp();
    if (HasFatalFailure()) return;
    playAgainstTheDemoService();
  }

  // Passwords go to standard input, one per line in the order of the --account arguments. The
  // command gets 60 seconds.
  Outcome play(std::vector<std::string> args, const std::string& passwords) const {
    args.insert(args.begin(), {programPath("lumo-cli"), "play", "--password-stdin"});
    return Subprocess::run(args, player->environment(), 60s, passwords);
  }
  // A missing log reads as an empty string.
  std::string gameLog() const {
    std::ifstream in(player->gameDir() + "/game-debug.log");
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
};

TEST_F(Play, InstallsSignsInAndPlaysTheDemoAndPassesTheClientStatusOn) {
  player->setEnv("LUMO_DEMO_CLIENT_EXIT", "3");
  player->setEnv("QUELTA_DEBUG", "1");
  player->setEnv("LUMO_DEMO_CLIENT_SECONDS", "1");  // long enough for the heartbeat's first beat
  auto ran = play({"--account", " demo "}, "demo\n");
  player->setEnv("LUMO_DEMO_CLIENT_SECONDS", "0");
  EXPECT_EQ(ran.exitCode, 3) << ran.err;
  EXPECT_THAT(ran.out, HasSubstr("Checking for updates...\n"));
  EXPECT_THAT(ran.out, HasSubstr("Checking credentials...\nSigned in - launching Lumo Quelta...\n"
                                 "demo is in game. Sign in again to play another account.\n"
                                 "demo's game closed. (exit status 3)\n"));
  auto m = readManifest(work.file("tree"));
  ASSERT_TRUE(m.has_value());
  EXPECT_THAT(folderProblems(player->gameDir(), *m), ::testing::IsEmpty());

  // The client got the session (the token is shown only by its first characters) and the
  // store address the service configured, without the ticket: loopback is no store host.
  std::string log = gameLog();
  EXPECT_THAT(log, HasSubstr("[1] -osk_server"));
  EXPECT_THAT(log, HasSubstr("[5] -osk_token"));
  EXPECT_THAT(log, HasSubstr("[7] -osk_store\ndemo client:   [8] https://127.0.0.1:"));
  EXPECT_THAT(log, Not(HasSubstr("demo-store-ticket")));
  EXPECT_THAT(log, HasSubstr("demo client: time is up, exiting"));

  // While it ran, its heartbeat reported it to the service with the session it signed in with.
  std::smatch pid;
  ASSERT_TRUE(std::regex_search(log, pid, std::regex("demo client: pid ([0-9]+)")));
  const manifest::Entry* client = nullptr;
  for (const auto& e : m->Files)
    if (e.Path == "Client.exe") client = &e;
  ASSERT_NE(client, nullptr);
  size_t beats = 0;
  for (const auto& e : server->events()) {
    if (e.kind != "beat") continue;
    ++beats;
    EXPECT_THAT(e.params, ::testing::ElementsAre(::testing::Pair("session", "known")));
    auto body = json::parse(e.body);
    ASSERT_TRUE(body.has_value()) << e.body;
    EXPECT_EQ((*body)["pid"], std::stoi(pid[1]));
    EXPECT_EQ((*body)["clientSha256"], client->SHA256);
  }
  EXPECT_GE(beats, 1u);
  EXPECT_THAT(ran.err, Not(HasSubstr("heartbeat")));

  // Once installed, the JSON events of a run without the update.
  auto json = play({"--account", "demo", "--no-update", "--json"}, "demo\n");
  EXPECT_EQ(json.exitCode, 3) << json.err;
  auto lines = testing::splitLines(json.out);
  ASSERT_EQ(lines.size(), 3u) << json.out;
  auto started = json::parse(lines[0]);
  auto exited = json::parse(lines[1]);
  // The result object last: every client started, with the status it ended with.
  EXPECT_EQ(resultOf(json.out), json::Value({{"started", 1}, {"accounts", 1}, {"statuses", json::Value::array({3})}, {"result", "ok"}}));
  ASSERT_TRUE(started && exited);
  EXPECT_EQ((*started)["event"], "started");
  EXPECT_EQ((*started)["account"], "demo");
  EXPECT_EQ((*started)["client"], 1);
  EXPECT_EQ((*exited)["event"], "exited");
  EXPECT_EQ((*exited)["pid"], (*started)["pid"]);
  EXPECT_EQ((*exited)["status"], 3);
  EXPECT_EQ((*exited)["error"], "exit status 3");
}

TEST_F(Play, ServiceValuesLikeOptionsOfTheClientNeverReachItsCommandLine) {
  ASSERT_EQ(player->cli({"update"}).exitCode, 0);
  player->setEnv("QUELTA_DEBUG", "1");
  player->setEnv("QUELTA_GAME_SERVER", "env.example");
  const std::string store = player->environment().at("QUELTA_STORE_URL");
  server->addFault({.kind = devserver::Fault::Kind::Answer, .path = std::string(devserver::ClientConfigPath),
                    .status = 200,
                    .body = R"({"gameServer": "-osk_token", "gamePort": 9010, "storeUrl": "-i"})"});

  auto ran = play({"--no-update", "--account", "demo"}, "demo\n");
  EXPECT_EQ(ran.exitCode, 0) << ran.err;
  // The previous server and store stay; the port the service gave is taken.
  std::string log = gameLog();
  EXPECT_THAT(log, HasSubstr("demo client: pid "));
  EXPECT_THAT(log, HasSubstr(", 8 argument(s)\n"));
  EXPECT_THAT(log, HasSubstr("[1] -osk_server\ndemo client:   [2] env.example\ndemo client:   [3] -p\n"
                             "demo client:   [4] 9010\ndemo client:   [5] -osk_token\n"));
  EXPECT_THAT(log, HasSubstr("[7] -osk_store\ndemo client:   [8] " + store + "\n"));
  EXPECT_THAT(log, Not(HasSubstr("] -i\n")));
}

TEST_F(Play, EscapesWhatTheServiceSentInEveryLineItPrints) {
  ASSERT_EQ(player->cli({"update"}).exitCode, 0);
  // The manifest lists a file whose path holds a terminal sequence and whose size is wrong,
  // so the update's error names it.
  auto m = json::parse(work.read("tree/manifest.json"));
  ASSERT_TRUE(m.has_value());
  json::Value broken = (*m)["files"][0];
  broken["path"] = "data/\x1b[2Jnews.txt";
  broken["size"] = broken["size"].get<int64_t>() + 1;
  (*m)["files"].push_back(broken);
  work.write("tree/manifest.json", json::dump(*m));
  // The heartbeat's answer has a reason phrase of the same kind.
  testing::RawResponder beats("HTTP/1.1 503 Back \x1b[2J soon\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
                              testing::RawResponder::Https);
  player->setEnv("QUELTA_BEAT_URL", beats.url(std::string(devserver::BeatPath)));
  auto beatsCa = files::readFile(beats.caFile(), 1 << 20);
  ASSERT_TRUE(beatsCa.has_value());
  player->setEnv("QUELTA_CA_BUNDLE", work.write("both-ca.pem", server->certificatePem() + *beatsCa));
  player->setEnv("LUMO_DEMO_CLIENT_SECONDS", "1");  // long enough for the first beat

  auto ran = play({"--account", "demo"}, "demo\n");
  EXPECT_EQ(ran.exitCode, 0) << ran.err;
  EXPECT_THAT(ran.err, HasSubstr("patch data/\\x1b[2Jnews.txt: size mismatch"));
  EXPECT_THAT(ran.err, HasSubstr("heartbeat: HTTP 503 Back \\x1b[2J soon\n"));
  EXPECT_GE(beats.answered(), 1);
  EXPECT_EQ(ran.err.find('\x1b'), std::string::npos) << ran.err;
  EXPECT_EQ(ran.out.find('\x1b'), std::string::npos) << ran.out;
}

TEST_F(Play, RefusesAnAccountThatPlaysAndWithOneClientAllowedAnyOther) {
  ASSERT_EQ(player->cli({"update"}).exitCode, 0);
  // The first client runs while the others are tried.
  player->setEnv("LUMO_DEMO_CLIENT_SECONDS", "2");

  // Three accounts in one run: demo starts, " DEMO " is trimmed and taken for the same account
  // regardless of case, and alt starts beside it. One refusal is enough for status 1, although the
  // other two play to the end.
  auto multi = play({"--no-update", "--account", "demo", "--account", " DEMO ", "--account", "alt"},
                    "demo\ndemo\nalt\n");
  EXPECT_EQ(multi.exitCode, 1) << "not every account started";
  EXPECT_EQ(multi.err, "DEMO is already playing.\n");
  EXPECT_THAT(multi.out, HasSubstr("alt is in game. Sign in again to play another account.\n"));
  EXPECT_THAT(multi.out, HasSubstr("demo's game closed.\n"));
  EXPECT_THAT(multi.out, HasSubstr("alt's game closed.\n"));

  ASSERT_EQ(player->cli({"options", "set", "multi-client=off"}).exitCode, 0);
  // With one client allowed, demo plays and alt is turned away. The output must not mention alt,
  // so it was never reported as in game.
  auto single = play({"--no-update", "--account", "demo", "--account", "alt"}, "demo\nalt\n");
  EXPECT_EQ(single.exitCode, 1);
  EXPECT_EQ(single.err, "The game is already running.\n");
  EXPECT_THAT(single.out, HasSubstr("Playing - close the game to play again.\n"));
  EXPECT_THAT(single.out, Not(HasSubstr("alt")));

  player->setEnv("LUMO_DEMO_CLIENT_SECONDS", "0");
  ASSERT_EQ(player->cli({"options", "set", "multi-client=on"}).exitCode, 0);
  // The same two accounts as before, now with several clients allowed again, so the setting alone
  // makes the difference.
  auto both = play({"--no-update", "--account", "demo", "--account", "alt"}, "demo\nalt\n");
  EXPECT_EQ(both.exitCode, 0) << both.err;
}

TEST_F(Play, AClientChangedAfterTheUpdateIsNotStarted) {
  ASSERT_EQ(player->cli({"update"}).exitCode, 0);
  // Appending changes the file after the update has checked it, which is what the start has to
  // notice.
  std::ofstream(player->gameDir() + "/Client.exe", std::ios::app) << "\n# changed\n";
  // Debug output is switched on so that a started client would leave game-debug.log; without it
  // the missing log at the end would prove little.
  player->setEnv("QUELTA_DEBUG", "1");

  // --no-update keeps an update from restoring the file before the start.
  auto ran = play({"--no-update", "--account", "demo"}, "demo\n");
  EXPECT_EQ(ran.exitCode, 1);
  EXPECT_EQ(ran.err,
            "Could not start the game: the game files were modified after the update check - run Verify & repair "
            "before playing\n");
  EXPECT_FALSE(std::filesystem::exists(player->gameDir() + "/game-debug.log")) << "nothing started";
}

TEST_F(Play, AClientSwappedBackAndForthWithAnotherProgramNeverRunsTheOther) {
  ASSERT_EQ(player->cli({"update"}).exitCode, 0);
  player->setEnv("QUELTA_DEBUG", "1");
  std::string client = player->gameDir() + "/Client.exe";
  std::string other = player->gameDir() + "/Other.exe";
  writeFile(other, "#!/bin/sh\necho impostor ran\n");
  ::chmod(other.c_str(), 0755);

  int started = 0;
  {
    testing::NameSwapper swapper(client, other);
    // Most runs meet the other program in the check; enough get through it.
    for (int attempt = 0; started < 5 && attempt < 300; ++attempt) {
      auto ran = play({"--no-update", "--account", "demo"}, "demo\n");
      if (ran.exitCode == 0) {
        ++started;
        continue;
      }
      EXPECT_EQ(ran.err,
                "Could not start the game: the game files were modified after the update check - run Verify & "
                "repair before playing\n");
    }
  }
  EXPECT_EQ(started, 5);
  std::string log = gameLog();
  EXPECT_EQ(occurrences(log, "demo client: pid"), started);
  EXPECT_THAT(log, Not(HasSubstr("impostor"))) << log;
}

// The two failures differ in status: 1 when the service rejects the sign-in, 2 when the command
// was not given what it needs. In the second run demo has its password, but the gap for alt
// already ends the command.
TEST_F(Play, AFailedSignInOrAMissingPasswordStartsNothing) {
  auto wrong = play({"--no-update", "--account", "demo"}, "wrong\n");
  EXPECT_EQ(wrong.exitCode, 1);
  EXPECT_EQ(wrong.err, "Unknown user or wrong password.\n");
  auto missing = play({"--no-update", "--account", "demo", "--account", "alt"}, "demo\n");
  EXPECT_EQ(missing.exitCode, 2);
  EXPECT_EQ(missing.err, "lumo-cli: no password given for alt\n");
}

// The pid of the "started" event once lumo-cli printed it; 0 if it did not within 30 s.
int startedPid(const Subprocess& child) {
  // Reads the output collected so far again every 10 ms. A line caught half printed does not parse
  // and is skipped until a later pass sees it whole.
  for (auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end;) {
    for (const auto& line : testing::splitLines(child.outputSoFar())) {
      auto e = json::parse(line);
      if (e && e->is_object() && e->value("event", "") == "started") return e->value("pid", 0);
    }
    std::this_thread::sleep_for(10ms);
  }
  return 0;
}

TEST_F(Play, CtrlCNeverStopsARunningGameTheFirstWaitsASecondLeaves) {
  ASSERT_EQ(player->cli({"update"}).exitCode, 0);
  std::vector<std::string> args = {programPath("lumo-cli"), "play", "--password-stdin", "--no-update", "--json",
                                   "--account", "demo"};
  // The client ends by itself two seconds after its start; a Ctrl-C in between only waits.
  player->setEnv("LUMO_DEMO_CLIENT_SECONDS", "2");
  // Started without waiting for its end, because the test has to send signals while it runs.
  auto waiting = Subprocess::start(args, player->environment(), "demo\n");
  ASSERT_TRUE(waiting.has_value()) << waiting.error().text();
  // The signal must come after the client has started; earlier it would interrupt the preparation
  // and not a running game.
  ASSERT_GT(startedPid(**waiting), 0);
  (*waiting)->signal(SIGINT);
  auto waited = (*waiting)->wait(30s);
  EXPECT_EQ(waited.exitCode, 0) << "the client's own status";
  EXPECT_THAT(waited.err, HasSubstr("lumo-cli waits until it is closed"));
  EXPECT_THAT(waited.out, HasSubstr(R"("event":"exited")"));

  // A second Ctrl-C leaves at once; the game goes on.
  player->setEnv("LUMO_DEMO_CLIENT_SECONDS", "60");
  auto leaving = Subprocess::start(args, player->environment(), "demo\n");
  ASSERT_TRUE(leaving.has_value()) << leaving.error().text();
  int pid = startedPid(**leaving);
  // This has to be fatal: startedPid returns 0 on a timeout, and kill(0, ...) would signal the
  // test's own process group.
  ASSERT_GT(pid, 0);
  (*leaving)->signal(SIGINT);
  // The second once the first was taken (two pending at once would merge into one).
  for (auto end = std::chrono::steady_clock::now() + 30s;
       (*leaving)->errorsSoFar().find("waits until it is closed") == std::string::npos &&
       std::chrono::steady_clock::now() < end;)
    std::this_thread::sleep_for(10ms);
  (*leaving)->signal(SIGINT);
  // 130 is 128 + 2, the usual shell status for an end by SIGINT, which is signal 2.
  EXPECT_EQ((*leaving)->wait(30s).exitCode, 130);
  // Signal 0 delivers nothing and only reports whether the process exists. The SIGTERM after it
  // ends the client, which would otherwise run for the rest of its 60 seconds.
  EXPECT_EQ(::kill(pid, 0), 0) << "the game still runs";
  ::kill(pid, SIGTERM);
}

// The variables of a running process, by name.
std::map<std::string, std::string> environmentOf(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  std::map<std::string, std::string> out;
  for (std::string entry; std::getline(in, entry, '\0');)
    if (size_t eq = entry.find('='); eq != std::string::npos) out[entry.substr(0, eq)] = entry.substr(eq + 1);
  return out;
}

TEST_F(Play, TheFlagsChooseTheGameFolderAndManifestWithoutReachingTheClientsVariables) {
  const std::string chosenDir = work.file("chosen game");
  const std::string chosenManifest = baseUrl + "/manifest.json?from=flag";
  ASSERT_EQ(player->cli({"--game-dir", chosenDir, "--manifest-url", chosenManifest, "update"}).exitCode, 0);
  EXPECT_TRUE(std::filesystem::exists(chosenDir + "/Client.exe"));
  EXPECT_FALSE(std::filesystem::exists(player->gameDir() + "/Client.exe"));

  player->setEnv("LUMO_DEMO_CLIENT_SECONDS", "60");
  auto playing = Subprocess::start({programPath("lumo-cli"), "--game-dir", chosenDir, "--manifest-url", chosenManifest,
                                    "play", "--password-stdin", "--no-update", "--json", "--account", "demo"},
                                   player->environment(), "demo\n");
  ASSERT_TRUE(playing.has_value()) << playing.error().text();
  int pid = startedPid(**playing);
  ASSERT_GT(pid, 0) << (*playing)->errorsSoFar();
  auto seen = environmentOf(pid);
  ::kill(pid, SIGTERM);
  // The client gets the launcher's own environment, which the flags did not change.
  EXPECT_EQ(seen["QUELTA_GAME_DIR"], player->gameDir());
  EXPECT_EQ(seen["QUELTA_MANIFEST_URL"], baseUrl + "/manifest.json");
  // play ends with its client; how (0, or 143 when the signal came before the client's handler)
  // depends on when the signal lands.
  EXPECT_FALSE((*playing)->wait(30s).timedOut);
}

}  // namespace
}  // namespace quelta::e2e
