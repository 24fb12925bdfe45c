#include <windows.h>

#include "core/text.hpp"
#include "platform/process.hpp"
#include "platform/win32/win32.hpp"

namespace quelta::platform {

namespace {

using win32::widen;

bool regularFile(const std::string& path) {
  DWORD attributes = ::GetFileAttributesW(widen(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool hasFolder(std::string_view name) { return name.find_first_of("\\/:") != std::string_view::npos; }

std::string joined(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (!out.empty() && out.back() != '\\' && out.back() != '/') out += '\\';
  return out.append(name);
}

// A folder of PATH that names a place by itself (a drive or a share), not one relative to
// the working folder.
bool absoluteFolder(std::string_view folder) {
  return (folder.size() >= 3 && folder[1] == ':' && (folder[2] == '\\' || folder[2] == '/')) ||
         folder.starts_with("\\\\");
}

}  // namespace

// Windows has no executable bit: any file of that name is taken, as the system's own search
// would. PATH is ';'-separated there.
std::string lookPath(std::string_view name, std::string_view pathList) {
  if (name.empty()) return "";
  if (hasFolder(name)) return regularFile(std::string(name)) ? std::string(name) : "";
  for (std::string_view folder : split(pathList, ';')) {
    if (folder.empty()) folder = ".";
    std::string candidate = joined(folder, name);
    if (regularFile(candidate)) return candidate;
  }
  return "";
}

std::string findProgram(std::string_view name) {
  DWORD n = ::GetEnvironmentVariableW(L"PATH", nullptr, 0);
  if (n == 0 || name.empty() || hasFolder(name)) return "";
  std::wstring path(n, L'\0');
  path.resize(::GetEnvironmentVariableW(L"PATH", path.data(), n));
  std::string list = win32::narrow(path);
  for (std::string_view folder : split(list, ';')) {
    if (!absoluteFolder(folder)) continue;
    std::string candidate = joined(folder, name);
    if (regularFile(candidate)) return candidate;
  }
  return "";
}

// The shell's own opener for addresses, from the system folder (never looked up in PATH).
Error openWithDesktop(const std::string& address) {
  wchar_t system[MAX_PATH] = {};
  UINT n = ::GetSystemDirectoryW(system, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return win32::lastError("open address: system folder");
  std::string rundll = joined(win32::narrow(std::wstring_view(system, n)), "rundll32.exe");
  return startDetached({.program = rundll, .args = {"url.dll,FileProtocolHandler", address}, .output = Output::Nowhere});
}

}  // namespace quelta::platform
