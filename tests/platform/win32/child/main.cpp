// A child for the process tests: writes its arguments (one per line, as the C runtime read
// them), its working folder and the variable named in QUELTA_CHILD_SHOW to standard output
// and a line to standard error,
// then exits with the code in QUELTA_CHILD_EXIT (0 when unset). "--sleep" makes it wait
// until it is killed; "--hold-mutex NAME" takes that mutex first and writes "holding";
// "--probe-handle N" writes whether handle value N is open in it.
#include <windows.h>

#include <cstdint>
#include <cwchar>
#include <string>

namespace {

void put(const std::wstring& line, DWORD stream = STD_OUTPUT_HANDLE) {
  std::wstring text = line + L"\n";
  int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(stream), out.data(), static_cast<DWORD>(out.size()), &written, nullptr);
}

std::wstring env(const wchar_t* name) {
  wchar_t buf[4096];
  DWORD n = ::GetEnvironmentVariableW(name, buf, 4096);
  return n > 0 && n < 4096 ? std::wstring(buf, n) : L"";
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::wcscmp(argv[i], L"--hold-mutex") == 0 && i + 1 < argc) {
      HANDLE mutex = ::CreateMutexW(nullptr, TRUE, argv[i + 1]);
      put(mutex && ::GetLastError() != ERROR_ALREADY_EXISTS ? L"holding" : L"not holding");
    }
    if (std::wcscmp(argv[i], L"--sleep") == 0) ::Sleep(INFINITE);
    if (std::wcscmp(argv[i], L"--probe-handle") == 0 && i + 1 < argc) {
      // Is the handle value given in the next argument open in this process?
      HANDLE h = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(std::wcstoull(argv[i + 1], nullptr, 10)));
      DWORD flags = 0;
      put(::GetHandleInformation(h, &flags) ? L"handle open" : L"handle closed");
    }
  }
  for (int i = 1; i < argc; ++i) put(std::wstring(L"arg[") + argv[i] + L"]");
  wchar_t dir[MAX_PATH] = {};
  ::GetCurrentDirectoryW(MAX_PATH, dir);
  put(std::wstring(L"cwd=") + dir);
  std::wstring show = env(L"QUELTA_CHILD_SHOW");
  if (!show.empty()) put(show + L"=" + env(show.c_str()));
  put(L"to standard error", STD_ERROR_HANDLE);
  return static_cast<int>(std::wcstol(env(L"QUELTA_CHILD_EXIT").c_str(), nullptr, 10));
}
