// The launcher's own update with real processes: the stand-in launcher (two builds,
// lumo-standin-v1 and -v2) updating and restarting itself from the devserver, killed at each
// of its file-system calls, and lumo-cli self-update.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <thread>

#include "core/files.hpp"
#include "core/json.hpp"
#include "core/sha256.hpp"
#include "e2e.hpp"
#include "platform/process.hpp"
#include "support/as_user.hpp"
#include "support/scoped_env.hpp"
#include "support/test_server.hpp"

namespace quelta::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;
using testing::programPath;
using testing::splitLines;

long long monotonicNs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// A missing or unreadable file reads as empty, so a log that does not exist yet simply has no
// lines.
std::string readAll(const std::string& path) { return files::readFile(path).value_or(""); }

// What one stand-in process logged, by key.
struct Logged {
  std::string pid;
  std::string build;
  std::map<std::string, std::string> facts;
  // A key that was never logged gives an empty string, the same as a key logged with an empty
  // value.
  std::string fact(const std::string& key) const {
    auto it = facts.find(key);
    return it == facts.end() ? "" : it->second;
  }
  // A missing or empty fact becomes -1, which fails the lower bounds it is checked against; text
  // that does not start with a number makes stoll throw.
  long long number(const std::string& key) const { return std::stoll(fact(key).empty() ? "-1" : fact(key)); }
  // The exit time marks an orderly end. A process that was killed before logging it never counts
  // as ended.
  bool ended() const { return facts.contains("exit-at-ns"); }
};

// The processes of a log in the order they first wrote to it.
std::vector<Logged> runsOf(const std::string& log) {
  // Each line reads "pid build key: value". "4242 v1 marker: absent" has its spaces at 4 and 7 and
  // its colon at 14, which gives process 4242, build v1 and the fact marker = absent. If a process
  // logs a key twice, the later value wins.
  std::vector<Logged> runs;
  for (const auto& line : splitLines(readAll(log))) {
    size_t space1 = line.find(' ');
    size_t space2 = line.find(' ', space1 + 1);
    size_t colon = line.find(": ", space2);
    // The log is read while processes still write to it, so a line without all three separators is
    // passed over; the next poll reads the file anew.
    if (space1 == std::string::npos || space2 == std::string::npos || colon == std::string::npos) continue;
    std::string pid = line.substr(0, space1);
    auto it = std::find_if(runs.begin(), runs.end(), [&](const Logged& r) { return r.pid == pid; });
    if (it == runs.end()) {
      runs.push_back({pid, line.substr(space1 + 1, space2 - space1 - 1), {}});
      // push_back may move the elements and invalidate it, so it is set again to the entry just
      // added.
      it = runs.end() - 1;
    }
    it->facts[line.substr(space2 + 1, colon - space2 - 1)] = line.substr(colon + 2);
  }
  return runs;
}

// A launcher that handed over to no one has ended its chain.
bool chainEnded(const std::vector<Logged>& runs) {
  // A process that handed over has "restarting" or a restart of "ok" and is not the last one, even
  // if it has ended. In a chain of two, the wait therefore goes on until the second has logged its
  // exit.
  return std::any_of(runs.begin(), runs.end(), [](const Logged& r) {
    return r.ended() && r.fact("selfupdate") != "restarting" && r.fact("restart") != "ok";
  });
}

// Running out of time is not reported: the caller gets whatever the log holds by then and has to
// check the number of runs or chainEnded itself.
std::vector<Logged> waitForChain(const std::string& log, std::chrono::milliseconds limit = 30s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!chainEnded(runsOf(log)) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  return runsOf(log);
}

struct Builds {
  std::string v1, v2;
};
// Both files are read once, on first use. Should one be missing, its content is empty, which SetUp
// rules out for v1 directly and for v2 only if v1 is empty too.
const Builds& builds() {
  static const Builds b{readAll(programPath("lumo-standin-v1")), readAll(programPath("lumo-standin-v2"))};
  return b;
}

