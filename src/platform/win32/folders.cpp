#include <windows.h>
#include <shlobj.h>

#include <cstdlib>

#include "platform/platform.hpp"
#include "platform/win32/win32.hpp"

namespace quelta::platform {

namespace {

using win32::narrow;
using win32::widen;

std::string knownFolder(REFKNOWNFOLDERID id) {
  wchar_t* path = nullptr;
  std::string out;
  if (::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path) == S_OK) out = narrow(path);
  ::CoTaskMemFree(path);
  return out;
}

std::string env(const wchar_t* name) {
  DWORD n = ::GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return "";
  std::wstring value(n, L'\0');
  n = ::GetEnvironmentVariableW(name, value.data(), n);
  value.resize(n);
  return narrow(value);
}

}  // namespace

// GetModuleFileNameW truncates silently when the buffer is short; a full buffer means try a
// larger one, up to the longest path the system allows.
Result<std::string> executablePath() {
  std::wstring buf(MAX_PATH, L'\0');
  while (true) {
    DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return Unexpected(win32::lastError("GetModuleFileName"));
    if (n < buf.size()) return narrow(std::wstring_view(buf.data(), n));
    if (buf.size() >= 32768) return Unexpected(win32::winError(ERROR_INSUFFICIENT_BUFFER, "GetModuleFileName"));
    buf.resize(buf.size() * 2);
  }
}

std::string homeDir() {
  std::string home = env(L"USERPROFILE");
  return home.empty() ? knownFolder(FOLDERID_Profile) : home;
}

std::string userConfigDir() { return knownFolder(FOLDERID_RoamingAppData); }

std::string userCacheDir() { return knownFolder(FOLDERID_LocalAppData); }

// Windows keeps a user's local data and cache in the one folder.
std::string userDataDir() { return knownFolder(FOLDERID_LocalAppData); }

std::string userDesktopDir() { return knownFolder(FOLDERID_Desktop); }

// LocalAppData: per user, not roaming, closed to other users by its default access list.
std::string userStateDir() { return knownFolder(FOLDERID_LocalAppData); }

std::string tempDir() {
  wchar_t buf[MAX_PATH + 2] = {};
  DWORD n = ::GetTempPathW(MAX_PATH + 2, buf);
  if (n == 0 || n > MAX_PATH + 1) return "C:\\Windows\\Temp";
  std::wstring dir(buf, n);
  if (dir.size() > 3 && dir.back() == L'\\') dir.pop_back();
  return narrow(dir);
}

// LocalAppData\LumoQuelta: the per-user folder whose default access list already keeps
// other users out. A link (reparse point) there is refused, so nobody can redirect it.
Result<std::string> runtimeDir() {
  std::string base = userCacheDir();
  if (base.empty()) return Unexpected(errorf("runtime folder: the local application data folder is unknown"));
  std::string dir = base + "\\LumoQuelta";
  std::wstring wide = widen(dir);
  if (!::CreateDirectoryW(wide.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
    return Unexpected(win32::lastError("mkdir", dir));
  DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return Unexpected(win32::lastError("stat", dir));
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return Unexpected(errorf("runtime folder {}: not a private folder of this user", dir));
  return dir;
}

}  // namespace quelta::platform
