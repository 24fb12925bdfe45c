#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/app.hpp"
#include "app/wine.hpp"
#include "core/files.hpp"
#include "core/sha256.hpp"
#include "core/text.hpp"
#include "platform/process.hpp"
#include "support/matchers.hpp"
#include "support/name_swapper.hpp"
#include "support/process_view.hpp"
#include "support/scoped_env.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

namespace quelta::app {
namespace {

using namespace std::chrono_literals;
using quelta::testing::ErrorIs;
using quelta::testing::ErrorText;
using quelta::testing::keptDescriptors;
using quelta::testing::nonBlockingWriterOpen;
using quelta::testing::occurrences;
using quelta::testing::programPath;
using quelta::testing::ScopedEnv;
using quelta::testing::statusField;
using quelta::testing::Succeeded;
using quelta::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::UnorderedElementsAre;

using Args = std::vector<std::string>;

std::string upper(std::string s) {
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char can hold.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

TEST(LaunchArgs, PutsTheSessionOnTheCommandLine) {
  struct Case {
    const char* name;
    int port;
    const char* store;
    Args want;
  };
  // A port above zero adds "-p" between the server and the token; 0 and -1 leave the pair out. The
  // store option stays even when its value is empty, so the client gets an empty argument after
  // it.
  const Case cases[] = {
      {"no port", 0, "https://shop.example/buy",
       {"-osk_server", "game.example", "-osk_token", "tok", "-osk_store", "https://shop.example/buy"}},
      {"negative port", -1, "", {"-osk_server", "game.example", "-osk_token", "tok", "-osk_store", ""}},
      {"port", 7000, "",
       {"-osk_server", "game.example", "-p", "7000", "-osk_token", "tok", "-osk_store", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The ticket goes nowhere: the store host is not a trusted one.
    EXPECT_EQ(LaunchArgs("tok", 42, "ticket", "game.example", c.port, c.store), c.want);
  }
  // The plain form carries no token and no store link, just the address and, when set, the port.
  EXPECT_THAT(PlainLaunchArgs("10.0.0.5", 0), ElementsAre("-i", "10.0.0.5"));
  EXPECT_THAT(PlainLaunchArgs("10.0.0.5", 7000), ElementsAre("-i", "10.0.0.5", "-p", "7000"));
}

TEST(StoreURLWithTicket, SendsTheTicketOnlyToATrustedHttpsHost) {
  const std::set<std::string> trusted{"shop.example", "www.example"};
  struct Case {
    const char* store;
    const char* ticket;
    const char* want;
  };
  // The ticket is form-encoded: in "T 1/+" the space becomes "+", the slash %2F and the plus %2B.
  // An old t is replaced and the query comes out sorted by key, so t=old&b=2&a=1 turns into
  // a=1&b=2&t=new. The host must match as a whole but in any letter case, and 443 may be written
  // out. Another port, user info before the host or plain http leaves the link as it was.
  const Case cases[] = {
      {"https://shop.example/buy?a=1", "T 1/+", "https://shop.example/buy?a=1&t=T+1%2F%2B"},
      {"https://shop.example/buy?t=old&b=2&a=1", "new", "https://shop.example/buy?a=1&b=2&t=new"},
      {"https://shop.example", "x", "https://shop.example?t=x"},
      {"https://SHOP.Example/buy", "x", "https://SHOP.Example/buy?t=x"},
      {"https://shop.example:443/buy", "x", "https://shop.example:443/buy?t=x"},
      {"https://shop.example/buy#top", "x", "https://shop.example/buy?t=x#top"},
      // Unchanged:
      {"https://shop.example/buy?a=1", "", "https://shop.example/buy?a=1"},
      {"https://shop.example:8443/buy", "x", "https://shop.example:8443/buy"},
      {"https://me:pw@shop.example/buy", "x", "https://me:pw@shop.example/buy"},
      {"https://me@shop.example/buy", "x", "https://me@shop.example/buy"},
      {"http://shop.example/buy", "x", "http://shop.example/buy"},
      {"https://evil.example/buy", "x", "https://evil.example/buy"},
      {"https://shop.example.evil/buy", "x", "https://shop.example.evil/buy"},
      {"https://shop.example:x/buy", "x", "https://shop.example:x/buy"},
      {"", "x", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.store);
    EXPECT_EQ(StoreURLWithTicket(c.store, c.ticket, trusted), c.want);
  }
}

TEST(StoreURLWithTicket, TrustsTheFourBuiltInHosts) {
  EXPECT_EQ(trustedStoreHosts().size(), 4u);
  // A link to SHOP.Example matches a lower-case entry in the cases above, so the built-in names
  // have to stay in lower case too.
  for (const auto& host : trustedStoreHosts()) EXPECT_EQ(host, toLower(host));
}

// A client that records its arguments, folder and descriptors, then ends as told by "end"
// beside it ("exit 0" when missing). It finds its folder as its working folder: a checked
// script runs from its open file, as /dev/fd/N.
constexpr const char* recordingClient = R"(#!/bin/sh
out="$PWD/record"
mkdir -p "$out"
: > "$out/args"
for a in "$@"; do printf '[%s]\n' "$a" >> "$out/args"; done
pwd > "$out/pwd"
echo "client output"
echo "client errors" >&2
end="$PWD/end"
if [ -f "$end" ]; then . "$end"; fi
exit 0
)";

// Each test gets its own game folder, settings folder and App, with a client that starts without
// Wine because it is a shell script. Tests that need another client overwrite the file before they
// launch.
class Launching : public ::testing::Test {
 protected:
  Launching() {
    // Values from the shell that runs the tests would otherwise turn on the debug log or change
    // how Wine is called.
    env.unset("QUELTA_DEBUG").unset("QUELTA_WINE").unset("WINEPREFIX").unset("WINEDLLOVERRIDES");
    env.set("XDG_CONFIG_HOME", settings.path());  // the launch's DPI layer goes there
    config::Config cfg;
    cfg.GameDir = game.path();
    cfg.GameServer = "game.example";
    cfg.StoreURL = "";
    a = New(nullptr, cfg);
    client = game.write("Client.exe", recordingClient);
    ::chmod(client.c_str(), 0644);  // as installs write it
  }

  // The manifest's digest for Client.exe, as if an update run had fetched it.
  void expectDigest(std::string sha, std::string overrides = "") {
    manifest::Manifest m;
    m.Version = 3;
    m.Files.push_back({.Path = "Client.exe", .SHA256 = std::move(sha)});
    // Without overrides the manifest gets no Wine section at all, which is not the same as a
    // section with an empty value.
    if (!overrides.empty()) m.Wine = manifest::Wine{.DLLOverrides = std::move(overrides)};
    a->noteManifest(&m);
  }
  // Hashes the file as it is at the time of the call, so a test that rewrites the client has to
  // ask again.
  std::string clientDigest() const { return sha256Hex(game.read("Client.exe")); }

  // Launches and waits for the client's end; its exit error.
  Error launchToEnd() {
    // A failed start and a failed run come back as the same type, so Succeeded() on the result
    // covers both. It blocks until the client ends and does not suit a client that sleeps.
    auto started = a->Launch("tok", 7, "");
    if (!started) return started.error();
    EXPECT_GT(started->PID, 0);
    return started->Wait();
  }

  ScopedEnv env;
  TempDir settings;
  TempDir game;
  std::shared_ptr<App> a;
  std::string client;
};

// No manifest was noted, so there is no digest to compare with: the client runs and measured()
// stays empty.
TEST_F(Launching, WithoutAManifestStartsUncheckedAndMeasuresNothing) {
  EXPECT_THAT(launchToEnd(), Succeeded());
  EXPECT_EQ(a->measured(), "");
  EXPECT_TRUE(game.exists("record/args"));
}

TEST_F(Launching, AnUpperCaseDigestMatchesTheMeasuredOne) {
  std::string sha = clientDigest();
  // Manifests may write the digest in either letter case. The comparison allows for that, while
  // measured() reports the lower-case form.
  expectDigest(upper(sha));
  EXPECT_THAT(launchToEnd(), Succeeded());
  EXPECT_EQ(a->measured(), sha);
}

TEST_F(Launching, RefusesAClientThatDiffersFromTheManifest) {
  expectDigest(std::string(64, 'a'));
  auto started = a->Launch("tok", 7, "");
  ASSERT_FALSE(started.has_value());
  EXPECT_THAT(started.error(), ErrorIs(ErrClientModified));
  EXPECT_EQ(started.error().text(),
            "the game files were modified after the update check - run Verify & repair before playing");
  // The script makes this folder before anything else, so its absence shows that the client never
  // ran.
  EXPECT_FALSE(game.exists("record"));
}

TEST_F(Launching, AMissingClientIsNotFound) {
  std::filesystem::remove(client);
  auto started = a->Launch("tok", 7, "");
  ASSERT_FALSE(started.has_value());
  EXPECT_THAT(started.error(), ErrorText("game client not found: stat " + client + ": no such file or directory"));
}

TEST_F(Launching, RefusesAClientThatAnotherProcessHasOpenForWriting) {
  // The digest is right, so the open file alone can stop this launch. The writer opens it for
  // appending and writes nothing, which leaves the content unchanged.
  expectDigest(clientDigest());
  // A writer that keeps the file open until it is stopped.
  auto writer = platform::start({.program = "/bin/sh",
                                 .args = {"-c", R"(exec 3>>"$0"; : > "$0.ready"; exec sleep 60)", client}});
  // The shell gets the client path as $0 and creates the .ready file after its open has succeeded,
  // so waiting for that file removes the race. Its exec keeps the process ID, and the later
  // SIGKILL therefore ends the very process that holds the file.
  ASSERT_TRUE(writer.has_value()) << writer.error().text();
  while (!game.exists("Client.exe.ready")) std::this_thread::sleep_for(5ms);

  auto started = a->Launch("tok", 7, "");
  ASSERT_FALSE(started.has_value());
  EXPECT_THAT(started.error(), ErrorText("open " + client + ": text file busy"));
  EXPECT_FALSE(game.exists("record"));
  EXPECT_THAT(writer->signal(SIGKILL), Succeeded());
  EXPECT_TRUE(writer->wait().has_value());
}

TEST_F(Launching, TheGuardKeepsWritersOutUntilItCloses) {
  expectDigest(clientDigest());
  {
    // The inner block sets the guard's lifetime: its end closes the descriptor and with it the
    // lease, and the same open then succeeds.
    auto guard = a->guardClient(client);
    ASSERT_TRUE(guard.has_value()) << guard.error().text();
    ASSERT_TRUE(guard->fd);
    EXPECT_EQ(guard->sha, clientDigest());
    // The lease break signal reaches this process too, which lives on.
    EXPECT_EQ(nonBlockingWriterOpen(client), EWOULDBLOCK);
  }
  EXPECT_EQ(nonBlockingWriterOpen(client), 0);
}

TEST_F(Launching, AFileRenamedOverTheClientAfterTheCheckIsNotStarted) {
  expectDigest(clientDigest());
  auto guard = a->guardClient(client);
  ASSERT_TRUE(guard.has_value()) << guard.error().text();
  std::string swapped = game.write("swapped", "#!/bin/sh\ntouch swapped-ran\n");
  std::filesystem::rename(swapped, client);

  auto started = a->startClient(client, *guard, {});
  ASSERT_FALSE(started.has_value());
  EXPECT_THAT(started.error(), ErrorIs(ErrClientModified));
  EXPECT_FALSE(game.exists("swapped-ran"));
}

// Launches again and again while the client's name and another program's swap over and over:
// a start that gets through the checks is always of the checked file.
TEST_F(Launching, ASwapRacingTheLaunchNeverStartsTheOtherProgram) {
  env.set("QUELTA_DEBUG", "1");  // what the started programs print goes to the game log
  env.set("LUMO_DEMO_CLIENT_SECONDS", "0");
  std::string demoClient = files::readFile(programPath("lumo-demo-client")).value_or("");
  ASSERT_FALSE(demoClient.empty());
  struct Case {
    const char* name;
    std::string checked, other;
    const char* checkedSays;  // what a run of each prints
    const char* otherSays;
  };
  const Case cases[] = {
      {"script", "#!/bin/sh\necho checked ran\n", "#!/bin/sh\necho other ran\n", "checked ran\n", "other ran\n"},
      {"program", demoClient, files::readFile("/bin/echo").value_or(""), "demo client: pid", "-osk_server game.example"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    game.write("Client.exe", c.checked);
    std::string other = game.write("Other.exe", c.other);
    ::chmod(client.c_str(), 0755);
    ::chmod(other.c_str(), 0755);
    expectDigest(clientDigest());
    std::filesystem::remove(game.file("game-debug.log"));

    int started = 0;
    {
      quelta::testing::NameSwapper swapper(client, other);
      // Most launches meet the other program in the check; enough get through it.
      for (int attempt = 0; started < 25 && attempt < 5000; ++attempt) {
        auto launched = a->Launch("tok", 7, "");
        if (!launched) {
          EXPECT_THAT(launched.error(), ErrorIs(ErrClientModified));
          continue;
        }
        ++started;
        EXPECT_THAT(launched->Wait(), Succeeded());
      }
      EXPECT_GT(swapper.swaps(), 0u);
    }
    std::string log = game.read("game-debug.log");
    // How many get through depends on how the swaps fall on a loaded machine; a few show it.
    EXPECT_GE(started, 5);
    EXPECT_EQ(occurrences(log, c.checkedSays), started);
    EXPECT_EQ(occurrences(log, c.otherSays), 0) << log;
    std::filesystem::remove(other);
  }
}

TEST_F(Launching, TheWaitReportsHowTheClientEnded) {
  struct Case {
    const char* end;
    const char* want;
    int code;
    int signal;
  };
  // The script reads the "end" file with ".", so exit and $$ act on the client process itself and
  // not on a child of it. A normal end gives its code and signal 0; a death by signal gives code
  // -1 and the signal's number.
  const Case cases[] = {{"exit 3", "exit status 3", 3, 0},
                        {"kill -KILL $$", "signal: killed", -1, SIGKILL},
                        {"kill -TERM $$", "signal: terminated", -1, SIGTERM}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.end);
    game.write("end", c.end);
    Error err = launchToEnd();
    EXPECT_THAT(err, ErrorText(c.want));
    auto status = platform::exitStatusOf(err);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->code, c.code);
    EXPECT_EQ(status->signal, c.signal);
  }
}

// The launcher's own signal state that the client must not inherit.
class SignalState {
 public:
  // Blocked signals and ignored signals both survive an exec, unlike handlers, so a client would
  // start with them unless the launch resets them. The mask belongs to the calling thread, which
  // is the one that calls Launch().
  SignalState() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, &saved_);
    oldPipe_ = ::signal(SIGPIPE, SIG_IGN);
  }
  // Runs on a failed ASSERT too, so later tests get the earlier mask and SIGPIPE handling back.
  ~SignalState() {
    pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
    ::signal(SIGPIPE, oldPipe_);
  }