// Which build a file holds: "v1", "v2", or what else it is.
std::string buildIn(const std::string& path) {
  // The whole content is compared, so a truncated or mixed file is neither build; a missing one
  // gives "neither build (0 bytes)".
  std::string content = readAll(path);
  if (content == builds().v1) return "v1";
  if (content == builds().v2) return "v2";
  return fmt::format("neither build ({} bytes)", content.size());
}

// A player's machine with the stand-in launcher in a folder of its own, and the devserver
// publishing build v2 for every channel.
class SelfUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(builds().v1.empty());
    ASSERT_TRUE(builds().v1 != builds().v2) << "the two builds differ";
    // Written before startServer, which passes this path to the devserver as the launcher to
    // publish.
    published = work.write("published/lumo-launcher", builds().v2);
    startServer({});
    runtime = work.file("runtime");
    // The runtime folder is open to its owner alone, as the XDG base directory rules demand of
    // XDG_RUNTIME_DIR.
    ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
    log = work.file("standin.log");
  }
  void TearDown() override {
    if (server) server->stop();
  }

  // Can be called again within a test to change the options. The player is made anew because its
  // manifest address contains the server's port; variables set on the old player are lost, and
  // request counts are those of the new server.
  void startServer(devserver::Options extra) {
    if (server) server->stop();
    extra.launcherFile = published;
    extra.tlsPort = -1;
    auto started = devserver::Server::start(std::move(extra));
    ASSERT_TRUE(started.has_value()) << started.error().text();
    server = std::move(*started);
    player = std::make_unique<Player>(server->url() + std::string(devserver::ManifestPath));
  }

  // Writes a build as an executable file.
  std::string install(const std::string& rel, const std::string& build) {
    std::string path = work.write(rel, build);
    ::chmod(path.c_str(), 0755);
    return path;
  }

  // The log path travels in the environment, which is how a launcher started by another launcher
  // comes to write to the same log. The extra variables are set last.
  platform::Environ environment(const testing::Environment& extra = {}) const {
    platform::Environ env;
    for (const auto& [name, value] : player->environment()) env.set(name, value);
    env.set("XDG_RUNTIME_DIR", runtime);
    env.set("STANDIN_LOG", log);
    for (const auto& [name, value] : extra) env.set(name, value);
    return env;
  }

  // Starts program and waits for it; its output goes to a file.
  platform::ExitStatus run(const std::string& program, std::vector<std::string> args,
                           const testing::Environment& extra = {}, long long* reapedAt = nullptr) {
    // wait() covers the process started here and not the one it hands over to, which may still be
    // running when this returns; tests that need the end of the chain call waitForChain
    // afterwards.
    auto child = platform::start({.program = program,
                                  .args = std::move(args),
                                  .env = environment(extra),
                                  .output = platform::Output::File,
                                  .outputFile = work.file("output")});
    // The ASSERT macros need a function that returns void, so a failed start is recorded here and
    // an empty status returned.
    EXPECT_TRUE(child) << child.error().text();
    if (!child) return {};
    auto status = child->wait();
    // Taken right after the child was reaped, hence never earlier than its real end;
    // expectHandOver uses it as the base of its upper time limit.
    if (reapedAt) *reapedAt = monotonicNs();
    return status.value_or(platform::ExitStatus{});
  }

  std::string docPath(const std::string& channel) const {
    return std::string(devserver::SelfUpdateBasePath) + "/launcher-" + channel + ".json";
  }
  // Counts downloads of the build itself, not of the document that announces it.
  int buildRequests() const { return server->requests(std::string(devserver::LauncherBuildPath) + "lumo-launcher"); }

  testing::TempDir work;
  std::string published, runtime, log;
  std::unique_ptr<devserver::Server> server;
  std::unique_ptr<Player> player;
};

