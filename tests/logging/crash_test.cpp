#include <pthread.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gmock/gmock.h>

#include "child.hpp"
#include "config/config.hpp"
#include "logging/logging.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace quelta::logging {

// Named outside an anonymous namespace so that the stack trace can name them.
[[gnu::noinline]] void failDeepInsideTheWindowThread() { throw std::runtime_error("disk on fire"); }

// Real processor faults, which the undefined-behaviour sanitizer would otherwise stop first.
volatile int* volatile nowhere = nullptr;
// The pointer itself is volatile as well as its target, so the compiler has to load it and carry
// out the store to address 0 instead of reasoning from the known null.
[[gnu::noinline, gnu::no_sanitize("undefined")]] void touchNowhere() { *nowhere = 1; }
// Volatile operands keep the compiler from folding 1 / 0 at build time, so the division really
// runs and the processor raises the fault.
volatile int zero = 0, one = 1;
[[gnu::noinline, gnu::no_sanitize("undefined")]] void divideByZero() { zero = one / zero; }

namespace {

using quelta::testing::ScopedEnv;
using quelta::testing::TempDir;
using testing::runChild;
namespace fs = std::filesystem;

struct Report {
  std::vector<std::string> lines;
  std::string text;
};

class CrashTest : public ::testing::Test {
 protected:
  CrashTest() {
    env.set("XDG_STATE_HOME", state.path()).set("TMPDIR", temp.path());
    fs::remove(reportFile());
  }
  ~CrashTest() override { fs::remove(reportFile()); }
  static std::string reportFile() { return config::ExeDir() + "/LumoQuelta-error.log"; }

  static Report readReport(const std::string& path = reportFile()) {
    Report r;
    std::ifstream in(path);
    r.text.assign(std::istreambuf_iterator<char>(in), {});
    std::istringstream split(r.text);
    for (std::string line; std::getline(split, line);) r.lines.push_back(line);
    return r;
  }

  // The report's layout: heading, fault, empty line, at least two frames, final line end.
  static void expectReportOf(const Report& r, const std::string& fault) {
    // Guards the indexing up to lines[4] below. A failed ASSERT returns from this helper only, so
    // the calling test carries on with its own checks.
    ASSERT_GE(r.lines.size(), 5u) << r.text;
    EXPECT_EQ(r.lines[0], "Lumo Quelta launcher crashed:");
    EXPECT_THAT(r.lines[1], ::testing::StartsWith(fault));
    EXPECT_EQ(r.lines[2], "");
    EXPECT_FALSE(r.lines[3].empty());
    EXPECT_FALSE(r.lines[4].empty());
    EXPECT_TRUE(r.text.ends_with("\n"));
  }

  std::vector<std::string> datedReports() const { return crashReports(); }