 private:
  sigset_t saved_{};
  sighandler_t oldPipe_{};
};

TEST_F(Launching, StartsTheClientWithExactArgumentsInTheGameFolderAndACleanStart) {
  // The client stays as it is once started, so the test can look at it from outside.
  game.write("end", "exec sleep 60\n");
  files::Fd leaked(::open(client.c_str(), O_RDONLY));  // not close-on-exec
  // Must be in place before Launch(), because the child takes over the state of that moment.
  SignalState launcherSignals;
  a->Config.GamePort = 7000;
  auto started = a->Launch("secret-token", 7, "ticket");
  ASSERT_TRUE(started.has_value()) << started.error().text();
  std::string proc = "/proc/" + std::to_string(started->PID);
  // The shell replaced itself with sleep once the record is complete.
  while (std::filesystem::read_symlink(proc + "/exe").filename() != "sleep") std::this_thread::sleep_for(5ms);

  // The configured store link is empty, so "[]" closes the list and the ticket appears nowhere.
  EXPECT_EQ(game.read("record/args"),
            "[-osk_server]\n[game.example]\n[-p]\n[7000]\n[-osk_token]\n[secret-token]\n[-osk_store]\n[]\n");
  EXPECT_EQ(game.read("record/pwd"), game.path() + "\n");
  EXPECT_EQ(std::filesystem::read_symlink(proc + "/fd/0"), "/dev/null");
  EXPECT_EQ(::getpgid(started->PID), started->PID) << "a Ctrl-C for the launcher stays away from it";
  // Output is dropped because the fixture unsets QUELTA_DEBUG; with that set it goes to the game
  // log.
  EXPECT_EQ(std::filesystem::read_symlink(proc + "/fd/1"), "/dev/null");
  EXPECT_THAT(keptDescriptors(started->PID), UnorderedElementsAre("0", "1", "2"));
  EXPECT_EQ(statusField(started->PID, "SigBlk"), "0000000000000000");
  // SigIgn is a hexadecimal mask in which signal n has bit n-1: SIGPIPE, number 13, is bit 12, or
  // 0x1000.
  unsigned long long ignored = std::stoull(statusField(started->PID, "SigIgn"), nullptr, 16);
  for (int sig : {SIGINT, SIGTERM, SIGPIPE}) EXPECT_EQ(ignored & (1ull << (sig - 1)), 0u) << sig;
  // Installs write 0644; the launch added the execute bits.
  EXPECT_EQ(std::filesystem::status(client).permissions() & std::filesystem::perms::all,
            std::filesystem::perms(0755));

  ::kill(started->PID, SIGKILL);
  EXPECT_THAT(started->Wait(), ErrorText("signal: killed"));
}

TEST_F(Launching, AppendsTheClientOutputToTheGameLogWhenDebugging) {
  env.set("QUELTA_DEBUG", "1");
  EXPECT_THAT(launchToEnd(), Succeeded());
  EXPECT_THAT(launchToEnd(), Succeeded());
  // Two launches give the text twice, so the log is appended to and not cut, and both output
  // streams end up in the one file.
  EXPECT_EQ(game.read("game-debug.log"), "client output\nclient errors\nclient output\nclient errors\n");
  EXPECT_EQ(std::filesystem::status(game.file("game-debug.log")).permissions() & std::filesystem::perms::all,
            std::filesystem::perms(0644));
}

// A stand-in for Wine that records what it was given.
constexpr const char* recordingWine = R"(#!/bin/sh
out="$(dirname "$0")/wine-record"
: > "$out"
for a in "$@"; do printf '[%s]\n' "$a" >> "$out"; done
printf 'WINEPREFIX=%s\nWINEDLLOVERRIDES=%s\n' "$WINEPREFIX" "$WINEDLLOVERRIDES" >> "$out"
exit 5
)";