// The hand-over from the first process of a chain to the second.
void expectHandOver(const Logged& first, const Logged& second, long long firstReaped, const std::string& args) {
  EXPECT_EQ(second.fact("args"), args);
  // The new process must find the marker when it starts and log it as gone later on.
  EXPECT_EQ(second.fact("marker"), "present");
  EXPECT_EQ(second.fact("marker-after"), "absent");
  EXPECT_EQ(second.fact("acquire"), "ok");
  // The callers make the first process linger for 400 ms. The second needs some of that time to
  // start, so at least 250 ms of waiting is asked for rather than the full 400.
  EXPECT_GE(second.number("waited-ms"), 250) << "it waited for the first one to let go";
  EXPECT_GT(second.number("acquired-at-ns"), first.number("exit-at-ns"));
  // The sum of 250 ms times 1000000 is 250000000 ns. The second process may take over at most that
  // long after the first was reaped, so a slow or missed poll fails here.
  EXPECT_LT(second.number("acquired-at-ns"), firstReaped + (200ms + 50ms).count() * 1000000)
      << "one poll interval plus scheduling";
}

// Follows the whole path: v1 finds v2 published, replaces its own file, starts it with the same
// arguments and ends, and v2 waits for it, cleans up and stays.
TEST_F(SelfUpdateTest, UpdatesItselfAndTheNewBuildTakesOver) {
  std::string exe = install("launcher/lumo-launcher", builds().v1);
  // An argument with a space and an empty one are included because they get lost when a command
  // line is joined and split again. The empty one shows up as the trailing "|" in the expected
  // log.
  const std::vector<std::string> args = {"--linger-ms", "400", "alpha", "two words", ""};
  long long reaped = 0;
  auto status = run(exe, args, {}, &reaped);
  EXPECT_TRUE(status.success()) << readAll(work.file("output"));

  // The first process has been reaped, but the second writes its facts later, so the log is not
  // complete before this returns.
  auto runs = waitForChain(log);
  ASSERT_EQ(runs.size(), 2u) << readAll(log);
  const Logged &first = runs[0], &second = runs[1];
  EXPECT_EQ(first.build, "v1");
  EXPECT_EQ(first.fact("marker"), "absent");
  EXPECT_EQ(first.fact("selfupdate"), "restarting");
  EXPECT_EQ(second.build, "v2");
  EXPECT_EQ(second.fact("exe"), exe);
  EXPECT_EQ(second.fact("selfupdate"), "staying");
  expectHandOver(first, second, reaped, "--linger-ms|400|alpha|two words|");

  EXPECT_EQ(buildIn(exe), "v2");
  EXPECT_THAT(work.names("launcher"), UnorderedElementsAre("lumo-launcher")) << "the new build cleaned up";
  // A single download for both processes: the new build sees that it is current and does not fetch
  // itself again.
  EXPECT_EQ(buildRequests(), 1);
}

// The installed file is already the published build, so a restart is the sole reason for a second
// process. It gets "--restart" among its arguments as well, yet must not restart once more, or
// there would be more than two runs.
TEST_F(SelfUpdateTest, RestartStartsTheSameFileWithoutADownload) {
  std::string exe = install("launcher/lumo-launcher", builds().v2);
  long long reaped = 0;
  auto status = run(exe, {"--restart", "--linger-ms", "400", "x"}, {}, &reaped);
  EXPECT_TRUE(status.success()) << readAll(work.file("output"));

  auto runs = waitForChain(log);
  ASSERT_EQ(runs.size(), 2u) << readAll(log);
  EXPECT_EQ(runs[0].fact("restart"), "ok");
  EXPECT_EQ(runs[1].fact("exe"), exe);
  EXPECT_EQ(runs[1].fact("selfupdate"), "staying");
  expectHandOver(runs[0], runs[1], reaped, "--restart|--linger-ms|400|x");
  EXPECT_EQ(buildRequests(), 0);
}

