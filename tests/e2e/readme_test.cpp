// The README's example and the demo's closing lines, run as they stand: only the build
// folder, the port and the folders under /tmp are this test's own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include <unistd.h>

#include "core/json.hpp"
#include "core/text.hpp"
#include "e2e.hpp"
#include "support/ports.hpp"

namespace quelta::e2e {
namespace {

namespace fs = std::filesystem;
using testing::Subprocess;

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The shell block under the heading, without its fences.
std::string shellBlock(const std::string& markdown, const std::string& heading) {
  size_t at = markdown.find("\n" + heading + "\n");
  if (at == std::string::npos) return "";
  size_t start = markdown.find("```sh\n", at);
  if (start == std::string::npos) return "";
  start += 6;
  return markdown.substr(start, markdown.find("```", start) - start);
}

TEST(Readme, TheExampleRunsAsItStands) {
  std::ifstream in(std::string(QUELTA_SOURCE_DIR) + "/README.md");
  std::string readme((std::istreambuf_iterator<char>(in)), {});
  std::string example = shellBlock(readme, "### Example");
  ASSERT_THAT(example, ::testing::HasSubstr("lumo-cli update")) << "no example in the README";

  testing::TempDir work;
  int port = testing::unusedLoopbackPort().value_or(0);
  ASSERT_GT(port, 0);
  fs::path bin = fs::path(testing::programPath("lumo-cli")).parent_path();
  std::string script = replaceAll(example, "build/bin/", bin.string() + "/");
  script = replaceAll(script, "8080", std::to_string(port));
  script = replaceAll(script, "/tmp/lq", work.file("lq"));

  // The game service's other endpoints are the devserver's too, so no built-in address is
  // looked up; the example sets the manifest and the game folder itself.
  Player player("http://127.0.0.1:" + std::to_string(port) + "/launcher/manifest.json");
  testing::Environment env = player.environment();
  env.erase("QUELTA_MANIFEST_URL");
  env.erase("QUELTA_GAME_DIR");
  // A failing step must not leave the example's server running.
  script = "trap 'kill $(jobs -p) 2>/dev/null || true' EXIT\n" + script;
  auto ran = Subprocess::run({"/bin/bash", "-e", "-c", script}, env, std::chrono::seconds(120));
  ASSERT_EQ(ran.exitCode, 0) << script << "\n" << ran.out << ran.err;
  // verify's result object; the server's farewell may follow it.
  json::Value result;
  for (const auto& line : testing::splitLines(ran.out))
    if (line.starts_with("{\"gameDir\"")) result = json::parse(line).value_or(json::Value());
  EXPECT_EQ(result["result"], "ok") << ran.out;
  EXPECT_EQ(result["gameDir"], work.file("lq/game"));
  EXPECT_TRUE(fs::exists(work.file("lq/game/Client.exe")));
}

// The token the client gets on its command line is visible to other local users; the README
// says so and gives the administrator's remedy.
TEST(Readme, SecurityNotesTellWhoCanReadTheSessionTokenAndHowToHideIt) {
  std::ifstream in(std::string(QUELTA_SOURCE_DIR) + "/README.md");
  std::string readme((std::istreambuf_iterator<char>(in)), {});
  size_t at = readme.find("\n## Security notes\n");
  ASSERT_NE(at, std::string::npos) << "no security notes in the README";
  std::string notes = readme.substr(at, readme.find("\n## ", at + 1) - at);
  for (const char* mention : {"-osk_token", "/proc/PID/cmdline", "hidepid=invisible", "$XDG_STATE_HOME/LumoQuelta/"})
    EXPECT_THAT(notes, ::testing::HasSubstr(mention));
}

// The demo (with the small game), then its closing "try it by hand" lines as it prints them.
TEST(Demo, TheClosingLinesRunAsTheyStand) {
  testing::TempDir work;
  fs::path bin = fs::path(testing::programPath("lumo-cli")).parent_path();
  fs::create_directory_symlink(bin, work.file("bin"));
  testing::Environment env = {{"PATH", "/usr/bin:/bin"}, {"HOME", work.file("home")}, {"DEMO_SMALL", "1"}};
  auto demo = Subprocess::run({"/bin/bash", std::string(QUELTA_SOURCE_DIR) + "/scripts/demo", work.path()}, env,
                              std::chrono::seconds(300));
  ASSERT_EQ(demo.exitCode, 0) << demo.out << demo.err;

  auto lines = testing::splitLines(demo.out);
  auto intro = std::find(lines.begin(), lines.end(), "To try more by hand, serve the tree again and point lumo-cli at it:");
  ASSERT_TRUE(intro != lines.end() && lines.end() - intro >= 6) << demo.out;
  std::string serve = std::string(trimSpace(intro[1])), verify = std::string(trimSpace(intro[2])),
              login = std::string(trimSpace(intro[3])), window = std::string(trimSpace(intro[5]));
  std::smatch port, tlsPort;
  ASSERT_TRUE(std::regex_search(serve, port, std::regex("--port ([0-9]+)"))) << serve;
  ASSERT_TRUE(std::regex_search(serve, tlsPort, std::regex("--tls-port ([0-9]+)"))) << serve;
  // The lines name every variable they rely on, with its value.
  for (const char* variable : {"QUELTA_MANIFEST_URL=", "QUELTA_AUTH_URL='https://", "QUELTA_BEAT_URL='https://",
                               "QUELTA_CA_BUNDLE=", "QUELTA_GAME_DIR=", "XDG_CONFIG_HOME="}) {
    EXPECT_THAT(verify, ::testing::HasSubstr(variable));
    EXPECT_THAT(window, ::testing::HasSubstr(variable));
  }
  EXPECT_THAT(window, ::testing::EndsWith("/lumo-launcher"));

  // As a player pastes them: the server in the background, then the commands once it listens.
  auto listening = [](const std::string& p) {
    return "until (exec 3<>/dev/tcp/127.0.0.1/" + p + ") 2>/dev/null; do sleep 0.1; done\n";
  };
  std::string script = "trap 'kill $(jobs -p) 2>/dev/null || true' EXIT\n" + serve + "\n" + listening(port[1].str()) +
                       listening(tlsPort[1].str()) + verify + "\n" + login + "\nkill %1\n";
  auto ran = Subprocess::run({"/bin/bash", "-e", "-c", script}, env, std::chrono::seconds(120));
  ASSERT_EQ(ran.exitCode, 0) << script << "\n" << ran.out << ran.err;
  EXPECT_THAT(ran.out, ::testing::HasSubstr("Up to date.")) << ran.out;
  EXPECT_THAT(ran.out, ::testing::HasSubstr("(version 2)")) << ran.out;
  EXPECT_THAT(ran.out, ::testing::HasSubstr("Signed in as demo")) << ran.out;
}

// A player who already has a launcher open: the demo's window runs beside it, with a lock of
// its own, instead of handing over to it and waiting for an update run that never comes.
TEST(Demo, RunsItsWindowBesideALauncherThePlayerHasOpen) {
  testing::TempDir work;
  fs::path bin = fs::path(testing::programPath("lumo-cli")).parent_path();
  fs::create_directory_symlink(bin, work.file("bin"));
  fs::create_directory(work.file("tmp"));
  testing::Environment env = {
      {"PATH", "/usr/bin:/bin"}, {"HOME", work.file("home")}, {"TMPDIR", work.file("tmp")}, {"DEMO_SMALL", "1"}};

  testing::Environment opened = env;
  opened.insert({{"QT_QPA_PLATFORM", "offscreen"},
                 {"QUELTA_GAME_DIR", work.file("players-game")},
                 {"QUELTA_MANIFEST_URL",
                  "http://127.0.0.1:" + std::to_string(testing::unusedLoopbackPort().value_or(1)) + "/m.json"}});
  auto players = testing::Subprocess::start({testing::programPath("lumo-launcher")}, opened);
  ASSERT_TRUE(players.has_value()) << players.error().text();
  std::string socket = work.file("tmp/LumoQuelta-" + std::to_string(getuid()) + "/LumoQueltaLauncher.sock");
  for (int i = 0; i < 300 && !fs::exists(socket); i++) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(fs::exists(socket)) << (*players)->errorsSoFar();

  auto demo = Subprocess::run({"/bin/bash", std::string(QUELTA_SOURCE_DIR) + "/scripts/demo", work.path()}, env,
                              std::chrono::seconds(300));
  EXPECT_EQ(demo.exitCode, 0) << demo.out << demo.err;
  EXPECT_THAT(demo.out, ::testing::HasSubstr("update: Up to date.")) << demo.out;
  EXPECT_THAT(demo.out + demo.err, ::testing::Not(::testing::HasSubstr("another launcher is running")));
  // The demo's own runtime folder goes with it.
  for (const auto& entry : fs::directory_iterator(work.file("tmp")))
    EXPECT_FALSE(entry.path().filename().string().starts_with("lumo-demo")) << entry.path();
}

}  // namespace
}  // namespace quelta::e2e
