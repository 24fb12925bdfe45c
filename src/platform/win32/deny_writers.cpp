#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <optional>

#include "platform/platform.hpp"
#include "platform/win32/win32.hpp"

namespace quelta::platform {

namespace {

// The file's identity: its volume and its index there.
struct FileId {
  DWORD volume = 0;
  DWORD high = 0;
  DWORD low = 0;
  bool operator==(const FileId&) const = default;
};

std::optional<FileId> idOf(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (file == INVALID_HANDLE_VALUE || !::GetFileInformationByHandle(file, &info)) return std::nullopt;
  return FileId{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

}  // namespace

// Sharing only reading keeps out every open for writing or deleting, and so also a rename
// over the file or of it, for as long as the handle stays open. A file some process holds
// open for writing cannot be opened this way at all (a sharing violation).
Result<files::Fd> openDenyingWriters(const std::string& path) {
  HANDLE file = ::CreateFileW(win32::widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    DWORD code = ::GetLastError();
    // The same words as where a writer holds a program file on Linux.
    if (code == ERROR_SHARING_VIOLATION) return Unexpected(errorf("open {}: text file busy", path));
    return Unexpected(win32::winError(code, "open", path));
  }
  // The descriptor owns the handle from here on: closing it closes the handle.
  int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(file);
    return Unexpected(Error::system(errno, "open", path));
  }
  return files::Fd(fd);
}

bool sameFile(int fd, const std::string& path) {
  auto held = idOf(reinterpret_cast<HANDLE>(::_get_osfhandle(fd)));
  // No access asked for: only the attributes are read, which no sharing mode keeps out.
  HANDLE named = ::CreateFileW(win32::widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  auto current = idOf(named);
  if (named != INVALID_HANDLE_VALUE) ::CloseHandle(named);
  return held && current && *held == *current;
}

}  // namespace quelta::platform
