/*
 * Answers questions about the process's own access token (is it elevated, which user does it
 * belong to) and runs another program elevated through the shell's "runas" verb. Both token
 * queries open the token with query rights only and close it before looking at the outcome. The
 * elevated run builds its arguments with the shared commandLine, then waits for the program and
 * returns its exit code.
 */
#include <windows.h>
#include <sddl.h>
#include <shellapi.h>

#include <vector>

#include "platform/win32/win32.hpp"

namespace quelta::platform::win32 {

namespace {

// This process's token, or null with the last error set.
HANDLE ownToken() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
  return token;
}

}  // namespace

const Error ErrElevationDeclined = Error::make("the elevation prompt was declined");

Result<bool> tokenElevated() {
  HANDLE token = ownToken();
  if (!token) return Unexpected(lastError("OpenProcessToken"));
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  BOOL ok = ::GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size);
  // Saved before CloseHandle, which may change the last error.
  DWORD code = ::GetLastError();
  ::CloseHandle(token);
  if (!ok) return Unexpected(winError(code, "GetTokenInformation"));
  return elevation.TokenIsElevated != 0;
}

Result<std::string> userSid() {
  HANDLE token = ownToken();
  if (!token) return Unexpected(lastError("OpenProcessToken"));
  // The first call has no buffer and is expected to fail; it only reports the size needed, which
  // varies with the length of the SID.
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buf(size);
  BOOL ok = size > 0 && ::GetTokenInformation(token, TokenUser, buf.data(), size, &size);
  DWORD code = ::GetLastError();
  ::CloseHandle(token);
  if (!ok) return Unexpected(winError(code, "GetTokenInformation"));
  wchar_t* text = nullptr;
  // The SID pointer leads into buf, so buf has to live until the conversion is done.
  if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, &text))
    return Unexpected(lastError("ConvertSidToStringSid"));
  std::string out = narrow(text);
  ::LocalFree(text);
  return out;
}

Result<unsigned long> runElevated(std::string_view program, const std::vector<std::string>& args,
                                  unsigned long timeoutMs) {
  auto line = commandLine(program, args);
  if (!line) return Unexpected(line.error());
  // ShellExecuteEx takes the parameters apart from the file: the line after the program.
  std::wstring parameters = line->substr(line->find(L'"', 1) + 1);
  // Drops the separating space: from "C:\a.exe" --x in quotes, the text after the closing quote is
  // " --x", which becomes "--x". The search is sound because commandLine rejects a program path
  // holding a quote.
  if (!parameters.empty() && parameters.front() == L' ') parameters.erase(0, 1);
  std::wstring file = widen(program);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // NOCLOSEPROCESS is what fills hProcess for the wait below, and NO_UI suppresses the shell's
  // error boxes, so failures come back as codes.
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"runas";
  info.lpFile = file.c_str();
  info.lpParameters = parameters.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!::ShellExecuteExW(&info)) {
    DWORD code = ::GetLastError();
    if (code == ERROR_CANCELLED) return Unexpected(ErrElevationDeclined);
    return Unexpected(winError(code, "start elevated", program));
  }
  // The shell can succeed without handing over a process, and then there is nothing to wait on.
  if (!info.hProcess) return Unexpected(errorf("start elevated {}: no process to wait for", program));
  DWORD rc = ::WaitForSingleObject(info.hProcess, timeoutMs);
  DWORD code = 0;
  bool ended = rc == WAIT_OBJECT_0 && ::GetExitCodeProcess(info.hProcess, &code);
  ::CloseHandle(info.hProcess);
  // Only the handle has been closed by now; the program itself goes on running.
  if (rc == WAIT_TIMEOUT) return Unexpected(errorf("start elevated {}: still running after {} ms", program, timeoutMs));
  if (!ended) return Unexpected(lastError("wait", program));
  return code;
}

}  // namespace quelta::platform::win32
