// The launcher lock and activation, shown with real processes: lumo-instance-holder takes the
// lock the way the launcher's start-up does and reports what happened; lumo-cli activate is
// the second start's request.
#include <signal.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include <gmock/gmock.h>

#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

namespace quelta::instance {
namespace {

using namespace std::chrono_literals;
using quelta::testing::Environment;
using quelta::testing::programPath;
using quelta::testing::splitLines;
using quelta::testing::Subprocess;
using quelta::testing::TempDir;
using ::testing::UnorderedElementsAre;

using Holder = std::unique_ptr<Subprocess>;

// Reads the same clock as the holder's done-at-ns line. CLOCK_MONOTONIC is shared by the processes
// of one machine, so a time taken here can be compared with one printed there.
long long monotonicNs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The value of the line "key: value", if there is one.
std::optional<std::string> field(const std::string& out, const std::string& key) {
  // The first matching line wins. For the key "child" the line "child: 4242" starts with "child:
  // ", and substr(5 + 2) leaves "4242".
  for (const auto& line : splitLines(out))
    if (line.starts_with(key + ": ")) return line.substr(key.size() + 2);
  return std::nullopt;
}

// A missing key gives -1, which the ASSERT_GT(child, 0) guards turn into a failure before any
// kill: a pid of -1 would signal every process this user may signal. Text that is no number, such
// as an error after "child: ", makes stoll throw.
long long number(const std::string& out, const std::string& key) { return std::stoll(field(out, key).value_or("-1")); }

// Counts whole lines, so an "activation-token: ..." line does not add to the number. The count
// covers the holder's entire output, so it adds up over a test.
int activations(const std::string& out) {
  auto lines = splitLines(out);
  return static_cast<int>(std::count(lines.begin(), lines.end(), "activated"));
}

// Waits until the holder's output satisfies done; false after the limit.
template <class Done>
bool waitForOutput(Subprocess& p, Done done, std::chrono::milliseconds limit = 10s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  // The output is tested before the clock, so a condition that already holds succeeds without a
  // sleep.
  while (!done(p.outputSoFar())) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Both line ends matter: the last one shows that the line has arrived whole, and the first keeps
// it from matching inside another line. The holder prints its acquire lines earlier, so this is
// never its first line.
bool listening(const std::string& out) { return out.find("\nlistening\n") != std::string::npos; }

// One user's runtime setting: the holders and lumo-cli of a test meet in its folder only.
struct Logon {
  TempDir xdg;  // made 0700 by mkdtemp
  Environment env() const { return {{"XDG_RUNTIME_DIR", xdg.path()}}; }
  std::string file(const std::string& name) const { return xdg.file("LumoQuelta/" + name); }

  Holder startHolder(std::vector<std::string> args = {}, Environment extra = {}) const {
    // The program path goes in front, because a command's first element is the program to run.
    args.insert(args.begin(), programPath("lumo-instance-holder"));
    Environment e = env();
    e.insert(extra.begin(), extra.end());
    auto p = Subprocess::start(args, e);
    // GoogleTest evaluates the streamed text only when the expectation fails, so p.error() is not
    // touched after a successful start.
    EXPECT_TRUE(p.has_value()) << p.error().text();
    return p ? std::move(*p) : nullptr;
  }
  // A holder that has the lock and listens.
  Holder firstLauncher(std::vector<std::string> args = {}) const {
    Holder h = startHolder(std::move(args));
    // The holder prints "listening" after its acquire, game-folder-lock and child lines, and its
    // stdout is line-buffered. Once this wait succeeds, callers can read those fields without
    // waiting again.
    EXPECT_TRUE(waitForOutput(*h, listening)) << h->outputSoFar();
    EXPECT_EQ(field(h->outputSoFar(), "acquire"), "ok");
    return h;
  }
  // lumo-cli's own log goes to a state folder of the test's.
  quelta::testing::Outcome activate() const {
    Environment e = env();
    e["XDG_STATE_HOME"] = xdg.file("state");
    return Subprocess::run({programPath("lumo-cli"), "activate"}, e, 10s);
  }
};

TEST(Instance, SecondLauncherIsToldAnotherRunsAndBringsTheFirstForward) {
  Logon logon;
  Holder first = logon.firstLauncher();
  // run can wait for this holder because one that is refused the lock exits by itself after asking
  // the first to come forward. One that got the lock would pause until killed.
  auto second = Subprocess::run({programPath("lumo-instance-holder")}, logon.env(), 10s);
  EXPECT_EQ(field(second.out, "acquire"), "another launcher is running");
  EXPECT_EQ(field(second.out, "brought-forward"), "yes");
  EXPECT_LT(number(second.out, "waited-ms"), 1000) << "without the restart marker there is no waiting";
  // The first holder prints from its own process, so its line may arrive after the second one has
  // exited; hence the wait.
  EXPECT_TRUE(waitForOutput(*first, [](const std::string& out) { return activations(out) == 1; })) << first->outputSoFar();
}

TEST(Instance, KilledHolderFreesTheLockAtOnceAndItsChildKeepsNothing) {
  Logon logon;
  // The sleep has to outlast the steps below, which inspect the child after its parent is gone.
  // The test ends it itself.
  Holder first = logon.firstLauncher({"--child", "/bin/sleep", "30"});
  pid_t child = static_cast<pid_t>(number(first->outputSoFar(), "child"));
  ASSERT_GT(child, 0) << first->outputSoFar();
  // SIGKILL leaves the holder no chance to run clean-up code, so the lock can only come free
  // through the kernel closing its descriptors.
  first->signal(SIGKILL);
  EXPECT_EQ(first->wait(10s).signal, SIGKILL);

  // Both files are left behind by the kill. The steps after this show that their mere presence
  // neither passes for a running launcher nor stops the next one.
  EXPECT_TRUE(std::filesystem::exists(logon.file("LumoQueltaLauncher.lock")));
  EXPECT_TRUE(std::filesystem::exists(logon.file("LumoQueltaLauncher.sock")));
  // The orphan still runs, holding only its standard descriptors (stdin from the test, the
  // others on /dev/null): neither the lock nor the socket.
  std::vector<std::string> fds;
  // Each entry's name is a descriptor number. An inherited lock descriptor would appear as an
  // extra entry, and would keep an flock alive for as long as the child runs.
  for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(child) + "/fd"))
    fds.push_back(e.path().filename().string());
  EXPECT_THAT(fds, UnorderedElementsAre("0", "1", "2"));

