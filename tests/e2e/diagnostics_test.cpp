// The launcher's own log, crash reports and diagnostics through lumo-cli, as a player (or
// whoever helps one) uses them: `lumo-cli logs`, `lumo-cli diagnostics`, and what a crash of
// lumo-cli leaves behind. No secret of the player's reaches any of them, and none of it
// makes a network connection.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "core/files.hpp"
#include "core/json.hpp"
#include "e2e.hpp"
#include "support/test_server.hpp"

namespace quelta::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Environment;
using testing::Outcome;
using testing::programPath;
using testing::Subprocess;
using testing::TempDir;
using ::testing::HasSubstr;
using ::testing::Not;
using Clock = std::chrono::steady_clock;

using testing::sanitized;

bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 20s) {
  auto end = Clock::now() + timeout;
  while (!pred()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

std::string readAll(const std::string& path) { return files::readFile(path).value_or(""); }

// Every file below dir, with its content, one after the other.
std::string everythingBelow(const std::string& dir) {
  std::string all;
  for (const auto& [name, content] : filesBelow(dir)) all += "=== " + name + "\n" + content;
  return all;
}

// A player whose home folder carries the user's name, with the game folder inside it.
class DiagnosticsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home());
    env = {{"PATH", "/usr/bin:/bin"},
           {"HOME", home()},
           {"XDG_CONFIG_HOME", home() + "/.config"},
           {"XDG_CACHE_HOME", home() + "/.cache"},
           {"QUELTA_GAME_DIR", home() + "/Games/LumoQuelta"},
           {"QUELTA_MANIFEST_URL", "http://127.0.0.1:1/manifest.json"}};
    testing::passSanitizerOptions(env);
  }
  // A crash of lumo-cli also leaves its report beside the program.
  void TearDown() override {
    std::error_code ignored;
    fs::remove(fs::path(programPath("lumo-cli")).parent_path() / "LumoQuelta-error.log", ignored);
  }
  std::string home() const { return work.file("home/ann-sentinel-user"); }
  std::string state() const { return home() + "/.local/state/LumoQuelta"; }
  std::string reports() const { return state() + "/crash-reports"; }
  size_t reportCount() const {
    return fs::exists(reports()) ? static_cast<size_t>(std::distance(fs::directory_iterator(reports()), {})) : 0;
  }

  Outcome cli(std::vector<std::string> args, std::optional<std::string> input = std::nullopt,
              const Environment& extra = {}) const {
    args.insert(args.begin(), programPath("lumo-cli"));
    Environment all = env;
    for (const auto& [k, v] : extra) all[k] = v;
    return Subprocess::run(args, all, 60s, std::move(input));
  }
  Result<std::unique_ptr<Subprocess>> startCli(std::vector<std::string> args) const {
    args.insert(args.begin(), programPath("lumo-cli"));
    return Subprocess::start(args, env);
  }

  TempDir work;
  Environment env;
};

TEST_F(DiagnosticsTest, LogsTellsWhereTheLogsAreAndFollowsTheCurrentOne) {
  ASSERT_EQ(cli({"hwid"}).exitCode, 0);
  Outcome shown = cli({"logs"});
  ASSERT_EQ(shown.exitCode, 0) << shown.err;
  EXPECT_THAT(shown.out, HasSubstr("Logs: " + state() + "\n"));
  EXPECT_THAT(shown.out, HasSubstr("  " + state() + "/launcher.log ("));
  EXPECT_THAT(shown.out, HasSubstr("Crash reports: " + reports() + "\n"));
  EXPECT_THAT(shown.out, ::testing::ContainsRegex("=== lumo-cli v0.4.37 start \\(pid [0-9]+\\) ===\n.* cli: hwid \\(pid"));

  auto follower = startCli({"logs", "--follow"});
  ASSERT_TRUE(follower.has_value());
  ASSERT_TRUE(eventually([&] { return (*follower)->outputSoFar().find("cli: logs (pid") != std::string::npos; }));
  Outcome other = cli({"hwid"});
  ASSERT_EQ(other.exitCode, 0);
  ASSERT_TRUE(eventually([&] {
    std::string out = (*follower)->outputSoFar();
    return std::count_if(out.begin(), out.end(), [](char c) { return c == '\n'; }) > 0 &&
           std::regex_search(out, std::regex("cli: hwid \\(pid [0-9]+\\)\n$"));
  })) << (*follower)->outputSoFar();
  (*follower)->signal(SIGINT);
  Outcome stopped = (*follower)->wait(10s);
  EXPECT_EQ(stopped.exitCode, 0) << stopped.err;
}

