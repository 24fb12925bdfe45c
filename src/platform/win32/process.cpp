#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <utility>

#include "platform/process.hpp"
#include "platform/win32/win32.hpp"

namespace quelta::platform {

namespace {

using win32::lastError;
using win32::widen;

// A handle closed when it goes out of scope.
struct OwnedHandle {
  HANDLE h = nullptr;
  OwnedHandle() = default;
  explicit OwnedHandle(HANDLE handle) : h(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  OwnedHandle(OwnedHandle&& other) noexcept : h(std::exchange(other.h, nullptr)) {}
  OwnedHandle& operator=(OwnedHandle&&) = delete;
  ~OwnedHandle() {
    if (h) ::CloseHandle(h);
  }
};

// Appends one argument after the rules the C runtime and CommandLineToArgvW read: inside
// quotes, 2n backslashes then a quote are n backslashes and the end of the argument, 2n+1
// backslashes then a quote are n backslashes and a literal quote, and backslashes anywhere
// else stand for themselves.
void appendArgument(std::wstring& line, std::wstring_view arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    line.append(arg);
    return;
  }
  line.push_back(L'"');
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') line.append(backslashes * 2 + 1, L'\\');
    else line.append(backslashes, L'\\');
    backslashes = 0;
    line.push_back(c);
  }
  line.append(backslashes * 2, L'\\');
  line.push_back(L'"');
}

// The block CreateProcessW takes: "NAME=value" entries, each ended by a NUL, then one more,
// sorted by name with letter case ignored as the system keeps its own.
std::wstring environmentBlock(const Environ& env) {
  std::vector<std::wstring> entries;
  for (const auto& e : env.entries()) entries.push_back(widen(e));
  auto name = [](const std::wstring& e) { return std::wstring_view(e).substr(0, e.find(L'=', 1)); };
  std::stable_sort(entries.begin(), entries.end(), [&](const std::wstring& a, const std::wstring& b) {
    return ::CompareStringOrdinal(name(a).data(), static_cast<int>(name(a).size()), name(b).data(),
                                  static_cast<int>(name(b).size()), TRUE) == CSTR_LESS_THAN;
  });
  std::wstring block;
  for (const auto& e : entries) block.append(e).push_back(L'\0');
  if (entries.empty()) block.push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

// An inheritable handle for the child's standard stream: a copy of the launcher's own, or
// NUL when it has none.
Result<HANDLE> inheritableCopy(HANDLE own, SECURITY_ATTRIBUTES& inherit) {
  HANDLE copy = nullptr;
  if (own && own != INVALID_HANDLE_VALUE &&
      ::DuplicateHandle(::GetCurrentProcess(), own, ::GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
    return copy;
  copy = ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       OPEN_EXISTING, 0, nullptr);
  if (copy == INVALID_HANDLE_VALUE) return Unexpected(lastError("open", "NUL"));
  return copy;
}

// The child's three standard handles, all inheritable; they are the only handles it gets.
struct StdHandles {
  OwnedHandle in, out, err;
};

Result<StdHandles> standardHandles(const Command& command) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  StdHandles handles;
  auto take = [&](OwnedHandle& slot, HANDLE own) -> Error {
    auto copy = inheritableCopy(own, inherit);
    if (!copy) return copy.error();
    slot.h = *copy;
    return {};
  };
  if (auto err = take(handles.in, ::GetStdHandle(STD_INPUT_HANDLE))) return Unexpected(err);
  switch (command.output) {
    case Output::Inherited:
      if (auto err = take(handles.out, ::GetStdHandle(STD_OUTPUT_HANDLE))) return Unexpected(err);
      if (auto err = take(handles.err, ::GetStdHandle(STD_ERROR_HANDLE))) return Unexpected(err);
      return handles;
    case Output::Nowhere:
      if (auto err = take(handles.out, nullptr)) return Unexpected(err);
      break;
    case Output::File: {
      HANDLE file = ::CreateFileW(widen(command.outputFile).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
      if (file == INVALID_HANDLE_VALUE) return Unexpected(lastError("open", command.outputFile));
      handles.out.h = file;
      break;
    }
  }
  // Output and error share one handle, as 2>&1 would.
  if (!::DuplicateHandle(::GetCurrentProcess(), handles.out.h, ::GetCurrentProcess(), &handles.err.h, 0, TRUE,
                         DUPLICATE_SAME_ACCESS))
    return Unexpected(lastError("DuplicateHandle"));
  return handles;
}

// The attribute list that names the only handles the child inherits.
class HandleList {
 public:
  explicit HandleList(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    ok_ = ::InitializeProcThreadAttributeList(list_, 1, 0, &size) &&
          ::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                      handles_.size() * sizeof(HANDLE), nullptr, nullptr);
  }
  HandleList(const HandleList&) = delete;
  HandleList& operator=(const HandleList&) = delete;
  ~HandleList() { ::DeleteProcThreadAttributeList(list_); }
  bool ok() const { return ok_; }
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::vector<HANDLE> handles_;
  std::vector<unsigned char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
  bool ok_ = false;
};

}  // namespace

namespace win32 {

Result<std::wstring> commandLine(std::string_view program, const std::vector<std::string>& args) {
  if (program.find_first_of(std::string_view("\"\0", 2)) != std::string_view::npos)
    return Unexpected(errorf("start {}: a program path may not hold a quote or NUL", program));
  std::wstring line = L"\"" + widen(program) + L"\"";
  for (const auto& arg : args) {
    if (arg.find('\0') != std::string::npos) return Unexpected(errorf("start {}: an argument holds a NUL", program));
    line.push_back(L' ');
    appendArgument(line, widen(arg));
  }
  return line;
}

}  // namespace win32

Environ Environ::current() {
  Environ env;
  wchar_t* block = ::GetEnvironmentStringsW();
  if (!block) return env;
  for (const wchar_t* e = block; *e; e += std::wcslen(e) + 1) env.entries_.push_back(win32::narrow(e));
  ::FreeEnvironmentStringsW(block);
  return env;
}

// CreateProcessW with the program named outright (no search, no cmd.exe), the three standard
// handles as the only inherited ones, and the child's own environment block.
Result<Process> start(const Command& command) {
  auto line = win32::commandLine(command.program, command.args);
  if (!line) return Unexpected(line.error());
  auto handles = standardHandles(command);
  if (!handles) return Unexpected(handles.error());

  std::vector<HANDLE> inherited{handles->in.h, handles->out.h, handles->err.h};
  HandleList list(inherited);
  if (!list.ok()) return Unexpected(lastError("start", command.program));

  STARTUPINFOEXW info{};
  info.StartupInfo.cb = sizeof info;
  info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  info.StartupInfo.hStdInput = handles->in.h;
  info.StartupInfo.hStdOutput = handles->out.h;
  info.StartupInfo.hStdError = handles->err.h;
  info.lpAttributeList = list.get();

  std::wstring program = widen(command.program);
  std::wstring workDir = widen(command.workDir);
  std::wstring env = environmentBlock(command.env);
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(program.c_str(), line->data(), nullptr, nullptr, TRUE,
                        CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT, env.data(),
                        workDir.empty() ? nullptr : workDir.c_str(), &info.StartupInfo, &pi))
    return Unexpected(lastError("start", command.program));
  ::CloseHandle(pi.hThread);
  return Process(static_cast<pid_t>(pi.dwProcessId), pi.hProcess);
}