  // Asked while the socket file exists but no process serves it, so it must come before the next
  // holder starts.
  auto nobody = logon.activate();
  EXPECT_EQ(nobody.exitCode, 1);
  EXPECT_EQ(nobody.err, "no launcher is running\n");

  Holder next = logon.firstLauncher();
  EXPECT_LT(number(next->outputSoFar(), "waited-ms"), 1000);
  auto reached = logon.activate();
  EXPECT_EQ(reached.exitCode, 0) << reached.err;
  EXPECT_TRUE(waitForOutput(*next, [](const std::string& out) { return activations(out) == 1; })) << next->outputSoFar();
  ::kill(child, SIGKILL);
}

TEST(Instance, RestartedLauncherTakesTheLockWithin200msOfItsPredecessorsExit) {
  Logon logon;
  Holder old = logon.firstLauncher();
  // Started while the old holder still has the lock; the marker makes it wait instead of giving up
  // at once. Its child writes its environment to child-env, which shows below that the marker is
  // not passed on.
  Holder restarted = logon.startHolder({"--child-output", logon.xdg.file("child-env"), "--child", "/usr/bin/env"},
                                       {{"QUELTA_LAUNCHER_RESTART", "4242"}});
  // The old launcher lives on for 3 s after the new one started.
  std::this_thread::sleep_for(3s);
  // Read before the signal, so the lock cannot have come free earlier than this. The reading after
  // wait() is the matching upper end: by then the old process is gone.
  long long exitAsked = monotonicNs();
  old->signal(SIGTERM);
  old->wait(10s);
  long long reaped = monotonicNs();

  ASSERT_TRUE(waitForOutput(*restarted, listening)) << restarted->outputSoFar();
  std::string out = restarted->outputSoFar();
  EXPECT_EQ(field(out, "acquire"), "ok");
  long long tookLock = number(out, "done-at-ns");
  EXPECT_GT(tookLock, exitAsked);
  // The sum counts 250 milliseconds, and times 1000000 that is 250000000 ns after the old holder
  // was reaped.
  EXPECT_LT(tookLock, reaped + (200ms + 50ms).count() * 1000000) << "one poll interval plus scheduling";
  EXPECT_GE(number(out, "waited-ms"), 3000);
  EXPECT_EQ(field(out, "restart-marker"), "absent");
  const TempDir& dir = logon.xdg;
  // The "child:" line only says that env was started, not that it has written anything, so the
  // wait looks at the file and ignores the holder's output.
  ASSERT_TRUE(waitForOutput(*restarted, [&](const std::string&) { return dir.read("child-env").find("XDG_RUNTIME_DIR=") != std::string::npos; }));
  // Compares the whole environment, so a leftover restart marker or any other extra variable fails
  // here.
  EXPECT_EQ(dir.read("child-env"), "XDG_RUNTIME_DIR=" + logon.xdg.path() + "\n");
}

TEST(Instance, RestartedLauncherGivesUpAfter15sWhileThePredecessorStays) {
  Logon logon;
  Holder old = logon.firstLauncher();
  // The 30 s limit leaves room for the full wait of 15 s, after which the holder still asks its
  // predecessor to come forward and exits by itself.
  auto restarted =
      Subprocess::run({programPath("lumo-instance-holder")}, {{"XDG_RUNTIME_DIR", logon.xdg.path()}, {"QUELTA_LAUNCHER_RESTART", "1"}}, 30s);
  EXPECT_EQ(field(restarted.out, "acquire"), "another launcher is running");
  EXPECT_GE(number(restarted.out, "waited-ms"), 15000);
  EXPECT_LT(number(restarted.out, "waited-ms"), 16000);
  EXPECT_EQ(field(restarted.out, "restart-marker"), "absent");
  EXPECT_EQ(field(restarted.out, "brought-forward"), "yes");
  EXPECT_TRUE(waitForOutput(*old, [](const std::string& out) { return activations(out) == 1; }));
}

// True when this process can take an exclusive lock on path at once (nobody else holds it).
bool lockable(const std::string& path) {
  // Without O_CREAT a missing file makes this false instead of creating a lock file that the
  // launcher never made.
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  // LOCK_NB makes a held lock fail at once instead of blocking the test. When the lock is free the
  // probe holds it only until the close below, because closing the sole descriptor of an flock
  // releases it.
  bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

TEST(Instance, GameClientStartedDuringAnUpdateHoldsNoLockOnceTheLauncherIsKilled) {
  Logon logon;
  TempDir game;
  std::string folderLock = game.file("reslauncher/.lock");
  Holder launcher = logon.firstLauncher({"--game-dir", game.path(), "--child", "/bin/sleep", "30"});
  EXPECT_EQ(field(launcher->outputSoFar(), "game-folder-lock"), "ok");
  pid_t client = static_cast<pid_t>(number(launcher->outputSoFar(), "child"));
  ASSERT_GT(client, 0) << launcher->outputSoFar();
  // Shows that the probe sees the lock while it is held; without this, the true result after the
  // kill would prove nothing.
  EXPECT_FALSE(lockable(folderLock)) << "the update holds it";

  launcher->signal(SIGKILL);
  // Reaping the launcher first ensures that its descriptors are closed before the locks are
  // probed.
  launcher->wait(10s);
  // Signal 0 delivers nothing and only checks that the process exists. The client has to be alive
  // here, or it could not show that it holds no lock.
  EXPECT_EQ(::kill(client, 0), 0) << "the game client runs on";
  EXPECT_TRUE(lockable(folderLock));
  EXPECT_TRUE(lockable(logon.file("LumoQueltaLauncher.lock")));
  ::kill(client, SIGKILL);
}

TEST(Instance, TwoRuntimeFoldersSeeNothingOfEachOther) {
  Logon one, two;
  Holder inOne = one.firstLauncher();
  Holder inTwo = two.firstLauncher();  // it got the lock: nothing of the first one's is visible
  EXPECT_EQ(one.activate().exitCode, 0);
  EXPECT_TRUE(waitForOutput(*inOne, [](const std::string& out) { return activations(out) == 1; }));
  // Checked after the first holder's line has arrived, so the request has already been served by
  // the time the other one is looked at.
  EXPECT_EQ(activations(inTwo->outputSoFar()), 0);
}

// Connects to the socket, sends what the peer sends, and returns what came back before the
// connection closed, with how long that took.
std::pair<std::string, std::chrono::milliseconds> talk(const std::string& socketPath, const std::string& message) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // copy adds no terminator. Leaving the last byte of the zeroed array alone keeps the path
  // terminated, and a longer path is cut there.
  socketPath.copy(addr.sun_path, sizeof addr.sun_path - 1);
  auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  if (!message.empty()) {
    // With MSG_NOSIGNAL a connection the listener has already closed gives an error instead of a
    // SIGPIPE that would end the test program.
    EXPECT_EQ(::send(fd, message.data(), message.size(), MSG_NOSIGNAL), static_cast<ssize_t>(message.size()));
  }
  std::string got;
  char buf[256];
  pollfd p{fd, POLLIN, 0};
  // A hang-up also makes poll return 1, and the read then ends the loop. The 5 s apply to each
  // silence, not to the whole talk, and running out of them also ends it.
  while (::poll(&p, 1, 5000) == 1) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A failed read counts as the end too: closing a Unix socket with unread bytes can reach the
    // peer as ECONNRESET.
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return {got, std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began)};
}