// The redaction table: each case puts a secret where lumo-cli meets it; none of them may be
// found in the logs, in a crash report or in the exported archive, and each case's redacted
// form shows the line was written.
TEST_F(DiagnosticsTest, NoSentinelReachesTheLogsACrashReportOrTheArchive) {
  testing::TestServer signIn(testing::TestServer::Https);
  signIn.route("/api/v1/auth/login", [](const testing::ServerRequest&, testing::ServerResponse& res) {
    res.contentType = "application/json";
    res.body = R"({"status": "ok", "token": "tok-sentinel-0123456789", "authId": 7, "storeTicket": "ticket-sentinel-42"})";
  });
  Environment signInEnv{{"QUELTA_AUTH_URL", signIn.url("/api/v1/auth/login")}, {"QUELTA_CA_BUNDLE", signIn.caFile()}};
  auto hwid = json::parse(cli({"hwid", "--json"}).out);
  ASSERT_TRUE(hwid.has_value());
  std::vector<std::string> sentinels = {"pw-sentinel-secret", "tok-sentinel-0123456789", "ticket-sentinel-42",
                                        (*hwid)["hwid"].get<std::string>(), (*hwid)["macid"].get<std::string>(),
                                        "url-sentinel-pass", "ann-sentinel-user"};

  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::optional<std::string> input;
    Environment extra;
    const char* redacted;  // what the log holds in place of the secret
  };
  testing::TestServer files;
  const Case cases[] = {
      {"sign-in with the password", {"login", "--account", "ann", "--password-stdin"}, "pw-sentinel-secret\n",
       signInEnv, "cli: signed in as \"ann\""},
      {"an address with user information",
       {"update"},
       std::nullopt,
       {{"QUELTA_MANIFEST_URL", "http://ann:url-sentinel-pass@127.0.0.1:" + std::to_string(files.port()) + "/gone.json"}},
       "http://[redacted]@127.0.0.1:"},
      {"the home folder in a path", {"verify"}, std::nullopt, {}, "~/Games/LumoQuelta"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome ran = cli(c.args, c.input, c.extra);
    EXPECT_THAT(readAll(state() + "/launcher.log"), HasSubstr(c.redacted)) << ran.err;
  }
  // A crash with those lines in the log.
  auto follower = startCli({"logs", "--follow"});
  ASSERT_TRUE(follower.has_value());
  ASSERT_TRUE(eventually([&] { return (*follower)->outputSoFar().find("cli: logs (pid") != std::string::npos; }));
  ASSERT_EQ(::syscall(SYS_tgkill, (*follower)->pid(), (*follower)->pid(), SIGSEGV), 0);
  EXPECT_EQ((*follower)->wait(10s).signal, SIGSEGV);
  ASSERT_EQ(reportCount(), 1u);

  Outcome exported = cli({"diagnostics", "--out", work.file("d.tar.zst"), "--json"});
  ASSERT_EQ(exported.exitCode, 0) << exported.err;
  fs::create_directories(work.file("unpacked"));
  Outcome unpacked = Subprocess::run({"/usr/bin/tar", "--zstd", "-xf", work.file("d.tar.zst"), "-C", work.file("unpacked")},
                                     {{"PATH", "/usr/bin:/bin"}});
  ASSERT_EQ(unpacked.exitCode, 0) << unpacked.err;
  std::string archive = everythingBelow(work.file("unpacked"));
  EXPECT_THAT(archive, HasSubstr("=== crash-reports/crash-"));
  EXPECT_THAT(archive, HasSubstr("=== logs/launcher.log\n"));
  std::string logs = everythingBelow(state());
  for (const auto& sentinel : sentinels) {
    SCOPED_TRACE(sentinel);
    ASSERT_FALSE(sentinel.empty());
    EXPECT_THAT(logs, Not(HasSubstr(sentinel)));
    EXPECT_THAT(archive, Not(HasSubstr(sentinel)));
  }
}

// SIGSEGV on lumo-cli's main thread, three times: a report each, each there within a second
// of the signal.
TEST_F(DiagnosticsTest, EachCrashOfLumoCliLeavesItsReportWithinASecond) {
  for (size_t crash = 1; crash <= 3; ++crash) {
    SCOPED_TRACE(crash);
    auto child = startCli({"logs", "--follow"});
    ASSERT_TRUE(child.has_value());
    ASSERT_TRUE(eventually([&] { return (*child)->outputSoFar().find("cli: logs (pid") != std::string::npos; }));
    auto sent = Clock::now();
    ASSERT_EQ(::syscall(SYS_tgkill, (*child)->pid(), (*child)->pid(), SIGSEGV), 0);
    ASSERT_TRUE(eventually([&] { return reportCount() == crash; }, 1s));
    EXPECT_LT(Clock::now() - sent, 1s);
    EXPECT_EQ((*child)->wait(10s).signal, SIGSEGV);
  }
  for (const auto& entry : fs::directory_iterator(reports())) {
    std::string report = readAll(entry.path());
    EXPECT_THAT(report, ::testing::StartsWith("Lumo Quelta launcher crashed:\nsignal SIGSEGV: segmentation violation\n\n"));
    EXPECT_THAT(report, HasSubstr("\nprogram: lumo-cli v0.4.37\n"));
    EXPECT_THAT(report, ::testing::ContainsRegex("\nthread: [0-9]+ \\(lumo-cli\\), the main thread\n"));
    EXPECT_THAT(entry.path().filename().string(), ::testing::MatchesRegex("crash-[0-9]{8}-[0-9]{6}-lumo-cli-[0-9]+\\.txt"));
  }
}