// The launcher keeps running v1 while lumo-cli puts v2 in its place. The restart has to go by the
// path, not by the file the process was started from.
TEST_F(SelfUpdateTest, RestartAfterTheRunningFileWasReplacedStartsTheNewFile) {
  std::string exe = install("launcher/lumo-launcher", builds().v1);
  std::string go = work.file("go");
  auto running = platform::start({.program = exe,
                                  .args = {"--restart-when", go},
                                  .env = environment(),
                                  .output = platform::Output::File,
                                  .outputFile = work.file("output")});
  ASSERT_TRUE(running) << running.error().text();
  auto replaced = player->cli({"self-update", "--exe", exe});
  ASSERT_EQ(replaced.exitCode, 0) << replaced.err;
  // The launcher waits for this file, so creating it after the replacement fixes the order;
  // earlier, the restart could still find v1.
  writeFile(go, "");
  EXPECT_TRUE(running->wait().value_or(platform::ExitStatus{}).success());

  auto runs = waitForChain(log);
  ASSERT_EQ(runs.size(), 2u) << readAll(log);
  EXPECT_EQ(runs[0].fact("restart"), "ok");
  EXPECT_EQ(runs[1].build, "v2");
  EXPECT_EQ(runs[1].fact("exe"), exe);
}

// The process runs from the mounted folder, while APPIMAGE names the file that has to be replaced.
// Both start as v1, so the contents afterwards show which of the two was written.
TEST_F(SelfUpdateTest, InsideAnAppImageTheImageFileIsReplacedAndStarted) {
  std::string mounted = install("mount/usr/bin/lumo-launcher", builds().v1);
  std::string image = install("Lumo.AppImage", builds().v1);
  auto status = run(mounted, {}, {{"APPIMAGE", image}, {"APPDIR", work.file("mount") + "/"}});
  EXPECT_TRUE(status.success()) << readAll(work.file("output"));

  auto runs = waitForChain(log);
  ASSERT_EQ(runs.size(), 2u) << readAll(log);
  EXPECT_EQ(runs[0].fact("exe"), mounted);
  EXPECT_EQ(runs[0].fact("selfupdate"), "restarting");
  EXPECT_EQ(runs[1].build, "v2");
  EXPECT_EQ(runs[1].fact("exe"), image);
  EXPECT_EQ(buildIn(image), "v2");
  EXPECT_EQ(buildIn(mounted), "v1") << "the mounted file is never touched";
  EXPECT_GE(server->requests(docPath("linux-appimage")), 1);
  // Inside an image the launcher must ask for the image channel alone; the plain build's document
  // is of no use there.
  EXPECT_EQ(server->requests(docPath("linux-amd64")), 0);
}

// The renames, links, flushes and removals of one update, as strace counts them on the
// launcher's start-up thread.
std::map<std::string, int> fileSystemCalls(const std::string& trace) {
  std::map<std::string, int> counts;
  for (const auto& line : splitLines(readAll(trace))) {
    size_t paren = line.find('(');
    // A call looks like rename("a", "b") = 0, with its parenthesis before the first space. Lines
    // about signals or the exit have a space first or no parenthesis and are not counted.
    if (paren != std::string::npos && paren > 0 && line.find_first_of(" ") > paren) counts[line.substr(0, paren)]++;
  }
  return counts;
}