TEST(Activation, PeersOtherThanOneRequestAreDroppedWithoutCallingTheHandler) {
  struct Case {
    const char* name;
    std::string message;
    bool waitsOutTheLimit;
  };
  // The loop adds 9 bytes a time and stops at 456 copies, 4104 bytes. Each line alone would be a
  // valid request, so only the amount sent can be the reason for dropping it.
  std::string big;
  while (big.size() < 4096) big += "activate\n";
  // The two that wait out the limit never send a line end, so the listener cannot know that
  // nothing more is coming. The others are complete lines or too much data and need no waiting.
  const Case cases[] = {
      {"silent", "", true},
      {"request without its line end", "activate", true},
      {"other message", "raise\n", false},
      {"4 KiB", big, false},
      {"request with a space and no token", "activate \n", false},
      {"request glued to a word", "activatex\n", false},
      {"token with a space", "activate a b\n", false},
      {"token with a control character", "activate a\tb\n", false},
      {"token of 201 characters", "activate " + std::string(201, 't') + "\n", false},
  };
  Logon logon;
  Holder holder = logon.firstLauncher();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [answer, took] = talk(logon.file("LumoQueltaLauncher.sock"), c.message);
    EXPECT_EQ(answer, "");
    if (c.waitsOutTheLimit) {
      EXPECT_GE(took, 900ms);
      EXPECT_LT(took, 3s);
    }
  }
  // The listener serves the next peer as ever.
  auto [answer, took] = talk(logon.file("LumoQueltaLauncher.sock"), "activate\n");
  EXPECT_EQ(answer, "ok\n");
  EXPECT_TRUE(waitForOutput(*holder, [](const std::string& out) { return activations(out) == 1; }));
  // The count covers the holder's whole life, so 1 also proves that none of the nine peers above
  // reached the handler.
  EXPECT_EQ(activations(holder->outputSoFar()), 1);
}

