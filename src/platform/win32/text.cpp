/*
 * Converts text between UTF-8 and the UTF-16 that Windows calls take, and turns Win32 error codes
 * into Error values. A code with a matching errno becomes a system error; the others keep their
 * Windows number and get the system's wording, converted by narrow.
 */
#include <windows.h>

#include <cerrno>

#include "platform/win32/win32.hpp"

namespace quelta::platform::win32 {

namespace {

// The errno whose kind matches a Win32 code; 0 for the rest.
int errnoOf(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    default:
      return 0;
  }
}

std::string message(DWORD code) {
  wchar_t* text = nullptr;
  DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out = n > 0 ? narrow(std::wstring_view(text, n)) : "";
  // The system allocated this buffer itself and put its address in text, so LocalFree has to
  // release it.
  if (text) ::LocalFree(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == '.')) out.pop_back();
  // A code without a system text still gives a reason, such as "error 99999".
  if (out.empty()) out = "error " + std::to_string(code);
  return out;
}

}  // namespace

std::wstring widen(std::string_view text) {
  // The conversion call fails on a length of 0, so empty text returns early.
  if (text.empty()) return {};
  // This first call only measures. With an explicit length n counts no terminating NUL: the two
  // bytes of "é" give 1.
  int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

Error winError(unsigned long code, std::string_view op, std::string_view path) {
  if (int e = errnoOf(code)) return Error::system(e, op, path);
  std::string text(op);
  if (!path.empty()) text.append(" ").append(path);
  return Error::withCode(text + ": " + message(code), static_cast<int>(code), CodeKind::Windows);
}

// Call it straight after the failing call, since another Win32 call may overwrite the code.
Error lastError(std::string_view op, std::string_view path) { return winError(::GetLastError(), op, path); }

}  // namespace quelta::platform::win32
