#include "platform/process.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/platform.hpp"
#include "support/matchers.hpp"
#include "support/process_view.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace quelta::platform {
namespace {

using namespace std::chrono_literals;
using quelta::testing::ErrorIs;
using quelta::testing::ErrorText;
using quelta::testing::nonBlockingWriterOpen;
using quelta::testing::openDescriptors;
using quelta::testing::keptDescriptors;
using quelta::testing::ScopedEnv;
using quelta::testing::statusField;
using quelta::testing::TempDir;
using ::testing::UnorderedElementsAre;

// The script travels as one argument after -c, so only sh interprets its quotes. Arguments a test
// appends later become $0, $1 and so on.
Command shell(std::string script) {
  return {.program = "/bin/sh", .args = {"-c", std::move(script)}};
}

ExitStatus runToEnd(const Command& cmd) {
  auto child = start(cmd);
  EXPECT_TRUE(child.has_value()) << child.error().text();
  // EXPECT_TRUE records a failure but does not leave the function, so this return keeps wait()
  // from being reached without a child.
  if (!child) return {};
  auto status = child->wait();
  EXPECT_TRUE(status.has_value()) << status.error().text();
  return status.value_or(ExitStatus{});
}

TEST(Start, ReportsHowTheProgramEnded) {
  struct Case {
    const char* script;
    int code;
    int signal;
  };
  // $$ is the shell's own pid, so the third script dies by a signal instead of exiting: code is
  // then -1 and signal is set. After a normal exit signal is 0.
  const Case cases[] = {{"exit 0", 0, 0}, {"exit 3", 3, 0}, {"kill -TERM $$", -1, SIGTERM}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    ExitStatus status = runToEnd(shell(c.script));
    EXPECT_EQ(status.code, c.code);
    EXPECT_EQ(status.signal, c.signal);
  }
}

TEST(Start, GivesTheChildExactlyItsEnvironmentFolderAndArguments) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("work"));
  Command cmd = shell(R"(pwd; printf '%s|' "$0" "$1"; echo; env | sort)");
  // After "-c script" the next argument is $0, not $1. printf repeats its format for each
  // argument, so these two print as "zero|one two|" and the space inside the second one survives.
  cmd.args.insert(cmd.args.end(), {"zero", "one two"});
  // Set in reverse order on purpose of the check: sort puts A before B, and the shell's own PWD,
  // SHLVL and _ come after both, so the expected text can be a fixed prefix.
  cmd.env = Environ().set("B", "two words").set("A", "1");
  cmd.workDir = dir.file("work");
  cmd.output = Output::File;
  cmd.outputFile = dir.file("out.log");
  EXPECT_EQ(runToEnd(cmd).code, 0);
  // The shell adds PWD (and SHLVL, _) of its own.
  EXPECT_THAT(dir.read("out.log"),
              ::testing::StartsWith(dir.file("work") + "\nzero|one two|\nA=1\nB=two words\n"));
}

TEST(Start, AppendsOutputToTheFileAcrossRuns) {
  TempDir dir;
  dir.write("game-debug.log", "earlier\n");
  // One line goes to each stream, so the file shows that both lead to it and, over two runs, that
  // neither run truncates what was there.
  Command cmd = shell("echo out; echo err >&2");
  cmd.output = Output::File;
  cmd.outputFile = dir.file("game-debug.log");
  runToEnd(cmd);
  runToEnd(cmd);
  EXPECT_EQ(dir.read("game-debug.log"), "earlier\nout\nerr\nout\nerr\n");
}

TEST(Start, FailsWithNothingStartedWhenTheProgramOrOutputCannotBeHad) {
  TempDir dir;
  auto missing = start({.program = dir.file("no-such-program")});
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(isNotExist(missing.error())) << missing.error().text();

  Command cmd = shell("touch " + dir.file("ran"));
  cmd.output = Output::File;
  cmd.outputFile = dir.file("no-folder/out.log");
  auto noOutput = start(cmd);
  ASSERT_FALSE(noOutput.has_value());
  EXPECT_THAT(noOutput.error().text(), ::testing::StartsWith("open " + cmd.outputFile + ": "));
  EXPECT_FALSE(dir.exists("ran"));

  // From a descriptor: a file that may not be run, and a working folder that is not there.
  std::string plain = dir.write("plain", "#!/bin/sh\ntouch " + dir.file("ran") + "\n");
  files::Fd opened(::open(plain.c_str(), O_RDONLY | O_CLOEXEC));
  auto notRunnable = start({.program = plain, .programFd = opened.get()});
  ASSERT_FALSE(notRunnable.has_value());
  EXPECT_THAT(notRunnable.error(), ErrorText("start " + plain + ": permission denied"));
  EXPECT_TRUE(isPermission(notRunnable.error()));
  ::chmod(plain.c_str(), 0755);
  auto noFolder = start({.program = plain, .programFd = opened.get(), .workDir = dir.file("missing")});
  ASSERT_FALSE(noFolder.has_value());
  EXPECT_TRUE(isNotExist(noFolder.error())) << noFolder.error().text();
  EXPECT_FALSE(dir.exists("ran"));
}