  TempDir state, temp;
  ScopedEnv env;
};

TEST_F(CrashTest, ExceptionThroughRunGuardedIsReportedAndEndsTheProcess) {
  auto exit = runChild([] {
    installCrashGuard();
    runGuarded([] { failDeepInsideTheWindowThread(); });
  });
  EXPECT_TRUE(exit.signaled);
  EXPECT_EQ(exit.signal, SIGABRT);
  Report r = readReport();
  expectReportOf(r, "disk on fire");
  EXPECT_EQ(r.lines[1], "disk on fire");
  EXPECT_THAT(r.text, ::testing::HasSubstr("test_logging("));
}

TEST_F(CrashTest, UncaughtExceptionIsReportedWithTheStackWhereItWasThrown) {
  auto exit = runChild([] {
    installCrashGuard();
    failDeepInsideTheWindowThread();
  });
  EXPECT_EQ(exit.signal, SIGABRT);
  Report r = readReport();
  expectReportOf(r, "disk on fire");
  EXPECT_THAT(r.text, ::testing::HasSubstr("quelta::logging::failDeepInsideTheWindowThread()"));
}

TEST_F(CrashTest, ExceptionOfAnotherTypeNamesTheType) {
  auto exit = runChild([] {
    installCrashGuard();
    // An int has no what(), so the fault line has to be built from the type alone.
    runGuarded([] { throw 42; });
  });
  EXPECT_EQ(exit.signal, SIGABRT);
  expectReportOf(readReport(), "exception of type int");
}

TEST_F(CrashTest, FatalSignalsAreReportedAndStillEndTheProcess) {
  struct Case {
    const char* fault;
    int signal;
    void (*crash)();
  };
  // Only the null store has a predictable address and is matched in full. The division's address
  // varies from build to build, so its text stops at "0x"; expectReportOf compares the start of
  // the line only.
  const Case cases[] = {
      {"signal SIGSEGV: segmentation violation at address 0x0", SIGSEGV, touchNowhere},
      {"signal SIGABRT: aborted", SIGABRT, [] { std::abort(); }},
      {"signal SIGFPE: floating-point exception at address 0x", SIGFPE, divideByZero},
      {"signal SIGILL: illegal instruction", SIGILL, [] { std::raise(SIGILL); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    // Without this, a case that writes nothing could be judged by the report of the case before
    // it.
    fs::remove(reportFile());
    auto exit = runChild([&] {
      installCrashGuard();
      c.crash();
    });
    EXPECT_TRUE(exit.signaled);
    EXPECT_EQ(exit.signal, c.signal);
    Report r = readReport();
    expectReportOf(r, c.fault);
  }
}

TEST_F(CrashTest, StackOverflowIsReported) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the thread sanitizer runs signal handlers on the overflowed stack";
#endif
  auto exit = runChild([] {
    installCrashGuard();
    // The addition after the inner call keeps a frame in use at every depth, so the recursion
    // cannot become a loop and does exhaust the stack.
    std::function<int(int)> recurse = [&](int depth) { return recurse(depth + 1) + depth; };
    (void)recurse(0);
  });
  EXPECT_EQ(exit.signal, SIGSEGV);
  expectReportOf(readReport(), "signal SIGSEGV: segmentation violation at address 0x");
}

TEST_F(CrashTest, SecondCrashReplacesTheReport) {
  (void)runChild([] {
    installCrashGuard();
    runGuarded([] { failDeepInsideTheWindowThread(); });
  });
  // Proves that the first report was there, so that its absence at the end means it was replaced
  // and not that it was never written.
  ASSERT_THAT(readReport().text, ::testing::HasSubstr("disk on fire"));
  (void)runChild([] {
    installCrashGuard();
    touchNowhere();
  });
  Report r = readReport();
  expectReportOf(r, "signal SIGSEGV");
  EXPECT_THAT(r.text, ::testing::Not(::testing::HasSubstr("disk on fire")));
}

TEST_F(CrashTest, NormalEndWritesNoReportAndAFaultOnAnyThreadDoes) {
  auto normal = runChild([] { installCrashGuard(); });
  EXPECT_EQ(normal.status, 0);
  EXPECT_FALSE(fs::exists(reportFile()));
  EXPECT_FALSE(fs::exists(state.file("LumoQuelta/crash-reports")));
  auto background = runChild([] {
    installCrashGuard();
    std::thread(touchNowhere).join();
  });
  EXPECT_EQ(background.signal, SIGSEGV);
  expectReportOf(readReport(), "signal SIGSEGV: segmentation violation at address 0x0");
}

TEST_F(CrashTest, DatedReportNamesTheProgramBuildThreadAndTheLogsLastLines) {
  auto exit = runChild([] {
    initLog("lumo-test");
    for (int i = 0; i < 300; ++i) infof("update: line {}", i);
    installCrashGuard("lumo-test");
    std::thread([] {
      ::pthread_setname_np(::pthread_self(), "worker-7");
      touchNowhere();
    }).join();
  });
  EXPECT_EQ(exit.signal, SIGSEGV);
  auto reports = datedReports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_THAT(fs::path(reports[0]).filename().string(),
              ::testing::MatchesRegex("crash-[0-9]{8}-[0-9]{6}-lumo-test-[0-9]+\\.txt"));
  Report r = readReport(reports[0]);
  expectReportOf(r, "signal SIGSEGV: segmentation violation at address 0x0");
  EXPECT_EQ(r.text, readReport().text) << "the dated report and LumoQuelta-error.log are one report";
  // The stack: every line from the empty one after the fault to the empty one before the facts.
  auto facts = std::find(r.lines.begin() + 3, r.lines.end(), "");
  EXPECT_GE(facts - (r.lines.begin() + 3), 5) << r.text;
  ASSERT_NE(facts, r.lines.end());
  EXPECT_EQ(*(facts + 1), "program: lumo-test v0.4.37");
  EXPECT_EQ(*(facts + 2), "build id: " + buildId());
  EXPECT_FALSE(buildId().empty());
  EXPECT_THAT(*(facts + 3), ::testing::MatchesRegex("thread: [0-9]+ \\(worker-7\\)"));
  EXPECT_THAT(*(facts + 4), ::testing::MatchesRegex("time: [0-9-]{10} [0-9:]{8} UTC"));
  auto logStart = std::find(facts, r.lines.end(), "last lines of the launcher log:");
  ASSERT_NE(logStart, r.lines.end());
  std::vector<std::string> logLines(logStart + 1, r.lines.end());
  ASSERT_EQ(logLines.size(), static_cast<size_t>(reportedLogLines));
  EXPECT_THAT(logLines.front(), ::testing::EndsWith("update: line 100"));
  EXPECT_THAT(logLines.back(), ::testing::EndsWith("update: line 299"));
}

TEST_F(CrashTest, TheNewestFiveReportsAreKept) {
  for (int i = 0; i < keptCrashReports + 2; ++i) {
    (void)runChild([] {
      installCrashGuard();
      touchNowhere();
    });
  }
  EXPECT_EQ(datedReports().size(), static_cast<size_t>(keptCrashReports));
}

// A fault while the allocator holds its lock: a handler that allocated would wait for it
// forever, which the alarm would end with SIGALRM instead.
[[gnu::no_sanitize("address", "undefined")]] void corruptTheHeapAndAllocate() {
  void* volatile block = std::malloc(0x100);
  // The size field of the chunk after this one (the top of a fresh thread's arena).
  uintptr_t nextSize = reinterpret_cast<uintptr_t>(block) + 0x100 + sizeof(size_t);
  *reinterpret_cast<volatile size_t*>(nextSize) = ~size_t{0};
  void* more = std::malloc(0x400);
  std::free(more);
  std::free(block);
  std::abort();  // when the allocator did not notice
}

TEST_F(CrashTest, ACrashInsideTheAllocatorStillEndsTheProcessWithAReport) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers bring their own allocator";
#endif
  auto exit = runChild([] {
    initLog("lumo-test");
    infof("update: about to break the heap");
    installCrashGuard("lumo-test");
    ::alarm(2);
    std::thread(corruptTheHeapAndAllocate).join();
  });
  EXPECT_TRUE(exit.signaled);
  EXPECT_EQ(exit.signal, SIGABRT);
  ASSERT_EQ(datedReports().size(), 1u);
  Report r = readReport(datedReports()[0]);
  expectReportOf(r, "signal SIGABRT: aborted");
  EXPECT_THAT(r.text, ::testing::HasSubstr("update: about to break the heap"));
}

TEST_F(CrashTest, RunGuardedPassesResultsAndExceptionsThrough) {
  // No guard is installed here: runGuarded alone has to write the report and then let the
  // exception travel on to the caller.
  EXPECT_EQ(runGuarded([] { return 7; }), 7);
  EXPECT_FALSE(fs::exists(reportFile()));
  EXPECT_THROW(runGuarded([] { failDeepInsideTheWindowThread(); }), std::runtime_error);
  expectReportOf(readReport(), "disk on fire");
}

TEST_F(CrashTest, CrashLogWritesWhereLogPathPoints) {
  EXPECT_EQ(logPath("LumoQuelta-error.log"), reportFile());
  crashLog("by hand");
  expectReportOf(readReport(), "by hand");
}

// A link planted under the report's name beside the launcher, where another user may write:
// the report goes to the private state folder instead, and the link's target stays whole.
TEST_F(CrashTest, AReportNameTakenBesideTheLauncherSendsTheReportToThePrivateStateFolder) {
  struct Case {
    const char* name;
    void (*crash)();
    const char* fault;
  };
  const Case cases[] = {
      {"fatal signal", touchNowhere, "signal SIGSEGV"},
      {"exception", [] { runGuarded([] { failDeepInsideTheWindowThread(); }); }, "disk on fire"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string victim = state.write("victim", "precious\n");
    fs::remove(reportFile());
    fs::create_symlink(victim, reportFile());
    fs::remove_all(state.file("LumoQuelta"));

    (void)runChild([&] {
      installCrashGuard();
      c.crash();
    });
    expectReportOf(readReport(state.file("LumoQuelta/LumoQuelta-error.log")), c.fault);
    EXPECT_EQ(fs::status(state.file("LumoQuelta")).permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(state.file("LumoQuelta/LumoQuelta-error.log")).permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(state.read("victim"), "precious\n");
    EXPECT_TRUE(fs::is_symlink(reportFile()));
    EXPECT_TRUE(fs::is_empty(temp.path()));
  }
}

}  // namespace
}  // namespace quelta::logging
