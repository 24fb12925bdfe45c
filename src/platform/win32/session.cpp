// The launcher's presence on the desktop: its single-instance mutex, its window, and the
// processes running by name.
#include <windows.h>
#include <tlhelp32.h>

#include <utility>

#include "platform/win32/win32.hpp"

namespace quelta::platform::win32 {

const Error ErrMutexHeld = Error::make("another process holds the mutex");

// A mutex whose holder ended without releasing it comes back WAIT_ABANDONED: it is ours then,
// which is what makes a killed launcher's mutex free at once.
Result<NamedMutex> NamedMutex::acquire(std::string_view name) {
  HANDLE handle = ::CreateMutexW(nullptr, FALSE, widen(name).c_str());
  if (!handle) return Unexpected(lastError("CreateMutex", name));
  DWORD rc = ::WaitForSingleObject(handle, 0);
  if (rc == WAIT_OBJECT_0 || rc == WAIT_ABANDONED) return NamedMutex(handle);
  DWORD code = ::GetLastError();
  ::CloseHandle(handle);
  if (rc == WAIT_TIMEOUT) return Unexpected(ErrMutexHeld);
  return Unexpected(winError(code, "wait", name));
}

NamedMutex::NamedMutex(NamedMutex&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

NamedMutex& NamedMutex::operator=(NamedMutex&& other) noexcept {
  if (this != &other) {
    this->~NamedMutex();
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

NamedMutex::~NamedMutex() {
  if (!handle_) return;
  ::ReleaseMutex(handle_);
  ::CloseHandle(handle_);
}

bool activateWindow(std::string_view className, std::string_view title) {
  HWND window = ::FindWindowW(widen(className).c_str(), widen(title).c_str());
  if (!window) return false;
  if (::IsIconic(window)) ::ShowWindow(window, SW_RESTORE);
  ::SetForegroundWindow(window);
  return true;
}

Result<std::vector<uint32_t>> processesNamed(std::string_view name) {
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return Unexpected(lastError("CreateToolhelp32Snapshot"));
  std::wstring wanted = widen(name);
  std::vector<uint32_t> out;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry)) {
    if (::CompareStringOrdinal(entry.szExeFile, -1, wanted.c_str(), static_cast<int>(wanted.size()), TRUE) ==
        CSTR_EQUAL)
      out.push_back(entry.th32ProcessID);
  }
  ::CloseHandle(snapshot);
  return out;
}

}  // namespace quelta::platform::win32