// With only loopback to talk on and every connect traced: exporting diagnostics and a crash
// connect to no address at all.
TEST_F(DiagnosticsTest, ExportAndCrashMakeNoNetworkConnection) {
  if (::geteuid() != 0) GTEST_SKIP() << "a network namespace of its own needs root";
  std::string trace = work.file("connect.trace");
  auto traced = [&](std::vector<std::string> args) {
    std::vector<std::string> argv = {"/usr/bin/unshare", "-n", "/usr/bin/strace", "-f", "-qq", "-e", "trace=connect",
                                     "-o", trace, programPath("lumo-cli")};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  };
  auto inetConnects = [&] {
    std::string text = readAll(trace);
    std::vector<std::string> found;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
      if (line.find("AF_INET") != std::string::npos) found.push_back(line);
    return found;
  };
  Environment tracedEnv = env;
  for (const auto& [name, value] : testing::withoutLeakCheck()) tracedEnv[name] = value;
  Outcome exported = Subprocess::run(traced({"diagnostics", "--out", work.file("d.tar.zst")}), tracedEnv, 60s);
  ASSERT_EQ(exported.exitCode, 0) << exported.err;
  ASSERT_TRUE(fs::exists(trace));
  EXPECT_THAT(inetConnects(), ::testing::IsEmpty());
  EXPECT_TRUE(fs::exists(work.file("d.tar.zst")));

  auto crashing = Subprocess::start(traced({"logs", "--follow"}), tracedEnv);
  ASSERT_TRUE(crashing.has_value());
  ASSERT_TRUE(eventually([&] { return (*crashing)->outputSoFar().find("cli: logs (pid") != std::string::npos; }));
  // lumo-cli is strace's child; its pid is in its banner line.
  std::smatch pid;
  std::string out = (*crashing)->outputSoFar();
  ASSERT_TRUE(std::regex_search(out, pid, std::regex("cli: logs \\(pid ([0-9]+)\\)")));
  // Inside the namespace the pid is the same: unshare -n makes no pid namespace.
  ASSERT_EQ(::kill(std::stoi(pid[1]), SIGSEGV), 0);
  (*crashing)->wait(10s);
  EXPECT_EQ(reportCount(), 1u);
  EXPECT_THAT(inetConnects(), ::testing::IsEmpty());
}

// Three full logs: the archive stays within 5 MiB, with the newest lines, in under two seconds.
TEST_F(DiagnosticsTest, FullLogsExportWithinTheSizeAndTimeLimits) {
  fs::create_directories(state());
  std::string line = "2027/01/04 10:00:00.000000 update: Downloading 312 update(s)... (files 1/480) ";
  for (const char* name : {"launcher.log.2", "launcher.log.1", "launcher.log"}) {
    std::ofstream out(state() + "/" + name);
    for (int64_t size = 0, i = 0; size < (10 << 20) - 200; ++i) {
      std::string text = line + std::to_string(i * 7919 % 100003) + " " + std::to_string(i) + "\n";
      out << text;
      size += static_cast<int64_t>(text.size());
    }
    out << "2027/01/04 10:00:00.000000 last line of " << name << "\n";
  }
  auto started = Clock::now();
  Outcome exported = cli({"diagnostics", "--out", work.file("d.tar.zst"), "--json"});
  auto took = Clock::now() - started;
  ASSERT_EQ(exported.exitCode, 0) << exported.err;
  if (!sanitized) {
    EXPECT_LT(took, 2s);
  }
  EXPECT_LE(fs::file_size(work.file("d.tar.zst")), 5u << 20);
  auto result = json::parse(exported.out);
  ASSERT_TRUE(result.has_value()) << exported.out;
  EXPECT_EQ((*result)["bytes"].get<int64_t>(), static_cast<int64_t>(fs::file_size(work.file("d.tar.zst"))));
  Outcome newest = Subprocess::run({"/usr/bin/tar", "--zstd", "-xOf", work.file("d.tar.zst"), "logs/launcher.log"},
                                   {{"PATH", "/usr/bin:/bin"}});
  EXPECT_THAT(newest.out, HasSubstr("cli: diagnostics (pid"));
}

}  // namespace
}  // namespace quelta::e2e