// One undisturbed update is traced to count its calls. Then the update is repeated once for every
// counted call and killed at exactly that one, and each time the launcher file must be whole and a
// further start must finish the job.
TEST_F(SelfUpdateTest, KilledAtAnyFileSystemCallTheLauncherIsAlwaysOneWholeBuild) {
  // Installed is not enough: tracing can be forbidden, as in some containers, so a harmless
  // program is traced first.
  auto probe = platform::start(
      {.program = "/usr/bin/strace", .args = {"-o", "/dev/null", "/bin/true"}, .output = platform::Output::Nowhere});
  if (!probe || !probe->wait().value_or(platform::ExitStatus{}).success())
    GTEST_SKIP() << "strace cannot trace here (scripts/setup installs it; tracing needs ptrace)";
  const std::string calls = "rename,renameat,renameat2,link,linkat,fsync,fdatasync,unlink,unlinkat";
  std::string exe = install("launcher/lumo-launcher", builds().v1);
  std::string trace = work.file("trace");
  // The leak checker cannot work in a process that is being traced and would make the run fail.
  auto traced = run("/usr/bin/strace", {"-o", trace, "-e", "trace=" + calls, exe}, testing::withoutLeakCheck());
  ASSERT_TRUE(traced.success()) << readAll(work.file("output"));
  // The new build may still be working in the launcher folder, which the loop below removes.
  waitForChain(log);
  auto counts = fileSystemCalls(trace);
  // Without these minimum counts a change in the update, or in the trace format, could leave the
  // loop with little or nothing to kill. Reading counts by key also adds absent calls with 0, for
  // which the loop makes no round.
  ASSERT_GE(counts["rename"] + counts["renameat"] + counts["renameat2"], 1) << readAll(trace);
  ASSERT_GE(counts["link"] + counts["linkat"], 1) << readAll(trace);
  ASSERT_GE(counts["fsync"] + counts["fdatasync"], 2) << readAll(trace);

  for (const auto& [call, times] : counts) {
    // With two renames and three fsyncs counted, these loops make five rounds, each from a fresh
    // v1 and an empty log.
    for (int n = 1; n <= times; ++n) {
      std::string at = fmt::format("{} #{}", call, n);
      fs::remove_all(work.file("launcher"));
      exe = install("launcher/lumo-launcher", builds().v1);
      fs::remove(log);
      auto killed = run("/usr/bin/strace", {"-o", "/dev/null", "-e", "trace=" + call, "-e",
                                            fmt::format("inject={}:signal=KILL:when={}", call, n), exe});
      // strace ends itself by the signal that ended its program, so this shows that the kill
      // really happened; an n beyond the last call would let the update run through.
      EXPECT_EQ(killed.signal, SIGKILL) << at;
      // Either build will do, depending on whether the kill came before or after the swap. A
      // missing or half-written file would be neither.
      EXPECT_THAT(buildIn(exe), ::testing::AnyOf("v1", "v2")) << at;

      // Started again, whatever it is now, it ends up updated and clean.
      fs::remove(log);
      // If the kill left v1, this start updates and hands over; if it left v2, it stays. The
      // number of runs therefore differs, and only the end of the chain is checked.
      run(exe, {});
      auto runs = waitForChain(log);
      EXPECT_TRUE(chainEnded(runs)) << at << ":\n" << readAll(log);
      EXPECT_EQ(buildIn(exe), "v2") << at;
      // Whatever the killed run left beside the launcher has to be gone by now.
      EXPECT_THAT(work.names("launcher"), UnorderedElementsAre("lumo-launcher")) << at;
    }
  }
}

TEST_F(SelfUpdateTest, CliChecksAndReplacesTheLauncherFileWithoutStartingIt) {
  std::string exe = install("launcher/lumo-launcher", builds().v1);
  std::string digest = sha256Hex(builds().v2);
  // The steps build on each other: each one finds the launcher file as the step before left it, so
  // their order cannot be changed.
  struct Step {
    std::vector<std::string> args;
    std::string out;
    std::string left;  // the build the launcher file holds
  } steps[] = {
      {{"--check"}, "Update available: v0.4.38.\n", "v1"},
      {{}, "Updated " + exe + " to v0.4.38.\n", "v2"},
      {{}, "Up to date (v0.4.38).\n", "v2"},
      {{"--check"}, "Up to date (v0.4.38).\n", "v2"},
  };
  for (const auto& step : steps) {
    std::vector<std::string> args = {"self-update", "--exe", exe};
    args.insert(args.end(), step.args.begin(), step.args.end());
    auto ran = player->cli(args);
    std::string name = fmt::format("{}", fmt::join(args, " "));
    EXPECT_EQ(ran.exitCode, 0) << name << ": " << ran.err;
    EXPECT_EQ(ran.out, step.out) << name;
    EXPECT_EQ(buildIn(exe), step.left) << name;
  }
  // Of the four runs, the second alone may download; checking and being up to date must do without
  // the build.
  EXPECT_EQ(buildRequests(), 1);
  EXPECT_THAT(work.names("launcher"), UnorderedElementsAre("lumo-launcher"));
  EXPECT_EQ(runsOf(log).size(), 0u) << "lumo-cli never starts the launcher";

  auto asJson = player->cli({"self-update", "--exe", exe, "--json"});
  ASSERT_EQ(asJson.exitCode, 0) << asJson.err;
  auto v = json::parse(asJson.out);
  ASSERT_TRUE(v) << asJson.out;
  EXPECT_EQ(*v, json::Value({{"launcher", exe}, {"channel", "linux-amd64"}, {"outcome", "current"},
                             {"version", "v0.4.38"}, {"sha256", digest}, {"result", "ok"}}));
}

