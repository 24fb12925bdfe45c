/*
 * Checks Windows process handling from the command line up to the exit status. Arguments are first
 * parsed back in this process with CommandLineToArgvW, then sent through start() to a small child
 * program that writes what it received into a log file. Because that log is the only way back,
 * tests wait for the child, or for its last line, before they read it. Other tests poll, list,
 * signal and abandon a sleeping child, search folder lists for programs and turn exit statuses
 * into errors and back.
 */
#include <windows.h>
#include <shellapi.h>

#include <gmock/gmock.h>

#include "core/context.hpp"
#include "platform/process.hpp"
#include "platform/win32/win32.hpp"
#include "support/matchers.hpp"
#include "win32_test_support.hpp"

namespace quelta::platform {
namespace {

using quelta::testing::ErrorIs;
using testing::childProgram;
using testing::readAll;
using testing::TempFolder;
using testing::waitForText;
using ::testing::Contains;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// Arguments that a careless command line splits, merges or changes.
const std::vector<std::string> HostileArguments = {
    "",
    "plain",
    "two words",
    "tab\there",
    "\"",
    "\"quoted\"",
    "a\\\"b",
    "back\\slash",
    "trailing\\",
    "trailing space and slash \\",
    "\\\\\\",
    "\\\\server\\share\\",
    "runs\\\\\\\"of\\\\\"quotes",
    "& echo injected | more < in > out ^ %PATH%",
    "%PATH%",
    "--flag=\"a b\"",
    "ünïcödé ✓",
};

// Splits a line the way Windows does. The array and its strings come in one block, so a single
// LocalFree releases them once they are copied.
std::vector<std::string> argvOf(const std::wstring& line) {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(line.c_str(), &argc);
  std::vector<std::string> out;
  for (int i = 0; i < argc; ++i) out.push_back(win32::narrow(argv[i]));
  ::LocalFree(argv);
  return out;
}

// The "arg[...]" lines the child wrote, in order.
std::vector<std::string> childArguments(const std::string& output) {
  std::vector<std::string> out;
  size_t at = 0;
  // For "arg[once]\n" at is 0 and end is 8, so 4 characters from position 4 are taken: "once".
  // Searching for the bracket together with the line end lets an argument contain a bracket of its
  // own.
  while ((at = output.find("arg[", at)) != std::string::npos) {
    size_t end = output.find("]\n", at);
    out.push_back(output.substr(at + 4, end - at - 4));
    at = end;
  }
  return out;
}

TEST(CommandLine, EveryArgumentComesBackWholeThroughCommandLineToArgvW) {
  const std::string program = "C:\\Program Files\\Lumo Quelta\\game.exe";
  for (const auto& arg : HostileArguments) {
    // "next" shows whether an argument swallows its neighbour, as one ending in a backslash does
    // when that backslash escapes the closing quote.
    auto line = win32::commandLine(program, {arg, "next"});
    ASSERT_TRUE(line.has_value()) << line.error().text();
    EXPECT_EQ(argvOf(*line), (std::vector<std::string>{program, arg, "next"})) << "argument: " << arg;
  }
}

TEST(CommandLine, RefusesWhatNoCommandLineCanCarry) {
  // The program name is parsed without backslash escapes, so a quote inside it cannot be written.
  EXPECT_FALSE(win32::commandLine("C:\\a\"b.exe", {}).has_value());
  // The length of 3 keeps the NUL in the string; built from the literal alone it would be just
  // "a". A command line ends at its first NUL.
  EXPECT_FALSE(win32::commandLine("C:\\game.exe", {std::string("a\0b", 3)}).has_value());
}

TEST(Start, ChildGetsExactlyItsArgumentsFolderAndEnvironmentAndItsOutputLandsInTheFile) {
  TempFolder dir;
  std::filesystem::create_directories(dir.file("work folder"));
  std::string log = dir.file("child.log");
  Environ env = Environ::current();
  // The child looks up the variable named by QUELTA_CHILD_SHOW and prints its value, and exits
  // with the code in QUELTA_CHILD_EXIT.
  env.set("QUELTA_CHILD_SHOW", "QUELTA_GIVEN").set("QUELTA_GIVEN", "a value with spaces").set("QUELTA_CHILD_EXIT", "7");

  auto child = start({.program = childProgram(),
                      .args = HostileArguments,
                      .env = std::move(env),
                      .workDir = dir.file("work folder"),
                      .output = Output::File,
                      .outputFile = log});
  ASSERT_TRUE(child.has_value()) << child.error().text();
  auto status = child->wait();
  ASSERT_TRUE(status.has_value()) << status.error().text();
  EXPECT_EQ(status->code, 7);

  std::string output = readAll(log);
  // Here the child's C runtime does the splitting, a second parser besides CommandLineToArgvW that
  // has to agree with the quoting.
  EXPECT_THAT(childArguments(output), ElementsAreArray(HostileArguments));
  EXPECT_THAT(output, HasSubstr("cwd=" + dir.file("work folder") + "\n"));
  EXPECT_THAT(output, HasSubstr("QUELTA_GIVEN=a value with spaces\n"));
  EXPECT_THAT(output, HasSubstr("to standard error\n"));
  EXPECT_TRUE(std::filesystem::exists(dir.file("work folder")));  // cmd.exe would have made "out"
  EXPECT_FALSE(std::filesystem::exists(dir.file("work folder\\out")));
}

TEST(Start, OutputFileIsAppendedTo) {
  TempFolder dir;
  std::string log = dir.file("child.log");
  std::ofstream(log, std::ios::binary) << "earlier\n";
  auto child = start({.program = childProgram(), .args = {"once"}, .output = Output::File, .outputFile = log});
  ASSERT_TRUE(child.has_value()) << child.error().text();
  ASSERT_TRUE(child->wait().has_value());
  EXPECT_THAT(readAll(log), ::testing::StartsWith("earlier\narg[once]\n"));
}

TEST(Start, DetachedChildRunsOnItsOwn) {
  TempFolder dir;
  std::string log = dir.file("child.log");
  ASSERT_FALSE(startDetached({.program = childProgram(), .args = {"detached"}, .output = Output::File, .outputFile = log}));
  // A detached start gives back no child to wait for, so the log is polled. The line to standard
  // error is the last one the child writes, so the argument line is there by then.
  EXPECT_TRUE(waitForText(log, "to standard error\n"));
  EXPECT_THAT(readAll(log), HasSubstr("arg[detached]\n"));
}

TEST(Start, MissingProgramIsNotExistAndNothingStarts) {
  TempFolder dir;
  auto child = start({.program = dir.file("missing.exe")});
  ASSERT_FALSE(child.has_value());
  EXPECT_TRUE(isKind(child.error(), ErrorKind::NotExist)) << child.error().text();
}

TEST(Start, OnlyTheStandardHandlesCrossIntoTheChild) {
  TempFolder dir;
  // The TRUE makes the event inheritable, so it would cross into a child that was simply allowed
  // to inherit handles.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE stray = ::CreateEventW(&inherit, TRUE, FALSE, nullptr);
  ASSERT_NE(stray, nullptr);
  std::string log = dir.file("child.log");
  // An inherited handle keeps its numeric value, so the child can probe the parent's number in its
  // own process.
  auto child = start({.program = childProgram(),
                      .args = {"--probe-handle", std::to_string(reinterpret_cast<uintptr_t>(stray))},
                      .output = Output::File,
                      .outputFile = log});
  ASSERT_TRUE(child.has_value()) << child.error().text();
  ASSERT_TRUE(child->wait().has_value());
  ::CloseHandle(stray);
  EXPECT_THAT(readAll(log), HasSubstr("handle closed\n"));
}

TEST(Process, RunningChildIsPolledListedByNameInAnyCaseAndEnded) {
  auto child = start({.program = childProgram(), .args = {"--sleep"}, .output = Output::Nowhere});
  ASSERT_TRUE(child.has_value()) << child.error().text();
  auto running = child->poll();
  ASSERT_TRUE(running.has_value());
  EXPECT_FALSE(running->has_value());

  for (const char* name : {"platform_child.exe", "PLATFORM_CHILD.EXE", "Platform_Child.Exe"}) {
    auto found = win32::processesNamed(name);
    ASSERT_TRUE(found.has_value()) << found.error().text();
    // Looks for this pid among the results instead of expecting it alone, since other processes
    // may have the same name.
    EXPECT_THAT(*found, Contains(static_cast<uint32_t>(child->pid()))) << name;
  }
  auto none = win32::processesNamed("platform_child");  // the name is the whole file name
  ASSERT_TRUE(none.has_value());
  EXPECT_THAT(*none, ::testing::Not(Contains(static_cast<uint32_t>(child->pid()))));

  // There is no death by signal on Windows, so the number shows up in the exit code instead, as
  // shells report it: 128 + 9 = 137.
  ASSERT_FALSE(child->signal(9));
  auto status = child->wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 128 + 9);
  EXPECT_FALSE(child->signal(9));  // an ended child is left alone
}

TEST(Process, WaitReturnsWhenTheContextEndsAndTheChildRunsOn) {
  auto child = start({.program = childProgram(), .args = {"--sleep"}, .output = Output::Nowhere});
  ASSERT_TRUE(child.has_value()) << child.error().text();
  auto [ctx, cancel] = withCancel(background());
  // The cancel may land before wait() begins or while it blocks, and both have to give
  // ErrCanceled.
  std::thread canceller([cancel = cancel] { cancel(); });
  auto status = child->wait(ctx);
  // Joined before the assertion, because a failing ASSERT returns and destroying a thread that is
  // still joinable ends the whole program.
  canceller.join();
  ASSERT_FALSE(status.has_value());
  EXPECT_THAT(status.error(), ErrorIs(ErrCanceled));
  // The wait gave up, not the child: it still runs and has to be ended here, or it would sleep on
  // after the test.
  EXPECT_FALSE(child->poll()->has_value());
  ASSERT_FALSE(child->signal(15));
  EXPECT_EQ(child->wait()->code, 128 + 15);
}

TEST(Programs, AreFoundInTheFoldersOfASemicolonList) {
  TempFolder dir;
  std::filesystem::create_directories(dir.file("bin"));
  // A folder with a program's name, lying in the first folder of the list.
  std::filesystem::create_directories(dir.file("folder.exe"));
  std::string tool = dir.file("bin") + "\\tool.exe";
  std::ofstream(tool, std::ios::binary) << "MZ";
  std::string list = dir.path() + ";C:\\nowhere;" + dir.file("bin");

  EXPECT_EQ(lookPath("tool.exe", list), tool);
  EXPECT_EQ(lookPath("folder.exe", list), "") << "a folder is no program";
  EXPECT_EQ(lookPath("missing.exe", list), "");
  EXPECT_EQ(lookPath(tool, ""), tool) << "a path is taken as it is";

  wchar_t saved[32768] = {};
  // The old PATH is kept and put back before the expectations. A length of 0 is taken as unset,
  // and the null then passed on restore removes the variable again.
  DWORD n = ::GetEnvironmentVariableW(L"PATH", saved, 32768);
  ::SetEnvironmentVariableW(L"PATH", win32::widen("bin;" + dir.file("bin")).c_str());
  // "bin" comes first but is relative, so the search has to go on to the absolute folder behind
  // it.
  std::string found = findProgram("tool.exe");
  ::SetEnvironmentVariableW(L"PATH", L"bin");
  std::string relativeOnly = findProgram("tool.exe");
  ::SetEnvironmentVariableW(L"PATH", n > 0 ? saved : nullptr);
  EXPECT_EQ(found, tool);
  EXPECT_EQ(relativeOnly, "") << "a folder relative to the working folder is skipped";
  EXPECT_EQ(findProgram(tool), "") << "a name, not a path";
}

TEST(ExitStatus, ReadsBackFromItsError) {
  // Code 0 makes an empty error, which tests as false, so success and failure can be told apart
  // without reading the code.
  EXPECT_FALSE(exitError({.code = 0}));
  Error failed = exitError({.code = 3});
  EXPECT_EQ(failed.text(), "exit status 3");
  EXPECT_THAT(failed, ErrorIs(ErrExitCode));
  EXPECT_EQ(exitStatusOf(failed).value_or(ExitStatus{}).code, 3);
  // An error that did not come from an exit status gives no status, instead of one with code 0.
  EXPECT_EQ(exitStatusOf(Error::make("other")), std::nullopt);
}

}  // namespace
}  // namespace quelta::platform