TEST(Activation, TheSecondLaunchersTokenReachesTheFirst) {
  Logon logon;
  Holder first = logon.firstLauncher();
  // Returns a condition for waitForOutput that keeps its own copy of the token. The token line
  // must come directly before "activated", so a token from one request is not credited to another.
  auto withToken = [](const std::string& token) {
    return [token](const std::string& out) {
      return out.find("activation-token: " + token + "\nactivated\n") != std::string::npos;
    };
  };
  std::string longest(200, 'k');
  // The second token has 200 characters, the longest accepted; the test above shows 201 being
  // dropped.
  for (const std::string& token : {std::string("weston-1:2/x_y"), longest}) {
    Environment env = logon.env();
    env["XDG_ACTIVATION_TOKEN"] = token;
    auto second = Subprocess::run({programPath("lumo-instance-holder")}, env, 10s);
    EXPECT_EQ(field(second.out, "brought-forward"), "yes");
    EXPECT_TRUE(waitForOutput(*first, withToken(token))) << first->outputSoFar();
  }
  // lumo-cli activate passes its token as well.
  Environment cli = logon.env();
  cli["XDG_ACTIVATION_TOKEN"] = "from-the-command-line";
  EXPECT_EQ(Subprocess::run({programPath("lumo-cli"), "activate"}, cli, 10s).exitCode, 0);
  EXPECT_TRUE(waitForOutput(*first, withToken("from-the-command-line"))) << first->outputSoFar();
  // A token that cannot be one is left out; the request still goes.
  Environment env = logon.env();
  env["XDG_ACTIVATION_TOKEN"] = "two words";
  auto second = Subprocess::run({programPath("lumo-instance-holder")}, env, 10s);
  EXPECT_EQ(field(second.out, "brought-forward"), "yes");
  // Two requests from the loop, one from lumo-cli and this one make four.
  EXPECT_TRUE(waitForOutput(*first, [](const std::string& out) { return activations(out) == 4; }));
  EXPECT_EQ(first->outputSoFar().find("two words"), std::string::npos);
}

