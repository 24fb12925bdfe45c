/*
 * Checks the named mutex and window activation against real Windows objects. The mutex tests run a
 * child program as the second party, because exclusion has to hold between processes, and read its
 * log file to learn how far it got. The window test creates a window of its own and asks the
 * system for its state before and after each call.
 */
#include <windows.h>

#include <gmock/gmock.h>

#include "platform/process.hpp"
#include "platform/win32/win32.hpp"
#include "support/matchers.hpp"
#include "win32_test_support.hpp"

namespace quelta::platform::win32 {
namespace {

using quelta::testing::ErrorIs;
using platform::testing::childProgram;
using platform::testing::TempFolder;
using platform::testing::waitForText;

TEST(NamedMutex, SecondHolderIsRefusedAndAKilledHoldersMutexIsFreeAtOnce) {
  // The process id in the name keeps two test runs in the same session from colliding on one
  // mutex.
  const std::string name = "Local\\LumoQueltaTest-" + std::to_string(::GetCurrentProcessId());
  TempFolder dir;
  std::string log = dir.file("holder.log");
  auto holder = start({.program = childProgram(), .args = {"--hold-mutex", name, "--sleep"},
                       .output = Output::File, .outputFile = log});
  ASSERT_TRUE(holder.has_value()) << holder.error().text();
  // Acquiring before the child has reported its hold would race with its start, and this process
  // could win the mutex.
  ASSERT_TRUE(waitForText(log, "holding\n")) << platform::testing::readAll(log);

  auto refused = NamedMutex::acquire(name);
  ASSERT_FALSE(refused.has_value());
  EXPECT_THAT(refused.error(), ErrorIs(ErrMutexHeld));

  ASSERT_FALSE(holder->signal(9));
  // Waiting for the child to be gone matters: the system frees its mutex as the process ends, so
  // trying earlier could still find it held.
  ASSERT_TRUE(holder->wait().has_value());
  auto mine = NamedMutex::acquire(name);
  EXPECT_TRUE(mine.has_value()) << mine.error().text();
}

TEST(NamedMutex, IsFreeAgainOnceDropped) {
  const std::string name = "Local\\LumoQueltaTest-drop-" + std::to_string(::GetCurrentProcessId());
  TempFolder dir;
  std::string log = dir.file("taker.log");
  {
    auto mine = NamedMutex::acquire(name);
    ASSERT_TRUE(mine.has_value()) << mine.error().text();
  }
  // Another process takes it after the drop; while it was held it would print "not holding".
  auto taker = start({.program = childProgram(), .args = {"--hold-mutex", name}, .output = Output::File,
                      .outputFile = log});
  ASSERT_TRUE(taker.has_value());
  ASSERT_TRUE(taker->wait().has_value());
  EXPECT_THAT(platform::testing::readAll(log), ::testing::HasSubstr("holding\n"));
}

LRESULT CALLBACK quietWindow(HWND window, UINT message, WPARAM w, LPARAM l) {
  return ::DefWindowProcW(window, message, w, l);
}

TEST(ActivateWindow, FindsRestoresAndRaisesTheWindowOfThatClassAndTitle) {
  const wchar_t* className = L"LumoQueltaTestWindow";
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = quietWindow;
  windowClass.hInstance = ::GetModuleHandleW(nullptr);
  windowClass.lpszClassName = className;
  ASSERT_NE(::RegisterClassW(&windowClass), 0);
  HWND window = ::CreateWindowExW(0, className, L"Lumo Quelta", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr,
                                  nullptr, windowClass.hInstance, nullptr);
  ASSERT_NE(window, nullptr);
  ::ShowWindow(window, SW_SHOWMINNOACTIVE);
  // The test has to begin with a minimised window, otherwise the later restore check would prove
  // nothing.
  ASSERT_TRUE(::IsIconic(window));

  // The class matches here but the title does not, so the call must fail and leave the window
  // minimised.
  EXPECT_FALSE(activateWindow("LumoQueltaTestWindow", "another title"));
  EXPECT_TRUE(::IsIconic(window));
  EXPECT_TRUE(activateWindow("LumoQueltaTestWindow", "Lumo Quelta"));
  EXPECT_FALSE(::IsIconic(window));
  EXPECT_EQ(::GetForegroundWindow(), window);

  ::DestroyWindow(window);
  ::UnregisterClassW(className, windowClass.hInstance);
}

}  // namespace
}  // namespace quelta::platform::win32
