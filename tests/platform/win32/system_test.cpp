#include <windows.h>

#include <algorithm>
#include <filesystem>

#include <gmock/gmock.h>

#include "platform/platform.hpp"
#include "platform/win32/win32.hpp"
#include "win32_test_support.hpp"

namespace quelta::platform {
namespace {

using ::testing::EndsWith;
using ::testing::StartsWith;

bool isFolder(const std::string& path) { return std::filesystem::is_directory(std::filesystem::path(path)); }

TEST(Folders, AreTheUsersKnownFoldersAndExist) {
  for (const std::string& dir : {userConfigDir(), userCacheDir(), tempDir(), homeDir()}) {
    EXPECT_TRUE(std::filesystem::path(dir).is_absolute()) << dir;
    EXPECT_TRUE(isFolder(dir)) << dir;
  }
  EXPECT_NE(userConfigDir(), userCacheDir());  // roaming and local are two folders
  EXPECT_NE(tempDir().back(), '\\');
  EXPECT_EQ(userDataDir(), userCacheDir());
  EXPECT_EQ(userStateDir(), userCacheDir());
  EXPECT_TRUE(std::filesystem::path(userDesktopDir()).is_absolute()) << userDesktopDir();
  EXPECT_THAT(userDesktopDir(), EndsWith("\\Desktop"));
}

TEST(Folders, RuntimeFolderIsMadeUnderLocalAppData) {
  auto dir = runtimeDir();
  ASSERT_TRUE(dir.has_value()) << dir.error().text();
  EXPECT_EQ(*dir, userCacheDir() + "\\LumoQuelta");
  EXPECT_TRUE(isFolder(*dir));
  EXPECT_EQ(runtimeDir().value_or(""), *dir);  // and found again
}

TEST(Folders, ExecutablePathIsThisProgram) {
  auto path = executablePath();
  ASSERT_TRUE(path.has_value()) << path.error().text();
  EXPECT_THAT(*path, EndsWith("\\test_platform.exe"));
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(*path)));
}

TEST(Text, Utf8AndUtf16RoundTrip) {
  // The space after the last hex escape also ends it; a hex digit there would be read as part of
  // the escape.
  for (std::string text : {"", "plain", "ünïcödé ✓", "\xF0\x9F\x8E\xAE game"})
    EXPECT_EQ(win32::narrow(win32::widen(text)), text);
  // Four UTF-8 bytes become two UTF-16 units, so the length of widened text is not a count of
  // characters.
  EXPECT_EQ(win32::widen("\xF0\x9F\x8E\xAE").size(), 2u);  // a surrogate pair
}

TEST(System, NamesAndHostAreWindows) {
  EXPECT_EQ(systemName(), "windows");
  EXPECT_EQ(archName(), "amd64");
  EXPECT_FALSE(hostName().empty());
}

TEST(Token, WineUserHasASidAndAToken) {
  auto elevated = win32::tokenElevated();
  // Only the query has to succeed; whether the token is elevated depends on who runs the tests.
  ASSERT_TRUE(elevated.has_value()) << elevated.error().text();
  auto sid = win32::userSid();
  ASSERT_TRUE(sid.has_value()) << sid.error().text();
  EXPECT_THAT(*sid, StartsWith("S-1-5-21-"));
}

TEST(System, ScreenAndNetworkInterfacesAreTheSystemsOwn) {
  ScreenSize screen = primaryScreenSize();
  EXPECT_EQ(screen.width, ::GetSystemMetrics(SM_CXSCREEN));
  EXPECT_EQ(screen.height, ::GetSystemMetrics(SM_CYSCREEN));
  auto nics = networkInterfaces();
  ASSERT_FALSE(nics.empty());
  for (const auto& nic : nics) EXPECT_FALSE(nic.name.empty());
  EXPECT_TRUE(std::any_of(nics.begin(), nics.end(), [](const NetworkInterface& n) { return n.loopback; }));
}

TEST(Version, MajorVersionIsTheSystemsOwn) {
  EXPECT_GE(win32::majorVersion(), 6u);  // Windows 7 or later
}

}  // namespace
}  // namespace quelta::platform

namespace quelta::platform::win32 {
namespace {

TEST(RunElevated, WaitsForTheProgramAndGivesItsExitCode) {
  ::SetEnvironmentVariableW(L"QUELTA_CHILD_EXIT", L"5");
  auto code = runElevated(testing::childProgram(), {"two words", "trailing\\"}, 30000);
  ::SetEnvironmentVariableW(L"QUELTA_CHILD_EXIT", nullptr);
  // The variable reaches the child through this process's environment. It is removed before this
  // assertion, because a failing ASSERT leaves the test at once and later children would inherit
  // the exit code.
  ASSERT_TRUE(code.has_value()) << code.error().text();
  EXPECT_EQ(*code, 5u);
}

TEST(RunElevated, ProgramStillRunningAtTheLimitIsAnError) {
  auto code = runElevated(testing::childProgram(), {"--sleep", "elevated"}, 200);
  ASSERT_FALSE(code.has_value());
  EXPECT_THAT(code.error().text(), ::testing::HasSubstr("still running after 200 ms"));
  // The sleeper is this test's own; end it.
  for (uint32_t pid : processesNamed("platform_child.exe").value_or(std::vector<uint32_t>{})) {
    // Reaching the limit does not end the child, hence the clean-up. A process that has already
    // gone gives a null handle and is skipped.
    HANDLE process = ::OpenProcess(PROCESS_TERMINATE, FALSE, pid);
    if (process) ::TerminateProcess(process, 1), ::CloseHandle(process);
  }
}

}  // namespace
}  // namespace quelta::platform::win32
