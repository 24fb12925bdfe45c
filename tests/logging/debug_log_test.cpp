#include <unistd.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>

#include "child.hpp"
#include "config/config.hpp"
#include "logging/logging.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace quelta::logging {
namespace {

using quelta::testing::ScopedEnv;
using quelta::testing::TempDir;
using testing::runChild;
namespace fs = std::filesystem;

// Ends with one space after the six fraction digits, so even an entry with an empty message has
// that space on its line.
const std::string linePattern = R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\.\d{6} )";

// regex_match has to cover the whole line, so stray text before or after the pattern fails.
// Brackets and dots in expected messages must therefore be escaped.
bool matches(const std::string& line, const std::string& pattern) {
  return std::regex_match(line, std::regex(pattern));
}

// A final line end adds no empty element, while an empty line in the middle does: "a\n\nb\n" gives
// "a", "" and "b".
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The debug log of these tests lands beside the test program, the first log folder.
class DebugLogTest : public ::testing::Test {
 protected:
  DebugLogTest() {
    env.set("XDG_STATE_HOME", state.path()).set("TMPDIR", temp.path());
    fs::remove(logFile());
  }
  ~DebugLogTest() override { fs::remove(logFile()); }
  static std::string logFile() { return config::ExeDir() + "/launcher-debug.log"; }

  TempDir state, temp;
  ScopedEnv env;
};

TEST_F(DebugLogTest, OffWithoutTheSwitchAndNoFileAnywhere) {
  for (const char* value : {"unset", ""}) {
    SCOPED_TRACE(value);
    if (std::string(value) == "unset") env.unset("QUELTA_DEBUG");
    else env.set("QUELTA_DEBUG", value);
    auto exit = runChild([] {
      initDebug();
      debugf("update: {}", "never written");
      ::_exit(debug() == nullptr ? 0 : 1);
    });
    EXPECT_EQ(exit.status, 0);
    EXPECT_FALSE(fs::exists(logFile()));
    EXPECT_TRUE(fs::is_empty(state.path()));
    EXPECT_TRUE(fs::is_empty(temp.path()));
  }
}

TEST_F(DebugLogTest, EachStartAppendsItsBannerAndLines) {
  env.set("QUELTA_DEBUG", "1");
  std::vector<pid_t> pids;
  for (int start = 0; start < 2; ++start) {
    // runChild does not hand out the child's process id, which the banner must contain, so the
    // child sends it back through a pipe.
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    auto exit = runChild([&] {
      initDebug();
      if (Logger* log = debug()) log->logf("play: pressed (enabled={})", true);
      pid_t self = ::getpid();
      (void)!::write(pipeFds[1], &self, sizeof self);
    });
    // Has to come before the read: this process still holds the write end, so reading after a
    // child that wrote nothing would wait forever.
    ASSERT_EQ(exit.status, 0);
    pid_t pid = 0;
    ASSERT_EQ(::read(pipeFds[0], &pid, sizeof pid), static_cast<ssize_t>(sizeof pid));
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    pids.push_back(pid);
  }
  std::ifstream in(logFile());
  std::string text((std::istreambuf_iterator<char>(in)), {});
  auto got = lines(text);
  ASSERT_EQ(got.size(), 4u) << text;
  for (int start = 0; start < 2; ++start) {
    std::string banner = "=== launcher debug session start \\(pid " + std::to_string(pids[start]) + "\\) ===";
    EXPECT_TRUE(matches(got[2 * start], linePattern + banner)) << got[2 * start];
    EXPECT_TRUE(matches(got[2 * start + 1], linePattern + "play: pressed \\(enabled=true\\)")) << got[2 * start + 1];
  }
  EXPECT_EQ(text.back(), '\n');
}

TEST_F(DebugLogTest, NotesDroppedErrorsWithTheirReason) {
  env.set("QUELTA_DEBUG", "1");
  auto exit = runChild([] {
    initDebug();
    ignoreError(Error::make("close cache.tmp: input/output error"), "the temporary file is being thrown away");
  });
  ASSERT_EQ(exit.status, 0);
  std::ifstream in(logFile());
  std::string text((std::istreambuf_iterator<char>(in)), {});
  auto got = lines(text);
  ASSERT_EQ(got.size(), 2u) << text;
  EXPECT_TRUE(matches(got[1], linePattern +
                                  "dropped error \\(the temporary file is being thrown away\\): "
                                  "close cache\\.tmp: input/output error"))
      << got[1];
}

// With the launcher's folder closed to this user (here: its log name taken by a folder), the
// log goes to the private state folder, which only this user can enter, and never to the
// shared temporary folder.
TEST_F(DebugLogTest, ElseGoesToThePrivateStateFolderAndNeverToTheTemporaryFolder) {
  env.set("QUELTA_DEBUG", "1");
  fs::create_directory(logFile());
  auto exit = runChild([] {
    initDebug();
    debugf("update: start (full={})", false);
  });
  fs::remove(logFile());
  ASSERT_EQ(exit.status, 0);
  std::string folder = state.file("LumoQuelta"), file = folder + "/launcher-debug.log";
  auto got = lines(state.read("LumoQuelta/launcher-debug.log"));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(matches(got[1], linePattern + "update: start \\(full=false\\)")) << got[1];
  EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_TRUE(fs::is_empty(temp.path()));
}

TEST(Logger, LinesFromManyThreadsStayWhole) {
  TempDir dir;
  auto logger = Logger::open(dir.file("log"));
  ASSERT_TRUE(logger.has_value()) << logger.error().text();
  constexpr int threads = 8, perThread = 300;
  // Makes each entry over 300 characters long, so that writes mixing into each other would show as
  // a line that fails the pattern.
  const std::string padding(300, 'x');
  {
    // The jthreads join when this block ends, so all 8 * 300 = 2400 entries are written before the
    // file is read.
    std::vector<std::jthread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([&, t] {
        for (int i = 0; i < perThread; ++i) (*logger)->logf("update: t{} i{} {}", t, i, padding);
      });
    }
  }
  auto got = lines(dir.read("log"));
  ASSERT_EQ(got.size(), static_cast<size_t>(threads * perThread));
  std::regex whole(linePattern + "update: t(\\d) i(\\d+) " + padding);
  std::set<std::string> seen;
  for (const auto& line : got) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, whole)) << line.substr(0, 80);
    seen.insert(m[1].str() + "/" + m[2].str());
  }
  // The set drops repeated thread and entry pairs, so equal sizes mean that no entry was written
  // twice in place of another.
  EXPECT_EQ(seen.size(), got.size());
}

TEST(Logger, EndsEachEntryWithOneLineEnd) {
  TempDir dir;
  auto logger = Logger::open(dir.file("log"));
  ASSERT_TRUE(logger.has_value());
  (*logger)->print("a\n");
  (*logger)->print("");
  // The line end that came with "a\n" must not be doubled, and the empty entry still gets a line
  // of its own: two entries, two lines.
  auto got = lines(dir.read("log"));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(matches(got[0], linePattern + "a")) << got[0];
  EXPECT_TRUE(matches(got[1], linePattern)) << got[1];
}

}  // namespace
}  // namespace quelta::logging