TEST(Start, ChildInheritsNoDescriptorAboveTwoAndNoSignalSettings) {
  // What a launcher typically has open and set: a lock without close-on-exec, a pipe, a
  // blocked signal and an ignored one.
  TempDir dir;
  int lock = ::open(dir.file("held.lock").c_str(), O_RDWR | O_CREAT, 0600);
  int pipe[2];
  ASSERT_EQ(::pipe(pipe), 0);
  sigset_t usr1, old;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &usr1, &old);
  auto oldPipe = ::signal(SIGPIPE, SIG_IGN);

  // Started by its path, and from a descriptor of the program, which is not kept either.
  files::Fd sleepFile(::open("/bin/sleep", O_RDONLY | O_CLOEXEC));
  std::vector<Result<Process>> children;
  for (int programFd : {-1, sleepFile.get()})
    children.push_back(start({.program = "/bin/sleep", .programFd = programFd, .args = {"30"}, .output = Output::Nowhere}));
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::signal(SIGPIPE, oldPipe);
  for (int fd : {lock, pipe[0], pipe[1]}) ::close(fd);

  for (auto& child : children) {
    SCOPED_TRACE(&child == &children.front() ? "by path" : "from a descriptor");
    ASSERT_TRUE(child.has_value()) << child.error().text();
    EXPECT_THAT(keptDescriptors(child->pid()), UnorderedElementsAre("0", "1", "2"));
    EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(child->pid()) + "/fd/1"), "/dev/null");
    EXPECT_EQ(statusField(child->pid(), "SigBlk"), "0000000000000000");
    // The C library keeps two real-time signals of its own (32 and 33) as they are; the
    // ordinary ones all start at their default.
    EXPECT_EQ(std::stoull(statusField(child->pid(), "SigIgn"), nullptr, 16) & 0x7fffffffULL, 0u);
    EXPECT_FALSE(child->signal(SIGKILL));
    EXPECT_EQ(child->wait()->signal, SIGKILL);
  }
}

// Writes an executable file.
std::string executable(const TempDir& dir, const std::string& rel, const std::string& content) {
  std::string path = dir.write(rel, content);
  ::chmod(path.c_str(), 0755);
  return path;
}

std::string contentOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Start, FromADescriptorRunsTheFileOpenOnItWhateverItsNameNamesByThen) {
  struct Case {
    const char* name;
    std::string opened, other;
  };
  const Case cases[] = {
      {"program", contentOf("/bin/echo"), contentOf("/bin/false")},
      {"script", "#!/bin/sh\necho \"$@\"\n", "#!/bin/sh\necho other\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string program = executable(dir, "program", c.opened);
    files::Fd opened(::open(program.c_str(), O_RDONLY | O_CLOEXEC));
    std::filesystem::rename(executable(dir, "other", c.other), program);

    Command cmd{.program = program, .programFd = opened.get(), .args = {"one", "two"}};
    cmd.output = Output::File;
    cmd.outputFile = dir.file("out.log");
    EXPECT_EQ(runToEnd(cmd).code, 0);
    EXPECT_EQ(dir.read("out.log"), "one two\n");
  }
}

TEST(Start, AScriptFromADescriptorKeepsOnlyAPlainReadOfItselfForItsInterpreter) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("work"));
  std::string script = executable(dir, "client", "#!/bin/sh\nexec sleep 30\n");
  auto held = openDenyingWriters(script);
  ASSERT_TRUE(held.has_value()) << held.error().text();
  auto child = start({.program = script, .programFd = held->get(), .workDir = dir.file("work"),
                      .output = Output::Nowhere, .nullInput = true, .ownProcessGroup = true});
  ASSERT_TRUE(child.has_value()) << child.error().text();
  std::string proc = "/proc/" + std::to_string(child->pid());
  while (std::filesystem::read_symlink(proc + "/exe").filename() != "sleep") std::this_thread::sleep_for(5ms);

  EXPECT_EQ(std::filesystem::read_symlink(proc + "/fd/0"), "/dev/null");
  EXPECT_EQ(std::filesystem::read_symlink(proc + "/cwd"), dir.file("work"));
  EXPECT_EQ(::getpgid(child->pid()), child->pid());
  std::set<std::string> fds = openDescriptors(child->pid());
  ASSERT_EQ(fds.size(), 4u) << "0, 1, 2 and the script";
  std::string own = *std::prev(fds.end());
  EXPECT_EQ(std::filesystem::read_symlink(proc + "/fd/" + own), script);
  EXPECT_EQ(statusField(child->pid(), "SigBlk"), "0000000000000000");
  // Read-only, and without the caller's lease: once the caller lets go, writers get in.
  EXPECT_EQ(std::filesystem::symlink_status(proc + "/fd/" + own).permissions() & std::filesystem::perms::owner_write,
            std::filesystem::perms::none);
  EXPECT_EQ(nonBlockingWriterOpen(script), EWOULDBLOCK);
  EXPECT_FALSE(held->close());
  EXPECT_EQ(nonBlockingWriterOpen(script), 0);

  EXPECT_FALSE(child->signal(SIGKILL));
  EXPECT_EQ(child->wait()->signal, SIGKILL);
}