// No signals on Windows: a process ends with its exit code, also when ended by signal().
Error exitError(const ExitStatus& status) {
  if (status.signal != 0) return Error::ofType(ErrSignaled, fmt::format("signal: {}", status.signal), {}, status.signal, CodeKind::Signal);
  if (status.code == 0) return {};
  return Error::ofType(ErrExitCode, fmt::format("exit status {}", status.code), {}, status.code, CodeKind::ExitStatus);
}

Process::Process(Process&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), handle_(std::exchange(other.handle_, nullptr)), status_(other.status_) {}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    if (handle_) ::CloseHandle(handle_);
    pid_ = std::exchange(other.pid_, -1);
    handle_ = std::exchange(other.handle_, nullptr);
    status_ = other.status_;
  }
  return *this;
}

// Windows keeps no zombies: closing the handle is all a dropped child needs.
Process::~Process() {
  if (handle_) ::CloseHandle(handle_);
}

Result<std::optional<ExitStatus>> Process::reap(bool block) {
  if (status_) return status_;
  DWORD rc = ::WaitForSingleObject(handle_, block ? INFINITE : 0);
  if (rc == WAIT_TIMEOUT) return std::optional<ExitStatus>();
  if (rc != WAIT_OBJECT_0) return Unexpected(lastError("wait", std::to_string(pid_)));
  DWORD code = 0;
  if (!::GetExitCodeProcess(handle_, &code)) return Unexpected(lastError("wait", std::to_string(pid_)));
  status_ = ExitStatus{.code = static_cast<int>(code)};
  return status_;
}

Result<ExitStatus> Process::wait(const Context& ctx) {
  if (status_) return *status_;
  OwnedHandle woken(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!woken.h) return Unexpected(lastError("wait", std::to_string(pid_)));
  auto registration = ctx.onDone([event = woken.h] { ::SetEvent(event); });
  HANDLE both[2] = {handle_, woken.h};
  DWORD rc = ::WaitForMultipleObjects(2, both, FALSE, INFINITE);
  if (rc == WAIT_OBJECT_0) return wait();
  if (rc == WAIT_OBJECT_0 + 1) return Unexpected(ctx.err());
  return Unexpected(lastError("wait", std::to_string(pid_)));
}

Error Process::signal(int sig) {
  if (status_ || !handle_) return {};
  if (!::TerminateProcess(handle_, static_cast<UINT>(128 + sig))) {
    if (::WaitForSingleObject(handle_, 0) == WAIT_OBJECT_0) return {};  // it had ended already
    return lastError("signal", std::to_string(pid_));
  }
  return {};
}

}  // namespace quelta::platform
