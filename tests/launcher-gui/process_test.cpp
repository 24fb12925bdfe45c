// lumo-launcher as a process: its answers without a display, its debug log, the end of the
// process while an update downloads, the crash report, and a real X server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QtGui/QImage>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <thread>

#include "core/files.hpp"
#include "core/text.hpp"
#include "e2e.hpp"
#include "gui_test.hpp"
#include "support/as_user.hpp"
#include "support/headless_compositor.hpp"
#include "support/read_only_mount.hpp"
#include "support/subprocess.hpp"
#include "support/virtual_screen.hpp"

namespace quelta::gui {
namespace {

namespace fs = std::filesystem;
using quelta::testing::Environment;
using quelta::testing::Subprocess;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;
using Clock = std::chrono::steady_clock;

constexpr const char* stagingTitle = "Lumo Quelta - TEST SERVER (data may be wiped)";

// Polls until pred holds or the time is up.
bool eventually(const std::function<bool()>& pred,
                std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  auto end = Clock::now() + timeout;
  while (!pred()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A player's machine with its own copy of the launcher, so that its logs land in a folder of
// the test, and every endpoint on the devserver.
class LauncherProcess : public e2e::ServedGame {
 protected:
  void SetUp() override {
    ServedGame::SetUp();
    fs::create_directories(work.file("bin"));
    fs::copy_file(quelta::testing::programPath("lumo-launcher"), launcher());
  }

  std::string launcher() const { return work.file("bin/lumo-launcher"); }
  std::string debugLog() const { return work.read("bin/launcher-debug.log"); }

  Environment environment() const {
    Environment env = player->environment();
    std::string api = server->url();
    env["QUELTA_MANIFEST_URL"] = baseUrl + "/manifest.json";
    env["QUELTA_NEWS_URL"] = api + std::string(devserver::NewsPath);
    env["QUELTA_STATUS_URL"] = api + std::string(devserver::StatusPath);
    env["QUELTA_CLIENT_CONFIG_URL"] = api + std::string(devserver::ClientConfigPath);
    env["QUELTA_SELFUPDATE_URL"] = api + std::string(devserver::SelfUpdateBasePath);
    env["QUELTA_AUTH_URL"] = api + std::string(devserver::SignInPath);
    env["QUELTA_EVENT_URL"] = api + std::string(devserver::EventPath);
    env["QUELTA_WEB_URL"] = api + "/";
    env["QUELTA_STORE_URL"] = api + "/shop";
    env["QUELTA_GAME_SERVER"] = "127.0.0.1";
    env["QUELTA_DEBUG"] = "1";
    env["QT_QPA_PLATFORM"] = testing::offscreenPlatform();
    env["XDG_RUNTIME_DIR"] = work.file("runtime");
    fs::create_directories(work.file("runtime"));
    fs::permissions(work.file("runtime"), fs::perms::owner_all);
    return env;
  }

  void chooseEnvironment(const std::string& name) const {
    std::string path = player->configDir() + "/LumoQuelta/launcher.json";
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << "{\"environment\": \"" << name << "\"}";
  }

  Result<std::unique_ptr<Subprocess>> start(const Environment& env) const {
    return Subprocess::start({launcher()}, env);
  }

  bool logHas(std::string_view line) const { return debugLog().find(line) != std::string::npos; }

  // The launcher on a real X server of its own.
  Result<std::unique_ptr<Subprocess>> startOn(const quelta::testing::VirtualScreen& x) const {
    Environment env = environment();
    env["QT_QPA_PLATFORM"] = "xcb";
    env["DISPLAY"] = x.display();
    return start(env);
  }
};

TEST_F(LauncherProcess, VersionAndHelpAnswerBeforeAnythingElse) {
  Environment env{{"PATH", "/usr/bin:/bin"}, {"QUELTA_DEBUG", "1"}, {"HOME", work.path()}};
  auto version = Subprocess::run({launcher(), "--version"}, env);
  EXPECT_EQ(version.exitCode, 0) << version.err;
  EXPECT_THAT(version.out, ::testing::StartsWith("v0.4.37\ntrust root 1 (development keys, not for a real service)\n"));
  EXPECT_THAT(version.out, HasSubstr("  release (1 of 1): "));
  auto help = Subprocess::run({launcher(), "--help"}, env);
  EXPECT_EQ(help.exitCode, 0) << help.err;
  for (const char* mention :
       {"--version", "QUELTA_DEBUG", "QUELTA_MANIFEST_URL", "QT_QPA_PLATFORM"})
    EXPECT_THAT(help.out, HasSubstr(mention));
  EXPECT_FALSE(fs::exists(work.file("bin/launcher-debug.log")))
      << "no display, no log, nothing else";
}

struct EndCase {
  const char* name;
  int signal;  // 0: the window is closed
};

class EndDuringDownload : public LauncherProcess, public ::testing::WithParamInterface<EndCase> {};

TEST_P(EndDuringDownload, EndsWithinThreeSecondsAndLeavesNoTemporaryFile) {
  publish(1);
  server->setRate(16 * 1024);  // the archive takes about 15 s
  quelta::testing::VirtualScreen x("1920x1080");
  ASSERT_FALSE(x.display().empty());
  auto child = startOn(x);
  ASSERT_TRUE(child.has_value());
  ASSERT_TRUE(eventually([&] { return logHas("update: Downloading (files"); }))
      << debugLog() << (*child)->wait(std::chrono::seconds(1)).err;

  // Timed from the moment the request was sent: the close tool's own start does not count
  // (slow under the sanitizers).
  auto asked = Clock::now();
  if (GetParam().signal == 0) {
    auto closed = Subprocess::run({QUELTA_SHOTS_TOOL, "--close", "Lumo Quelta"},
                                  {{"PATH", "/usr/bin:/bin"}, {"DISPLAY", x.display()}});
    asked = Clock::now();
    ASSERT_EQ(closed.exitCode, 0) << closed.err;
  } else {
    (*child)->signal(GetParam().signal);
  }
  auto done = (*child)->wait(std::chrono::seconds(10));
  // 3 s for the player; a sanitizer's instrumented build gets twice that.
  bool sanitized = std::getenv("TSAN_OPTIONS") != nullptr || std::getenv("ASAN_OPTIONS") != nullptr;
  EXPECT_LT(Clock::now() - asked, std::chrono::seconds(sanitized ? 6 : 3));
  EXPECT_EQ(done.exitCode, 0) << done.err;
  // No temporary file stays; the archive's parts folder does, for the next run to continue.
  for (const auto& left : e2e::leftovers(player->gameDir())) EXPECT_TRUE(left.starts_with(".dl-")) << left;

  std::string log = debugLog();
  std::string config = "config: env=\"production\" gameDir=" + quote(player->gameDir()) +
                       " manifest=" + quote(baseUrl + "/manifest.json") +
                       " auth=" + quote(server->url() + std::string(devserver::SignInPath)) +
                       " gameServer=\"127.0.0.1\"\n";
  EXPECT_THAT(log, HasSubstr("=== launcher debug session start (pid "));
  EXPECT_THAT(log, HasSubstr(config));
  EXPECT_THAT(log, HasSubstr("update: start (full=false)\n"));
  EXPECT_THAT(log, HasSubstr("update: Checking for updates... (files 0/0, 0/0 bytes)\n"));
}

INSTANTIATE_TEST_SUITE_P(Ends, EndDuringDownload,
                         ::testing::Values(EndCase{"WindowClosed", 0},
                                           EndCase{"Terminated", SIGTERM},
                                           EndCase{"Interrupted", SIGINT}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LauncherProcess, SecondLauncherExitsAndTheFirstWindowComesForward) {
  publish(1);
  quelta::testing::VirtualScreen x("1366x768");
  ASSERT_FALSE(x.display().empty());
  auto first = startOn(x);
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(eventually([&] { return logHas("update: start"); })) << debugLog();
  Environment xenv{{"PATH", "/usr/bin:/bin"}, {"DISPLAY", x.display()}};
  auto top = [&] { return Subprocess::run({QUELTA_SHOTS_TOOL, "--top"}, xenv).out; };
  ASSERT_TRUE(eventually([&] { return top() == "Lumo Quelta\n"; }));
  auto cover = Subprocess::start({QUELTA_SHOTS_TOOL, "--cover", "another program"}, xenv);
  ASSERT_TRUE(cover.has_value());
  ASSERT_TRUE(eventually([&] { return top() == "another program\n"; }));
  int manifestRequests = server->requests(devserver::ManifestPath);

  // No display: the second launcher must not need one.
  Environment env = environment();
  env["QT_QPA_PLATFORM"] = "xcb";
  auto second = Subprocess::run({launcher()}, env, std::chrono::seconds(20));
  EXPECT_EQ(second.exitCode, 0) << second.err;
  EXPECT_THAT(debugLog(),
              HasSubstr("instance: another launcher is running - bringing it to the front\n"));
  EXPECT_EQ(server->requests(devserver::ManifestPath), manifestRequests);
  EXPECT_TRUE(eventually([&] { return top() == "Lumo Quelta\n"; }))
      << "the first window stayed behind";
  (*first)->signal(SIGTERM);
  EXPECT_EQ((*first)->wait(std::chrono::seconds(10)).exitCode, 0);
}

// Steam shows only the process it started: a second start under Steam does not ask the first
// window forward, it ends.
TEST_F(LauncherProcess, SecondStartUnderSteamEndsWithoutAHandOver) {
  publish(1);
  quelta::testing::VirtualScreen x("1280x800");
  ASSERT_FALSE(x.display().empty());
  auto first = startOn(x);
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(eventually([&] { return logHas("update: start"); })) << debugLog();
  for (auto [name, value] : {std::pair{"SteamGameId", "4000123"}, {"SteamDeck", "1"}}) {
    Environment env = environment();
    env[name] = value;
    auto second = Subprocess::run({launcher()}, env, std::chrono::seconds(20));
    EXPECT_EQ(second.exitCode, 0) << second.err;
  }
  std::string log = debugLog();
  size_t refused = 0;
  for (size_t at = 0;
       (at = log.find("instance: another launcher is running - under Steam this start ends "
                      "without a hand-over\n",
                      at)) != std::string::npos;
       ++at)
    ++refused;
  EXPECT_EQ(refused, 2u) << log;
  EXPECT_THAT(log, Not(HasSubstr("instance: activation request")));
  (*first)->signal(SIGTERM);
  EXPECT_EQ((*first)->wait(std::chrono::seconds(10)).exitCode, 0);
}

TEST_F(LauncherProcess, FaultOnTheWindowThreadWritesTheCrashReport) {
  publish(1);
  auto child = start(environment());
  ASSERT_TRUE(child.has_value());
  ASSERT_TRUE(eventually([&] { return logHas("update: start"); })) << debugLog();
  // The main thread is the window thread; its thread id is the process id.
  ASSERT_EQ(::syscall(SYS_tgkill, (*child)->pid(), (*child)->pid(), SIGSEGV), 0);
  auto done = (*child)->wait(std::chrono::seconds(10));
  EXPECT_EQ(done.signal, SIGSEGV);
  std::string report = work.read("bin/LumoQuelta-error.log");
  EXPECT_THAT(report, StartsWith("Lumo Quelta launcher crashed:\nsignal SIGSEGV"));
  EXPECT_THAT(report, HasSubstr("\n\n"));
}

// A launcher that cannot write beside itself (installed read-only, or with the log names
// taken there by another user) keeps its logs in the player's private state folder: never in
// the shared temporary folder, never through a planted link, never into another's file.
TEST_F(LauncherProcess, LogsThatCannotGoBesideTheLauncherGoToThePrivateStateFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "a read-only mount and another user's file need root";
  publish(1);
  struct Case {
    const char* name;
    bool readOnly;
  };
  for (const Case& c : {Case{"read-only launcher folder", true}, Case{"names taken beside the launcher", false}}) {
    SCOPED_TRACE(c.name);
    std::string victim = work.write("victim", "precious\n");
    std::string planted = work.write("bin/LumoQuelta-error.log", "theirs\n");
    ASSERT_EQ(::chown(planted.c_str(), quelta::testing::TestUid, quelta::testing::TestGid), 0);
    ::chmod(planted.c_str(), 0666);
    fs::remove(work.file("bin/launcher-debug.log"));
    fs::create_symlink(victim, work.file("bin/launcher-debug.log"));
    std::optional<quelta::testing::ReadOnlyMount> mount;
    if (c.readOnly) {
      mount.emplace(work.file("bin"));
      ASSERT_TRUE(mount->ok());
    }
    Environment env = environment();
    std::string state = env["HOME"] + "/.local/state/LumoQuelta";
    fs::remove_all(state);
    env["TMPDIR"] = work.file("tmp");
    fs::create_directories(work.file("tmp"));

    auto child = start(env);
    ASSERT_TRUE(child.has_value());
    auto stateFile = [&](const char* name) { return files::readFile(state + "/" + name).value_or(""); };
    ASSERT_TRUE(eventually([&] { return stateFile("launcher-debug.log").find("update: start") != std::string::npos; }))
        << (*child)->wait(std::chrono::seconds(1)).err;
    ASSERT_EQ(::syscall(SYS_tgkill, (*child)->pid(), (*child)->pid(), SIGSEGV), 0);
    EXPECT_EQ((*child)->wait(std::chrono::seconds(10)).signal, SIGSEGV);

    EXPECT_THAT(stateFile("LumoQuelta-error.log"), StartsWith("Lumo Quelta launcher crashed:\nsignal SIGSEGV"));
    EXPECT_EQ(fs::status(state).permissions(), fs::perms::owner_all);
    for (const char* name : {"launcher-debug.log", "LumoQuelta-error.log"})
      EXPECT_EQ(fs::status(state + "/" + name).permissions(), fs::perms::owner_read | fs::perms::owner_write)
          << name;
    EXPECT_TRUE(fs::is_empty(work.file("tmp")));
    EXPECT_EQ(work.read("victim"), "precious\n");
    EXPECT_EQ(work.read("bin/LumoQuelta-error.log"), "theirs\n");
    mount.reset();
    fs::remove(work.file("bin/launcher-debug.log"));
    fs::remove(planted);
  }
}

TEST_F(LauncherProcess, RealXServerFindsTheStagingWindowByItsTitleAndTheRunFitsTheScreen) {
  publish(1);
  chooseEnvironment("staging");
  quelta::testing::VirtualScreen x("1366x768");
  ASSERT_FALSE(x.display().empty());
  auto child = startOn(x);
  ASSERT_TRUE(child.has_value());
  Environment xenv{{"PATH", "/usr/bin:/bin"}, {"DISPLAY", x.display()}};
  bool found = eventually([&] {
    return Subprocess::run({"/usr/bin/xwininfo", "-name", stagingTitle}, xenv).exitCode == 0;
  });
  EXPECT_TRUE(found);
  EXPECT_NE(Subprocess::run({"/usr/bin/xwininfo", "-name", "Lumo Quelta"}, xenv).exitCode, 0);
  // A good run fits the game's 1920x1080 to this screen.
  EXPECT_TRUE(eventually([&] {
    return logHas("resolution: 1920x1080 does not fit a 1366x768 screen, now 1360x768\n");
  })) << debugLog();
  std::this_thread::sleep_for(
      std::chrono::milliseconds(300));  // lets the last frame reach the screen

  std::string shot = std::string(QUELTA_SCREENSHOT_DIR) + "/xvfb-staging.png";
  fs::create_directories(QUELTA_SCREENSHOT_DIR);
  Environment grabEnv{{"PATH", "/usr/bin:/bin"}, {"DISPLAY", x.display()}, {"QT_QPA_PLATFORM", "xcb"}};
  quelta::testing::passSanitizerOptions(grabEnv);
  auto grabbed = Subprocess::run({QUELTA_SHOTS_TOOL, "--grab-screen", shot}, grabEnv);
  ASSERT_EQ(grabbed.exitCode, 0) << grabbed.err;
  QImage screen(QString::fromStdString(shot));
  EXPECT_EQ(screen.size(), QSize(1366, 768));
  (*child)->signal(SIGTERM);
  EXPECT_EQ((*child)->wait(std::chrono::seconds(10)).exitCode, 0);
}

// With only a Wayland compositor (no X display, no back end chosen) the window is a Wayland
// client, the game's display mode is fitted to the compositor's output, and a second start
// hands its activation token to the first.
TEST_F(LauncherProcess, WaylandOnlyWindowFitsTheOutputAndTakesTheSecondStartsToken) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the compositor and the Wayland client library run uninstrumented, which ThreadSanitizer cannot follow; the plain and ASan runs cover it";
#endif
  publish(1);
  quelta::testing::HeadlessCompositor wayland(1280, 720, 1, true);
  ASSERT_FALSE(wayland.socket().empty()) << "weston (Debian weston) did not start";
  Environment env = environment();
  env.erase("QT_QPA_PLATFORM");
  env.erase("DISPLAY");
  for (const auto& [name, value] : wayland.clientEnvironment()) env[name] = value;
  auto child = start(env);
  ASSERT_TRUE(child.has_value());
  EXPECT_TRUE(eventually([&] { return logHas("window: platform wayland\n"); })) << debugLog();
  EXPECT_TRUE(eventually([&] {
    return logHas("resolution: 1920x1080 does not fit a 1280x720 screen, now 1280x720\n");
  })) << debugLog()
      << (*child)->errorsSoFar();
  auto fit = Subprocess::run({quelta::testing::programPath("lumo-cli"), "options", "fit"}, env);
  EXPECT_EQ(fit.out, "resolution: 1280x720 fits a 1280x720 screen\n") << fit.err;

  Environment second = env;
  second["XDG_ACTIVATION_TOKEN"] = "weston-token-17";
  auto done = Subprocess::run({launcher()}, second, std::chrono::seconds(20));
  EXPECT_EQ(done.exitCode, 0) << done.err;
  EXPECT_TRUE(eventually([&] {
    return logHas("instance: activation request (token \"weston-token-17\")\n");
  })) << debugLog();

  // weston's screenshooter writes into the folder it runs in.
  std::string shots = std::string(QUELTA_SCREENSHOT_DIR) + "/wayland";
  fs::remove_all(shots);
  fs::create_directories(shots);
  Environment shooter = wayland.clientEnvironment();
  shooter["PATH"] = "/usr/bin:/bin";
  auto shot = Subprocess::run(
      {"/bin/sh", "-c", "cd \"$0\" && exec /usr/bin/weston-screenshooter", shots}, shooter);
  EXPECT_EQ(shot.exitCode, 0) << shot.err;
  std::vector<fs::path> taken;
  for (const auto& entry : fs::directory_iterator(shots)) taken.push_back(entry.path());
  ASSERT_EQ(taken.size(), 1u);
  QImage screen(QString::fromStdString(taken[0].string()));
  EXPECT_EQ(screen.size(), QSize(1280, 720));
  fs::rename(taken[0], std::string(QUELTA_SCREENSHOT_DIR) + "/wayland-headless.png");
  fs::remove_all(shots);
  (*child)->signal(SIGTERM);
  EXPECT_EQ((*child)->wait(std::chrono::seconds(10)).exitCode, 0);
}

TEST_F(LauncherProcess, FitThatCannotBeSavedIsLoggedAndTheRunStillEndsWell) {
  publish(1);
  auto installed = player->cli({"update"});
  ASSERT_EQ(installed.exitCode, 0) << installed.err;
  // The display mode file's folder made read-only with the game's copy in it.
  quelta::testing::ReadOnlyMount mount(player->gameDir() + "/ressystem");
  if (!mount.ok()) GTEST_SKIP() << "mounting a folder read-only needs root";

  quelta::testing::VirtualScreen x("1366x768");
  ASSERT_FALSE(x.display().empty());
  auto child = startOn(x);
  ASSERT_TRUE(child.has_value());
  EXPECT_TRUE(eventually([&] { return logHas("resolution: could not fit to 1366x768: "); }))
      << debugLog();
  EXPECT_FALSE(logHas("update: ERROR")) << debugLog();
  (*child)->signal(SIGTERM);
  EXPECT_EQ((*child)->wait(std::chrono::seconds(10)).exitCode, 0);
}

TEST_F(LauncherProcess, SelfUpdateThatStartsTheNewBuildEndsThisOneBeforeTheWindow) {
  publish(1);
  // The published build: a script that says how it was started.
  std::string build = work.write("published/lumo-launcher",
                                 "#!/bin/sh\necho \"started $*\" > \"$RESTART_MARKER\"\n");
  // The release beside the manifest lists the build's document, as the live service's does.
  auto updates = devserver::Server::start({.root = tree, .tlsPort = -1, .launcherFile = build});
  ASSERT_TRUE(updates.has_value()) << updates.error().text();
  Environment env = environment();
  env["QUELTA_SELFUPDATE_URL"] = (*updates)->url() + std::string(devserver::SelfUpdateBasePath);
  env["QUELTA_MANIFEST_URL"] = (*updates)->url() + std::string(devserver::ManifestPath);
  env["RESTART_MARKER"] = work.file("restarted");

  auto done = Subprocess::run({launcher(), "-style", "Fusion"}, env, std::chrono::seconds(60));
  EXPECT_EQ(done.exitCode, 0) << done.err;
  EXPECT_TRUE(eventually([&] { return work.read("restarted") == "started -style Fusion\n"; }))
      << "the new build was started with the toolkit's arguments";
  EXPECT_EQ(work.read("bin/lumo-launcher"), work.read("published/lumo-launcher"));
  EXPECT_FALSE(logHas("migrate:"));
  EXPECT_FALSE(logHas("update: start")) << "no window, no update run";
  EXPECT_EQ((*updates)->requests(devserver::ManifestPath), 0);
  EXPECT_EQ(server->requests(devserver::ManifestPath), 0);
  (*updates)->stop();
}

TEST_F(LauncherProcess, SelfUpdateAndMigrationErrorsAreLoggedInTurnAndTheWindowOpens) {
  publish(1);
  // An old launcher's layout beside the launcher, whose move needs the manifest.
  e2e::writeFile(work.file("bin/LUpdater.exe"), "old updater");
  e2e::writeFile(work.file("bin/reslauncher/settings.ini"), "[Launcher]\n");
  server->setAnswer(std::string(devserver::ManifestPath), 500, "{}");
  auto child = start(environment());
  ASSERT_TRUE(child.has_value());
  ASSERT_TRUE(eventually([&] { return logHas("update: ERROR"); })) << debugLog();
  std::string log = debugLog();
  size_t selfupdate = log.find("selfupdate: ");
  size_t migrate = log.find("migrate: ");
  size_t update = log.find("update: start (full=false)");
  ASSERT_NE(selfupdate, std::string::npos) << log;
  ASSERT_NE(migrate, std::string::npos) << log;
  EXPECT_LT(selfupdate, migrate);
  EXPECT_LT(migrate, update);
  EXPECT_TRUE(fs::exists(work.file("bin/LUpdater.exe"))) << "a failed move leaves the old layout";
  (*child)->signal(SIGTERM);
  EXPECT_EQ((*child)->wait(std::chrono::seconds(10)).exitCode, 0);
}

TEST_F(LauncherProcess, ServiceValuesThatAreNoHostOrWebAddressAreLoggedAndLeftOut) {
  publish(1);
  // The service's own answer (listed in its signed release), not a stranger's.
  server->setAnswer(std::string(devserver::ClientConfigPath), 200,
                    R"x({"gameServer": "-osk_token", "gamePort": 9010, "storeUrl": "javascript:alert(1)"})x");
  auto child = start(environment());
  ASSERT_TRUE(child.has_value());
  ASSERT_TRUE(eventually([&] { return logHas("update: start"); })) << debugLog();
  const std::string refused = "config: refused from the service, the previous value stays: ";
  EXPECT_TRUE(logHas(refused + R"(gameServer "-osk_token": not a host name or address)")) << debugLog();
  EXPECT_TRUE(logHas(refused + R"x(storeUrl "javascript:alert(1)": neither a host nor an https address)x"))
      << debugLog();
  EXPECT_FALSE(logHas("gamePort")) << "the port is a good one and no refusal";
  (*child)->signal(SIGTERM);
  EXPECT_EQ((*child)->wait(std::chrono::seconds(10)).exitCode, 0);
}

// Sign-in over HTTPS at a devserver of its own, with an account whose password differs from
// every other text the launcher sees.
class SignInProcess : public LauncherProcess {
 protected:
  void SetUp() override {
    LauncherProcess::SetUp();
    std::string accounts = work.write(
        "accounts.json",
        R"([{"username": "demo", "password": "hunter2-never-logged", "authId": 7}])");
    auto loaded = devserver::loadAccounts(accounts);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
    auto started = devserver::Server::start({.accounts = *loaded});
    ASSERT_TRUE(started.has_value()) << started.error().text();
    auth = std::move(*started);
  }
  void TearDown() override {
    if (auth) auth->stop();
    LauncherProcess::TearDown();
  }

  // Keys and clicks through the X server, as a player's would come.
  quelta::testing::Outcome xdotool(const quelta::testing::VirtualScreen& x,
                                   std::vector<std::string> args) const {
    args.insert(args.begin(), "/usr/bin/xdotool");
    return Subprocess::run(args, {{"PATH", "/usr/bin:/bin"}, {"DISPLAY", x.display()}});
  }

  // Keys typed into the focused window. xdotool may report an X error for a window that
  // changed meanwhile (the launcher minimises itself) although the keys went out: the log tells
  // what they did.
  void press(const quelta::testing::VirtualScreen& x, std::vector<std::string> args) const {
    (void)xdotool(x, std::move(args));
  }

  std::unique_ptr<devserver::Server> auth;
};

TEST_F(SignInProcess, RealXServerSignsInThroughKeysStartsTheClientAndRefusesToCloseMeanwhile) {
  publish(1);
  quelta::testing::VirtualScreen x("1366x768");
  ASSERT_FALSE(x.display().empty());
  Environment env = environment();
  env["QT_QPA_PLATFORM"] = "xcb";
  env["DISPLAY"] = x.display();
  env["QUELTA_AUTH_URL"] = auth->tlsUrl() + std::string(devserver::SignInPath);
  env["QUELTA_CA_BUNDLE"] = work.write("ca.pem", auth->certificatePem());
  auto child = start(env);
  ASSERT_TRUE(child.has_value());
  // The run has ended once the display mode was fitted to this screen.
  ASSERT_TRUE(eventually([&] { return logHas("resolution: 1920x1080 does not fit"); }))
      << debugLog();

  auto focused = xdotool(x, {"search", "--sync", "--name", "^Lumo Quelta$", "windowfocus", "--sync"});
  ASSERT_EQ(focused.exitCode, 0) << focused.err;
  // The account edit has the focus: Tab to the password, which is typed first, and Enter
  // with a blank account only logs the press.
  press(x, {"key", "Tab"});
  press(x, {"type", "--delay", "5", "wrong"});
  press(x, {"key", "Return"});
  ASSERT_TRUE(eventually([&] { return logHas("play: pressed (enabled=false updateDone=true"); }))
      << debugLog();
  // A wrong password first, then the right one.
  press(x, {"key", "shift+Tab"});
  press(x, {"type", "--delay", "5", " demo "});
  press(x, {"key", "Return"});
  ASSERT_TRUE(eventually([&] {
    return logHas("play: login FAILED: auth: unknown user or wrong password\n");
  })) << debugLog();
  // The refused password is selected, so typing replaces it.
  press(x, {"type", "--delay", "5", "hunter2-never-logged"});
  press(x, {"key", "Return"});

  // The match's pieces point into the log text, so that text lives as long as the match.
  std::string startedLog;
  std::smatch started;
  ASSERT_TRUE(eventually([&] {
    startedLog = debugLog();
    return std::regex_search(
        startedLog, started, std::regex("play: game started for user=\"demo\" \\(client 1, pid ([0-9]+)\\)"));
  })) << debugLog();
  int pid = std::stoi(started[1]);
  EXPECT_THAT(debugLog(),
              HasSubstr("play: pressed (enabled=true updateDone=true busy=false running=0)\n"));
  EXPECT_THAT(debugLog(), Not(HasSubstr("wrong\n"))) << "no password is logged";
  EXPECT_THAT(debugLog(), HasSubstr("play: signed in, launching\n"));

  // Closing is refused while the client runs: the window goes to the task bar.
  auto closing = Subprocess::run({QUELTA_SHOTS_TOOL, "--close", "Lumo Quelta"},
                                 {{"PATH", "/usr/bin:/bin"}, {"DISPLAY", x.display()}});
  ASSERT_EQ(closing.exitCode, 0) << closing.err << debugLog()
                                 << Subprocess::run({"/usr/bin/xwininfo", "-root", "-tree"},
                                                    {{"DISPLAY", x.display()}})
                                        .out;
  EXPECT_TRUE(eventually([&] {
    return logHas("close: refused while 1 game client(s) run - minimised instead, the heartbeats "
                  "must keep going\n");
  })) << debugLog();

  // The launcher lives on: it reports the client's exit.
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  EXPECT_TRUE(eventually([&] {
    return logHas("play: game for user=\"demo\" exited (client 1, err=<nil>), 0 still running\n");
  })) << debugLog();
  // Now closing ends it.
  ASSERT_TRUE(eventually([&] {
    return Subprocess::run({QUELTA_SHOTS_TOOL, "--close", "Lumo Quelta"},
                           {{"PATH", "/usr/bin:/bin"}, {"DISPLAY", x.display()}})
               .exitCode == 0;
  }));
  EXPECT_EQ((*child)->wait(std::chrono::seconds(10)).exitCode, 0);

  std::string log = debugLog();
  EXPECT_EQ(log.find("hunter2-never-logged"), std::string::npos) << "the password was logged";
  for (const auto& e : auth->events())
    for (const auto& [key, value] : e.params)
      if (key == "username") {
        EXPECT_EQ(value, "demo");
      }
}

// Whether the thread whose /proc status file this is blocks SIGSEGV (its SigBlk mask).
bool blocksSegv(const fs::path& status) {
  for (const auto& line : quelta::testing::splitLines(files::readFile(status.string()).value_or("")))
    if (line.rfind("SigBlk:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (SIGSEGV - 1)) & 1;
  return false;
}

// SIGSEGV on the window thread and on one of the window's worker threads: each leaves a dated
// report in the private state folder within a second, naming the thread, with the last lines
// of the launcher log, which holds neither the user information of the manifest's address nor
// the home folder's name.
TEST_F(LauncherProcess, AFaultOnAnyThreadOfTheWindowLeavesItsReportWithinASecond) {
  publish(1);
  struct Case {
    const char* name;
    bool windowThread;
  };
  for (const Case& c : {Case{"window thread", true}, Case{"worker thread", false}}) {
    SCOPED_TRACE(c.name);
    Environment env = environment();
    std::string home = work.file("home/ann-sentinel-user");
    fs::create_directories(home);
    env["HOME"] = home;
    env["QUELTA_GAME_DIR"] = home + "/Games/LumoQuelta";
    env["QUELTA_MANIFEST_URL"] = "http://ann:url-sentinel-pass@" + baseUrl.substr(std::string("http://").size()) +
                                 "/manifest.json";
    std::string state = home + "/.local/state/LumoQuelta";
    fs::remove_all(state);
    auto child = start(env);
    ASSERT_TRUE(child.has_value());
    auto log = [&] { return files::readFile(state + "/launcher.log").value_or(""); };
    ASSERT_TRUE(eventually([&] { return log().find("update: start") != std::string::npos; })) << log();
    pid_t pid = (*child)->pid(), target = pid;
    if (!c.windowThread) {
      // A real fault cannot be blocked, a sent signal can: GLib's threads block every signal,
      // so the stand-in fault goes to a worker thread that takes SIGSEGV.
      // The oldest such thread, which lives as long as the window; a task's may end meanwhile.
      for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        pid_t tid = std::stoi(task.path().filename().string());
        if (tid != pid && !blocksSegv(task.path() / "status") && (target == pid || tid < target)) target = tid;
      }
      ASSERT_NE(target, pid) << "the window runs worker threads";
    }
    auto sent = Clock::now();
    ASSERT_EQ(::syscall(SYS_tgkill, pid, target, SIGSEGV), 0);
    std::string report;
    ASSERT_TRUE(eventually(
        [&] {
          if (!fs::exists(state + "/crash-reports")) return false;
          for (const auto& entry : fs::directory_iterator(state + "/crash-reports")) {
            report = files::readFile(entry.path()).value_or("");
            if (report.find("last lines of the launcher log:") != std::string::npos) return true;
          }
          return false;
        },
        std::chrono::seconds(1)));
    EXPECT_LT(Clock::now() - sent, std::chrono::seconds(1));
    EXPECT_EQ((*child)->wait(std::chrono::seconds(10)).signal, SIGSEGV);
    EXPECT_THAT(report, StartsWith("Lumo Quelta launcher crashed:\nsignal SIGSEGV"));
    EXPECT_THAT(report, HasSubstr("\nprogram: lumo-launcher v0.4.37\n"));
    EXPECT_THAT(report, HasSubstr("\nthread: " + std::to_string(target) + " ("));
    EXPECT_EQ(report.find(", the main thread\n") != std::string::npos, c.windowThread);
    EXPECT_THAT(report, HasSubstr("config: env=\"production\" gameDir=\"~/Games/LumoQuelta\" manifest=\"http://[redacted]@127.0.0.1:"));
    for (const std::string& text : {log(), report, debugLog()})
      for (const char* sentinel : {"url-sentinel-pass", "ann-sentinel-user"}) EXPECT_THAT(text, Not(HasSubstr(sentinel)));
  }
}

// xwininfo's "  Name:  value" lines of a window, by name.
std::map<std::string, std::string> windowInfo(const std::string& out) {
  std::map<std::string, std::string> info;
  for (const auto& line : quelta::testing::splitLines(out))
    if (size_t colon = line.find(':'); colon != std::string::npos)
      info[std::string(trimSpace(line.substr(0, colon)))] =
          std::string(trimSpace(line.substr(colon + 1)));
  return info;
}

// The Steam Deck's game mode, as far as Xvfb can stand in for gamescope: a 1280x800 screen,
// no window manager, SteamDeck=1, no toolkit back end chosen. The window fills the screen,
// scaled, Steam's keyboard comes up for the account field, and keys alone sign in.
TEST_F(SignInProcess, SteamDeckWindowFillsTheScreenOpensSteamsKeyboardAndSignsInThroughKeys) {
  publish(1);
  quelta::testing::VirtualScreen x("1280x800");
  ASSERT_FALSE(x.display().empty());
  std::string opener = work.write(
      "opener/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$#:$1\" >> " + work.file("opened") + "\n");
  ::chmod(opener.c_str(), 0755);
  auto opened = [&] { return quelta::testing::splitLines(work.read("opened")); };
  Environment env = environment();
  env.erase("QT_QPA_PLATFORM");
  env["PATH"] = work.file("opener") + ":" + env["PATH"];
  env["DISPLAY"] = x.display();
  env["SteamDeck"] = "1";
  env["QUELTA_AUTH_URL"] = auth->tlsUrl() + std::string(devserver::SignInPath);
  env["QUELTA_CA_BUNDLE"] = work.write("ca.pem", auth->certificatePem());
  auto child = start(env);
  ASSERT_TRUE(child.has_value());
  ASSERT_TRUE(eventually([&] {
    return logHas("resolution: 1920x1080 does not fit a 1280x800 screen");
  })) << debugLog()
      << (*child)->errorsSoFar();
  EXPECT_THAT(debugLog(), HasSubstr("window: platform xcb (gamescope)\n"));

  // 660x440 at 1.81: as large as the screen allows, all of it on the screen, in its middle.
  Environment xenv{{"PATH", "/usr/bin:/bin"}, {"DISPLAY", x.display()}};
  auto info = windowInfo(Subprocess::run({"/usr/bin/xwininfo", "-name", "Lumo Quelta"}, xenv).out);
  int left = std::stoi(info["Absolute upper-left X"]),
      top = std::stoi(info["Absolute upper-left Y"]);
  int width = std::stoi(info["Width"]), height = std::stoi(info["Height"]);
  EXPECT_GE(height, 790);
  EXPECT_NEAR(width, height * 3 / 2, 2) << "the layout keeps its proportions";
  EXPECT_GE(left, 0);
  EXPECT_GE(top, 0);
  EXPECT_LE(left + width, 1280);
  EXPECT_LE(top + height, 800);
  EXPECT_NEAR(left, 1280 - (left + width), 3);

  // The account field has the focus as the window first comes up (gamescope gives it the
  // input focus, here xdotool does): the keyboard is asked for once.
  auto focused =
      xdotool(x, {"search", "--sync", "--name", "^Lumo Quelta$", "windowfocus", "--sync"});
  ASSERT_EQ(focused.exitCode, 0) << focused.err;
  ASSERT_TRUE(eventually([&] { return !opened().empty(); })) << debugLog();
  EXPECT_THAT(opened(), ::testing::ElementsAre("1:steam://open/keyboard"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::string shot = std::string(QUELTA_SCREENSHOT_DIR) + "/steam-deck.png";
  fs::create_directories(QUELTA_SCREENSHOT_DIR);
  Environment grabEnv{
      {"PATH", "/usr/bin:/bin"}, {"DISPLAY", x.display()}, {"QT_QPA_PLATFORM", "xcb"}};
  quelta::testing::passSanitizerOptions(grabEnv);
  EXPECT_EQ(Subprocess::run({QUELTA_SHOTS_TOOL, "--grab-screen", shot}, grabEnv).exitCode, 0);
  // Away to the last link and back: the field got the focus from the player, so again.
  press(x, {"key", "shift+Tab"});
  press(x, {"key", "Tab"});
  EXPECT_TRUE(eventually([&] { return opened().size() == 2; })) << work.read("opened");
  press(x, {"type", "--delay", "5", "demo"});
  press(x, {"key", "Tab"});
  press(x, {"type", "--delay", "5", "hunter2-never-logged"});
  press(x, {"key", "Return"});
  std::string startedLog;
  std::smatch started;
  EXPECT_TRUE(eventually([&] {
    startedLog = debugLog();
    return std::regex_search(startedLog, started,
                             std::regex("play: game started for user=\"demo\" \\(client 1, pid ([0-9]+)\\)"));
  })) << debugLog();
  EXPECT_THAT(opened(), ::testing::Each("1:steam://open/keyboard"));
  EXPECT_EQ(opened().size(), 3u) << "the account field, again, the password";
  (*child)->signal(SIGTERM);
  (*child)->wait(std::chrono::seconds(10));
  // The game client outlives the launcher that started it: it ends with the test.
  if (!started.empty()) {
    const pid_t client = std::stoi(started[1]);
    ASSERT_EQ(::kill(client, SIGTERM), 0);
    EXPECT_TRUE(eventually([&] { return ::kill(client, 0) != 0; })) << "the client " << client << " still runs";
  }
}

// Saved with "Remember password" in one run, the password comes from a real GNOME Keyring in
// the next: the account is selected and Enter signs in. The password is in no file of ours.
TEST_F(SignInProcess, ARememberedPasswordSignsInAfterARestartWithoutTyping) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the keyring daemon and GLib run uninstrumented, which ThreadSanitizer cannot follow; the plain and ASan runs cover it";
#endif
  publish(1);
  auto& bus = testing::sessionBus();
  ASSERT_TRUE(bus.replaceProvider(quelta::testing::SecretServiceBus::Provider::GnomeKeyring)) << bus.error;
  quelta::testing::VirtualScreen x("1366x768");
  ASSERT_FALSE(x.display().empty());
  Environment env = environment();
  env["QT_QPA_PLATFORM"] = "xcb";
  env["DISPLAY"] = x.display();
  env["QUELTA_AUTH_URL"] = auth->tlsUrl() + std::string(devserver::SignInPath);
  env["QUELTA_CA_BUNDLE"] = work.write("ca.pem", auth->certificatePem());
  env["DBUS_SESSION_BUS_ADDRESS"] = bus.address;
  env["LUMO_DEMO_CLIENT_SECONDS"] = "0";

  // Runs the launcher until a game started and closed: once its update run has ended (the
  // marker is in the log), keys gives the keys.
  int run = 0;
  auto playOnce = [&](const std::string& marker, const std::function<void()>& keys) {
    ++run;
    auto child = start(env);
    ASSERT_TRUE(child.has_value());
    std::string session = "=== launcher debug session start (pid " + std::to_string((*child)->pid()) + ")";
    ASSERT_TRUE(eventually([&] {
      std::string log = debugLog();
      size_t at = log.find(session);
      return at != std::string::npos && log.find(marker, at) != std::string::npos;
    })) << debugLog();
    auto focused = xdotool(x, {"search", "--sync", "--name", "^Lumo Quelta$", "windowfocus", "--sync"});
    ASSERT_EQ(focused.exitCode, 0) << focused.err;
    keys();
    std::string exited = "play: game for user=\"demo\" exited (client 1, err=<nil>), 0 still running\n";
    ASSERT_TRUE(eventually([&] { return quelta::testing::occurrences(debugLog(), exited) == run; })) << debugLog();
    ASSERT_TRUE(eventually([&] {
      return Subprocess::run({QUELTA_SHOTS_TOOL, "--close", "Lumo Quelta"},
                             {{"PATH", "/usr/bin:/bin"}, {"DISPLAY", x.display()}})
                 .exitCode == 0;
    }));
    EXPECT_EQ((*child)->wait(std::chrono::seconds(10)).exitCode, 0);
  };
  // The first run fits the display mode to this screen once its update run has ended.
  playOnce("resolution: 1920x1080 does not fit", [&] {
    press(x, {"type", "--delay", "5", "demo"});
    press(x, {"key", "Tab"});
    press(x, {"type", "--delay", "5", "hunter2-never-logged"});
    press(x, {"key", "alt+r", "Return"});
  });
  auto lookup = Subprocess::run({"/usr/bin/secret-tool", "lookup", "application", "lumo-quelta-launcher",
                                 "environment", "production", "account", "demo"},
                                bus.environment());
  EXPECT_EQ(lookup.out, "hunter2-never-logged") << lookup.err;

  // The second run: demo is selected, its password saved; Enter alone signs in (pressed again
  // while the window may not have taken the update's end yet).
  playOnce("update: Up to date.", [&] {
    for (int i = 0; i < 20; ++i) {
      press(x, {"key", "Return"});
      if (eventually([&] { return quelta::testing::occurrences(debugLog(), "play: pressed (enabled=true") == 2; },
                     std::chrono::milliseconds(300)))
        return;
    }
  });
  EXPECT_EQ(quelta::testing::occurrences(debugLog(), "play: pressed (enabled=true"), 2) << debugLog();

  // The configuration, cache, state and data folders, the game folder and the debug log.
  for (const auto& dir : {env["HOME"], env["XDG_CONFIG_HOME"], env["XDG_CACHE_HOME"], env["QUELTA_GAME_DIR"],
                          work.file("bin")})
    for (const auto& [path, content] : e2e::filesBelow(dir))
      if (content.find("hunter2-never-logged") != std::string::npos) ADD_FAILURE() << path << " holds the password";
  EXPECT_TRUE(bus.replaceProvider(quelta::testing::SecretServiceBus::Provider::None));
}

}  // namespace
}  // namespace quelta::gui