TEST_F(Launching, RunsAWindowsClientThroughWine) {
  TempDir tools, data;
  std::string wine = tools.write("wine", recordingWine);
  ::chmod(wine.c_str(), 0755);
  // The length is given because the bytes contain zeros: built from the bare literal, the string
  // would end after three bytes. The leading "MZ" marks a Windows program, which sends the launch
  // through Wine.
  game.write("Client.exe", std::string("MZ\x90\0\3\0", 6));
  ::chmod(client.c_str(), 0644);
  env.set("QUELTA_WINE", wine).set("XDG_DATA_HOME", data.path()).set("WINEDLLOVERRIDES", "inherited=n");
  a->Config.PlainLaunch = true;
  a->Config.GamePort = 7000;

  struct Case {
    const char* name;
    const char* playerPrefix;
    const char* overrides;
    std::string wantPrefix;
    const char* wantOverrides;
  };
  // In the first case the prefix comes from XDG_DATA_HOME and the manifest's overrides replace the
  // inherited ones. In the second the player's WINEPREFIX wins and, with no overrides in the
  // manifest, the inherited value reaches Wine untouched.
  const Case cases[] = {
      {"own prefix, manifest overrides", "", "d3d9=n,b", data.file("LumoQuelta/wine"), "d3d9=n,b"},
      {"player's prefix, no overrides", "/home/p/.wine-game", "", "/home/p/.wine-game", "inherited=n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Once set, the variable stays for the cases after it, so the case without a player's prefix
    // has to come first.
    if (*c.playerPrefix) env.set("WINEPREFIX", c.playerPrefix);
    expectDigest(clientDigest(), c.overrides);
    // The recording script ends with 5, which shows that Wine's exit status is passed on as the
    // client's.
    EXPECT_THAT(launchToEnd(), ErrorText("exit status 5"));
    EXPECT_EQ(tools.read("wine-record"), "[" + client + "]\n[-i]\n[game.example]\n[-p]\n[7000]\nWINEPREFIX=" +
                                             c.wantPrefix + "\nWINEDLLOVERRIDES=" + c.wantOverrides + "\n");
  }
  EXPECT_TRUE(std::filesystem::is_directory(data.file("LumoQuelta")));
  // Wine makes the prefix itself; a Windows client keeps its mode.
  EXPECT_FALSE(data.exists("LumoQuelta/wine"));
  EXPECT_EQ(std::filesystem::status(client).permissions() & std::filesystem::perms::all, std::filesystem::perms(0644));
}

TEST_F(Launching, AWindowsClientWithoutWineGivesTheWayToGetIt) {
  TempDir emptyPath;
  game.write("Client.exe", "MZ");
  // QUELTA_WINE is already unset by the fixture, so an empty search path leaves no Wine to be
  // found even on a machine that has it installed.
  env.set("PATH", emptyPath.path());
  auto started = a->Launch("tok", 7, "");
  ASSERT_FALSE(started.has_value());
  EXPECT_THAT(started.error(), ErrorText("Wine is needed to start " + client +
                                         ": install Debian's wine and wine64 packages, or set QUELTA_WINE"));
}


// The stand-in Wine (wine_standin/main.cpp) with its stops: before it maps the client it
// announces its pid and waits for go(), and after it waits for finish().
class StandInWine {
 public:
  explicit StandInWine(ScopedEnv& env) {
    env.set("QUELTA_WINE", programPath("lumo-wine-standin")).set("STANDIN_GATES", gates_.path());
  }
  // Stops a stand-in that a failed test left waiting; its end is reaped by its Process.
  ~StandInWine() {
    if (pid_ > 0 && !ended_) ::kill(pid_, SIGKILL);
  }
  StandInWine(const StandInWine&) = delete;
  StandInWine& operator=(const StandInWine&) = delete;

  // Its pid once it waits before mapping the client; 0 when it did not get there in 30 s.
  pid_t arrival() {
    for (auto end = std::chrono::steady_clock::now() + 30s; pid_ == 0 && std::chrono::steady_clock::now() < end;) {
      if (gates_.exists("arrived")) pid_ = std::stoi(gates_.read("arrived"));
      else std::this_thread::sleep_for(5ms);
    }
    return pid_;
  }
  void go() const { ::kill(pid_, SIGUSR1); }
  // Lets it map the client (if it has not yet) and end, and waits for that end.
  Error finish(StartedProcess& started) {
    go();
    ::kill(pid_, SIGUSR2);
    ended_ = true;
    return started.Wait();
  }

 private:
  TempDir gates_;
  pid_t pid_ = 0;
  bool ended_ = false;
};

class LaunchingThroughWine : public Launching {
 protected:
  LaunchingThroughWine() {
    game.write("Client.exe", std::string("MZ\x90\0\3\0 the checked client", 26));
    expectDigest(clientDigest());
  }
  // Launch on a thread of its own, since it returns only once Wine has the client mapped.
  void launchInBackground() {
    launched.reset();
    launching = std::jthread([this] { launched = a->Launch("tok", 7, ""); });
  }

  // Launches, finds the client held against writers while Wine waits before mapping it, lets
  // Wine map it and waits for the launch to return; pid is Wine's.
  void launchHeldUntilMapped(StandInWine& wine, pid_t& pid) {
    launchInBackground();
    pid = wine.arrival();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(nonBlockingWriterOpen(client), EWOULDBLOCK) << "Wine has not taken the client yet";
    wine.go();
    launching.join();
    ASSERT_TRUE(launched.has_value() && launched->has_value()) << launched->error().text();
  }

  std::optional<Result<StartedProcess>> launched;
  std::jthread launching;
};

TEST_F(LaunchingThroughWine, TheClientIsHeldAgainstWritersUntilWineHasItMapped) {
  StandInWine wine(env);
  pid_t pid = 0;
  ASSERT_NO_FATAL_FAILURE(launchHeldUntilMapped(wine, pid));
  EXPECT_EQ((*launched)->PID, pid);
  EXPECT_EQ(nonBlockingWriterOpen(client), 0) << "the guard closed once Wine had the client mapped";
  EXPECT_THAT(wine.finish(**launched), Succeeded());
}

// gamescope starts the game as a child of its own: the hold looks below the started wrapper.
TEST_F(LaunchingThroughWine, UnderAWrapperThatForksTheClientIsHeldUntilWineBelowItHasItMapped) {
  TempDir tools;
  std::string forker = tools.write("forker", "#!/bin/sh\n\"$@\"\nexit $?\n");
  ::chmod(forker.c_str(), 0755);
  ASSERT_THAT(ChangeWineSettings(*a, [&](WineSettings& s) { s.Wrapper = {forker}; }), Succeeded());
  std::vector<std::string> notes;
  a->OnNote = [&](const std::string& n) { notes.push_back(n); };
  a->wineMapLimit = 20s;
  StandInWine wine(env);
  pid_t pid = 0;
  ASSERT_NO_FATAL_FAILURE(launchHeldUntilMapped(wine, pid));
  EXPECT_NE((*launched)->PID, pid) << "the wrapper was started, and Wine below it";
  EXPECT_THAT(notes, ::testing::Not(::testing::Contains(::testing::HasSubstr("runs unwatched"))));
  EXPECT_EQ(nonBlockingWriterOpen(client), 0) << "the guard closed once Wine had the client mapped";
  EXPECT_THAT(wine.finish(**launched), Succeeded());
}

TEST_F(LaunchingThroughWine, ANameChangedBeforeWineHasTheClientMappedRefusesTheStart) {
  std::string other = game.write("Other.exe", "MZ another program");
  // Swapped once, Wine would open the other program; swapped back at once, a check of the
  // name between two looks would find nothing wrong.
  for (int swaps : {1, 2}) {
    SCOPED_TRACE(swaps);
    StandInWine wine(env);
    launchInBackground();
    pid_t pid = wine.arrival();
    ASSERT_GT(pid, 0);
    for (int i = 0; i < swaps; ++i)
      ASSERT_EQ(::renameat2(AT_FDCWD, client.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE), 0);
    launching.join();
    ASSERT_TRUE(launched.has_value());
    ASSERT_FALSE(launched->has_value()) << "started " << (*launched)->PID;
    EXPECT_THAT(launched->error(), ErrorIs(ErrClientModified));
    EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(pid))) << "the stand-in was stopped and reaped";
    if (swaps == 1) {  // the checked client back under its name for the next round
      ASSERT_EQ(::renameat2(AT_FDCWD, client.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE), 0);
    }
  }
}

TEST_F(LaunchingThroughWine, WineThatHasNotMappedTheClientByTheLimitRunsUnwatched) {
  StandInWine wine(env);
  std::vector<std::string> notes;
  a->OnNote = [&](const std::string& n) { notes.push_back(n); };
  a->wineMapLimit = 100ms;
  auto started = a->Launch("tok", 7, "");
  ASSERT_TRUE(started.has_value()) << started.error().text();
  EXPECT_THAT(notes, ::testing::Contains("play: Wine had not mapped " + client + " after 100 ms; the client runs unwatched"));
  EXPECT_EQ(nonBlockingWriterOpen(client), 0);
  EXPECT_EQ(wine.arrival(), started->PID);
  EXPECT_THAT(wine.finish(*started), Succeeded());
}

}  // namespace
}  // namespace quelta::app