TEST(Environ, IsACopyThatLeavesTheProcessEnvironmentAlone) {
  ScopedEnv scoped("QUELTA_PROBE", "mine");
  Environ env = Environ::current();
  EXPECT_EQ(env.get("QUELTA_PROBE"), "mine");
  env.set("QUELTA_PROBE", "theirs")
      .put("QUELTA_LAUNCHER_RESTART=42")
      .put("not an entry")
      .unset("PATH");
  EXPECT_EQ(env.get("QUELTA_PROBE"), "theirs");
  EXPECT_EQ(env.get("QUELTA_LAUNCHER_RESTART"), "42");
  EXPECT_EQ(env.get("PATH"), std::nullopt);
  // A name that is only the beginning of an existing one must not match it.
  EXPECT_EQ(env.get("QUELTA_PROB"), std::nullopt);
  // Counted in the raw entries because get() returns one value and would not reveal a second entry
  // left behind by set().
  EXPECT_EQ(std::count_if(env.entries().begin(), env.entries().end(),
                          [](const std::string& e) { return e.starts_with("QUELTA_PROBE="); }),
            1);
  EXPECT_STREQ(std::getenv("QUELTA_PROBE"), "mine");
  EXPECT_EQ(std::getenv("QUELTA_LAUNCHER_RESTART"), nullptr);
  EXPECT_NE(std::getenv("PATH"), nullptr);
}

TEST(Wait, EndsWithTheContextAndLeavesTheChildRunning) {
  auto child = start({.program = "/bin/sleep", .args = {"30"}});
  ASSERT_TRUE(child.has_value()) << child.error().text();
  auto [cancelled, cancel] = withCancel(background());
  // Cancelled before the wait begins, so the first case does not depend on timing. The second one
  // runs out after 20 ms, long before the 30 second sleep ends.
  cancel();
  EXPECT_THAT(child->wait(cancelled).error(), ErrorIs(ErrCanceled));
  auto [timed, stop] = withTimeout(background(), 20ms);
  EXPECT_THAT(child->wait(timed).error(), ErrorIs(ErrDeadlineExceeded));
  // Two levels: the outer value says the poll worked, the inner one stays empty while the child
  // runs.
  auto running = child->poll();
  ASSERT_TRUE(running.has_value());
  EXPECT_EQ(*running, std::nullopt);

  EXPECT_FALSE(child->signal(SIGTERM));
  auto status = child->wait(background());
  ASSERT_TRUE(status.has_value()) << status.error().text();
  EXPECT_EQ(status->signal, SIGTERM);
  EXPECT_EQ(child->poll()->value().signal, SIGTERM);  // the status stays known once reaped
}

TEST(Process, ADroppedChildIsReapedWhenItEnds) {
  pid_t pid = 0;
  {
    // The child object goes out of scope without a wait(), so the pid is copied out first to look
    // it up afterwards.
    auto child = start({.program = "/bin/true"});
    ASSERT_TRUE(child.has_value()) << child.error().text();
    pid = child->pid();
  }
  // An unreaped child stays in the process table as a zombie for good.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  // Reaping may come some time after the drop, so this polls. The deadline turns a child that is
  // never reaped into a failure instead of a hang.
  while (std::filesystem::exists("/proc/" + std::to_string(pid)) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(pid)));
  EXPECT_FALSE(startDetached({.program = "/bin/true"}));
}

}  // namespace
}  // namespace quelta::platform

namespace quelta::platform {
namespace {

TEST(FindProgram, TakesTheFirstExecutableFileInAnAbsoluteFolderOfPath) {
  quelta::testing::TempDir dir;
  // Sets the mode with chmod after writing, so the umask has no say in it, and returns the full
  // path for comparison.
  auto executable = [&](const std::string& rel, mode_t mode) {
    std::string path = dir.write(rel, "#!/bin/sh\n");
    ::chmod(path.c_str(), mode);
    return path;
  };
  executable("plain/opener", 0644);                                // not executable
  // Folders normally carry execute permission too, so a check of that bit alone would take this
  // one for a program.
  std::filesystem::create_directories(dir.file("folder/opener"));  // a folder
  std::string wanted = executable("good/opener", 0755);
  executable("later/opener", 0755);
  // Each entry before "good" has to be passed over: a relative one, a file without execute
  // permission, an empty one and a folder. "later" also has a match, which shows that the first
  // one wins.
  quelta::testing::ScopedEnv path("PATH", "relative:" + dir.file("plain") +
                                              "::" + dir.file("folder") + ":" + dir.file("good") +
                                              ":" + dir.file("later"));
  EXPECT_EQ(findProgram("opener"), wanted);
  EXPECT_EQ(findProgram("missing"), "");
  EXPECT_EQ(findProgram("good/opener"), "") << "names with a slash are not looked up";
  EXPECT_EQ(findProgram(""), "");
}

}  // namespace
}  // namespace quelta::platform