// The download is stopped half way, while the new file lies beside the launcher. Its permissions
// are looked at there, and in the second case its content is changed, which must make the update
// fail.
TEST_F(SelfUpdateTest, CliKeepsTheDownloadToItselfAndChecksTheFileAsWritten) {
  // A mask that would let the group write new files, in folders others may look into.
  testing::ScopedUmask groupWrites(002);
  ::chmod(work.path().c_str(), 0755);
  // The build served from a server of the test's own, which holds its second half back.
  // The service's document (listed in its signed release) names a build on a gated server.
  testing::TestServer service;
  // Replaces the document for this channel so that its address leads to the gated server, while
  // version and hash remain those of v2.
  server->setAnswer(docPath("linux-amd64"), 200,
                    json::dump(json::Value({{"version", "v0.4.38"},
                                            {"sha256", sha256Hex(builds().v2)},
                                            {"url", service.url("/builds/lumo-launcher")}})));
  struct Case {
    const char* name;
    bool changeWhatArrived;
  };
  for (const Case c : {Case{"left as it arrived", false}, Case{"changed after it arrived", true}}) {
    SCOPED_TRACE(c.name);
    std::string exe = install("launcher/lumo-launcher", builds().v1);
    ::chmod(work.file("launcher").c_str(), 0755);
    std::string next = exe + ".new";
    // The first half of the build is sent at once and the rest when release() is called, which
    // leaves time to look at the unfinished file.
    auto gate = service.serveGated("/builds/lumo-launcher", builds().v2, builds().v2.size() / 2);
    auto cli = player->startCli({"self-update", "--exe", exe});
    ASSERT_TRUE(cli.has_value()) << cli.error().text();
    ASSERT_TRUE(gate->waitForArrivals());
    // Waits until 1 MiB (1 << 20 bytes) has reached the disk, so half of the build must be at
    // least that large; otherwise the loop runs its full 30 seconds before the test goes on.
    for (auto end = std::chrono::steady_clock::now() + 30s;
         testing::sizeOf(next) < (1 << 20) && std::chrono::steady_clock::now() < end;)
      std::this_thread::sleep_for(5ms);

    // With the mask 002, a file created with the usual 0666 would be 0664 and so writable by the
    // group; 0600 shows that the mode was narrowed explicitly.
    EXPECT_EQ(testing::modeOf(next), 0600u);
    // A member of the file's group (root's, as the test runs as root) cannot write it.
    std::string groupWrite = testing::runAsUser(testing::TestUid, 0, [&] {
      int fd = ::open(next.c_str(), O_WRONLY);
      return fd >= 0 ? std::string("written") : std::string(std::strerror(errno));
    });
    EXPECT_EQ(groupWrite, std::strerror(EACCES));
    std::string arrived = builds().v2;
    if (c.changeWhatArrived) {  // by whoever still can: this user, root
      files::Fd fd(::open(next.c_str(), O_WRONLY | O_CLOEXEC));
      // Overwrites the first byte, which has already arrived, without truncating the file. This
      // must happen before the gate is released, as the hash is checked once the download is
      // complete.
      ASSERT_EQ(::pwrite(fd.get(), "X", 1, 0), 1);
      arrived[0] = 'X';
    }
    gate->release();
    auto done = (*cli)->wait(60s);

    if (c.changeWhatArrived) {
      EXPECT_EQ(done.exitCode, 1);
      // The reported hash is that of the changed file, so it was computed from what lies on disk.
      // A hash of the bytes as received would have matched.
      EXPECT_EQ(done.err, "selfupdate: downloaded hash " + sha256Hex(arrived) + " != expected " +
                              sha256Hex(builds().v2) + "\n");
      EXPECT_EQ(buildIn(exe), "v1");
    } else {
      EXPECT_EQ(done.exitCode, 0) << done.err;
      EXPECT_EQ(done.out, "Updated " + exe + " to v0.4.38.\n");
      EXPECT_EQ(buildIn(exe), "v2");
      EXPECT_EQ(testing::modeOf(exe), 0755u) << "a launcher's mode, whatever the mask";
    }
    // The previous launcher may remain as ".old", but the ".new" file must be gone after success
    // and failure alike.
    EXPECT_THAT(work.names("launcher"), ::testing::IsSubsetOf({"lumo-launcher", "lumo-launcher.old"}));
    fs::remove_all(work.file("launcher"));
  }
}