TEST(Activation, PeerOfAnotherUserIsRefused) {
  // Only root can change to another user's id with setuid and still start from a listener of its
  // own.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  Logon logon;
  Holder holder = logon.firstLauncher();
  // Open the way to the socket for everyone, so only the listener's own check stands.
  std::string socket = logon.file("LumoQueltaLauncher.sock");
  // 0711 lets others pass through a folder without listing it. Both the runtime folder and the one
  // inside it need this, since either could stop the other user before the socket.
  for (const auto& dir : {logon.xdg.path(), logon.file("")}) ASSERT_EQ(::chmod(dir.c_str(), 0711), 0);
  // Connecting to a Unix socket on Linux needs write permission on its file.
  ASSERT_EQ(::chmod(socket.c_str(), 0777), 0);
  pid_t pid = ::fork();
  // The child leaves through _exit on every path, so it runs no destructors and cannot remove the
  // temporary folder that the parent still uses.
  if (pid == 0) {
    // Exit 0: connected, and the connection closed without an answer (before or after the
    // request went out: a listener that refuses at once may close before the send).
    if (::setuid(65534) != 0) ::_exit(2);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    socket.copy(addr.sun_path, sizeof addr.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(3);
    // EPIPE or ECONNRESET means that the listener closed first, which is a refusal and so exit 0.
    // Any other failure says nothing about the check and gets its own code, 4.
    if (::send(fd, "activate\n", 9, MSG_NOSIGNAL) != 9) ::_exit(errno == EPIPE || errno == ECONNRESET ? 0 : 4);
    char buf[8];
    ::_exit(::read(fd, buf, sizeof buf) <= 0 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the other user got an answer; 3: it could not connect";
  // The refusal must not stop the listener: the holder's own user is still answered, and the count
  // of 1 below belongs to this request alone.
  EXPECT_EQ(talk(socket, "activate\n").first, "ok\n");
  EXPECT_TRUE(waitForOutput(*holder, [](const std::string& out) { return activations(out) == 1; }));
  EXPECT_EQ(activations(holder->outputSoFar()), 1);
}

}  // namespace
}  // namespace quelta::instance
