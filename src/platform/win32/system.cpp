#include <windows.h>

#include "platform/platform.hpp"
#include "platform/win32/win32.hpp"

// ntdll exports it; only the driver kit headers declare it.
extern "C" LONG NTAPI RtlGetVersion(PRTL_OSVERSIONINFOW info);

namespace quelta::platform {

std::string_view systemName() { return "windows"; }

std::string_view archName() {
#if defined(__x86_64__) || defined(_M_X64)
  return "amd64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "arm64";
#else
  return "386";
#endif
}

// GetSystemMetrics is in the process's DPI scale; a process that is not DPI aware sees the
// scaled size, so the launcher's manifest declares it aware.
ScreenSize primaryScreenSize() { return {::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)}; }

namespace win32 {

// GetVersionEx answers what the executable's compatibility manifest allows; ntdll's
// RtlGetVersion answers the truth.
unsigned long majorVersion() {
  RTL_OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  if (::RtlGetVersion(&info) != 0) return 0;
  return info.dwMajorVersion;
}

}  // namespace win32

}  // namespace quelta::platform