// Three outcomes in turn: a launcher under /usr/ is left to the package manager without any
// request, a build with the wrong hash is refused, and a channel without a document gives an HTTP
// error.
TEST_F(SelfUpdateTest, CliOutcomesOffTheNetworkAndFailures) {
  std::string exe = install("launcher/lumo-launcher", builds().v1);
  auto system = player->cli({"self-update", "--exe", "/usr/lib/lumo-quelta/lumo-launcher"});
  EXPECT_EQ(system.exitCode, 0) << system.err;
  EXPECT_EQ(system.out, "Installed under /usr/: its package manager updates it.\n");
  EXPECT_EQ(server->requests(docPath("linux-amd64")), 0);

  // The announced hash is 64 times "a", which the served build does not have, so the download
  // succeeds and the comparison fails.
  startServer({.launcherSha256 = std::string(64, 'a')});
  auto wrong = player->cli({"self-update", "--exe", exe});
  EXPECT_EQ(wrong.exitCode, 1);
  EXPECT_EQ(wrong.err, "selfupdate: downloaded hash " + sha256Hex(builds().v2) + " != expected " +
                           std::string(64, 'a') + "\n");
  EXPECT_EQ(buildIn(exe), "v1");

  // Only the image channel is published now, so the document for linux-amd64 is answered with 404.
  startServer({.launcherChannels = {"linux-appimage"}});
  auto missing = player->cli({"self-update", "--exe", exe, "--json"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.err, "selfupdate: manifest http 404\n");
  EXPECT_EQ(resultOf(missing.out), json::Value({{"result", "error"},
                                                {"error", {{"message", "selfupdate: manifest http 404"}, {"kind", "http"}}}}));
  // Checked after both failures, so neither may leave a partial download beside the launcher.
  EXPECT_THAT(work.names("launcher"), UnorderedElementsAre("lumo-launcher"));
}

TEST_F(SelfUpdateTest, CliInsideAnAppImageReplacesTheImage) {
  std::string image = install("Lumo.AppImage", builds().v1);
  player->setEnv("APPIMAGE", image);
  // APPDIR is set to the folder lumo-cli runs from, which makes it look like a program inside the
  // mounted image. No --exe is given below, so the file to replace has to come from APPIMAGE.
  player->setEnv("APPDIR", fs::path(programPath("lumo-cli")).parent_path().string());
  auto ran = player->cli({"self-update", "--json"});
  ASSERT_EQ(ran.exitCode, 0) << ran.err;
  auto v = json::parse(ran.out);
  ASSERT_TRUE(v) << ran.out;
  EXPECT_EQ((*v)["launcher"], image);
  EXPECT_EQ((*v)["channel"], "linux-appimage");
  EXPECT_EQ((*v)["outcome"], "updated");
  EXPECT_EQ((*v)["result"], "ok");
  EXPECT_EQ(buildIn(image), "v2");
}

}  // namespace
}  // namespace quelta::e2e
