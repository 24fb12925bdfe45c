// The file system calls on Windows, through Win32 so that paths are UTF-8 whatever the code
// page, open files may still be renamed and deleted as on POSIX systems, and deep game folders
// work past MAX_PATH.
#include "core/os.hpp"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>

#include "core/text.hpp"

namespace quelta::files::os {

namespace {

int fail(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_INVALID_DRIVE: errno = ENOENT; break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: errno = EACCES; break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: errno = EEXIST; break;
    case ERROR_DIR_NOT_EMPTY: errno = ENOTEMPTY; break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: errno = ENOSPC; break;
    case ERROR_DIRECTORY: errno = ENOTDIR; break;
    case ERROR_NOT_SAME_DEVICE: errno = EXDEV; break;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: errno = ENOMEM; break;
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_HANDLE: errno = EINVAL; break;
    case ERROR_WRITE_PROTECT: errno = EROFS; break;
    case ERROR_FILENAME_EXCED_RANGE: errno = ENAMETOOLONG; break;
    case ERROR_INVALID_FUNCTION:
    case ERROR_NOT_SUPPORTED: errno = EOPNOTSUPP; break;
    default: errno = EIO; break;
  }
  return -1;
}

int failLast() { return fail(::GetLastError()); }

std::wstring widePath(const std::string& path);

// Where POSIX calls a file in the place of a folder ENOTDIR, Windows says the path is not found.
int failAt(const std::string& path) {
  DWORD code = ::GetLastError();
  // NTFS takes 255 UTF-16 units a name, as POSIX systems take 255 bytes.
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_INVALID_NAME) {
    for (std::string_view part : split(path, '/')) {
      if (::MultiByteToWideChar(CP_UTF8, 0, part.data(), static_cast<int>(part.size()), nullptr, 0) > 255) {
        errno = ENAMETOOLONG;
        return -1;
      }
    }
  }
  if (code == ERROR_PATH_NOT_FOUND || code == ERROR_DIRECTORY) {
    for (std::string dir = parentDir(path); !dir.empty() && dir != "." && dir != "/"; dir = parentDir(dir)) {
      DWORD attributes = ::GetFileAttributesW(widePath(dir).c_str());
      if (attributes == INVALID_FILE_ATTRIBUTES) {
        if (parentDir(dir) == dir) break;
        continue;
      }
      if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        errno = ENOTDIR;
        return -1;
      }
      break;
    }
  }
  return fail(code);
}

// UTF-8 to UTF-16. An absolute path too long for the plain calls gets the "\\?\" form, which
// takes only backslashes and no "." or ".." parts.
std::wstring widePath(const std::string& path) {
  std::wstring out;
  int n = ::MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
  out.resize(static_cast<size_t>(n));
  ::MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), out.data(), n);
  // 248: the longest folder CreateDirectoryW takes without the prefix (MAX_PATH less a file name).
  bool drive = out.size() > 2 && out[1] == L':' && (out[2] == L'/' || out[2] == L'\\');
  if (drive && out.size() >= 248) {
    std::replace(out.begin(), out.end(), L'/', L'\\');
    std::wstring collapsed;
    for (wchar_t c : out) {
      if (c == L'\\' && !collapsed.empty() && collapsed.back() == L'\\') continue;
      collapsed.push_back(c);
    }
    out = L"\\\\?\\" + collapsed;
  }
  return out;
}

constexpr DWORD ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

int toFd(HANDLE handle, int flags, const std::string& path) {
  if (handle == INVALID_HANDLE_VALUE) return failAt(path);
  int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(handle);
    errno = EMFILE;
  }
  return fd;
}

HANDLE handleOf(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

int64_t unixNanos(FILETIME t) {
  // FILETIME counts 100 ns steps from 1601-01-01.
  int64_t ticks = (static_cast<int64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  return (ticks - 116444736000000000LL) * 100;
}

int infoOf(HANDLE handle, Info& out) {
  BY_HANDLE_FILE_INFORMATION fi{};
  if (!::GetFileInformationByHandle(handle, &fi)) return failLast();
  Info info;
  info.size = (static_cast<int64_t>(fi.nFileSizeHigh) << 32) | fi.nFileSizeLow;
  info.mod = unixNanos(fi.ftLastWriteTime);
  info.isSymlink = (fi.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  info.isDir = !info.isSymlink && (fi.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  info.isRegular = !info.isSymlink && !info.isDir;
  // Windows has one permission bit of its own: read-only.
  mode_t perms = (fi.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0644;
  if (info.isDir) perms |= 0111;
  info.mode = static_cast<mode_t>((info.isDir ? S_IFDIR : S_IFREG) | perms);
  info.device = fi.dwVolumeSerialNumber;
  info.inode = (static_cast<uint64_t>(fi.nFileIndexHigh) << 32) | fi.nFileIndexLow;
  info.links = fi.nNumberOfLinks;
  out = info;
  return 0;
}

int infoAt(const std::string& path, Info& out, DWORD flags) {
  HANDLE handle = ::CreateFileW(widePath(path).c_str(), FILE_READ_ATTRIBUTES, ShareAll, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return failAt(path);
  int rc = infoOf(handle, out);
  ::CloseHandle(handle);
  return rc;
}

// A handle opened on a link itself (FILE_FLAG_OPEN_REPARSE_POINT) is refused as O_NOFOLLOW
// refuses it.
int toFdNoFollow(HANDLE handle, int flags, const std::string& path) {
  if (handle == INVALID_HANDLE_VALUE) return failAt(path);
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) &&
      (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    ::CloseHandle(handle);
    errno = ELOOP;
    return -1;
  }
  return toFd(handle, flags, path);
}

bool isDir(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION fi{};
  return ::GetFileInformationByHandle(handle, &fi) && (fi.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

int openRead(const std::string& path) {
  return toFd(::CreateFileW(widePath(path).c_str(), GENERIC_READ, ShareAll, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr),
              _O_RDONLY, path);
}

int openReadNoFollow(const std::string& path) {
  return toFdNoFollow(::CreateFileW(widePath(path).c_str(), GENERIC_READ, ShareAll, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OPEN_REPARSE_POINT, nullptr),
                      _O_RDONLY, path);
}

int openOrCreateNoFollow(const std::string& path, mode_t mode) {
  DWORD attributes = (mode & 0200) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
  return toFdNoFollow(::CreateFileW(widePath(path).c_str(), GENERIC_READ | GENERIC_WRITE, ShareAll, nullptr,
                                    OPEN_ALWAYS, attributes | FILE_FLAG_OPEN_REPARSE_POINT, nullptr),
                      _O_RDWR, path);
}

int createExclusive(const std::string& path, mode_t mode) {
  DWORD attributes = (mode & 0200) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
  return toFd(::CreateFileW(widePath(path).c_str(), GENERIC_READ | GENERIC_WRITE, ShareAll, nullptr, CREATE_NEW,
                            attributes, nullptr),
              _O_RDWR, path);
}

int stat(const std::string& path, Info& out) { return infoAt(path, out, 0); }

int lstat(const std::string& path, Info& out) { return infoAt(path, out, FILE_FLAG_OPEN_REPARSE_POINT); }

int fstat(int fd, Info& out) {
  HANDLE handle = handleOf(fd);
  if (handle == INVALID_HANDLE_VALUE) return fail(ERROR_INVALID_HANDLE);
  return infoOf(handle, out);
}

int mkdir(const std::string& path, mode_t) { return ::CreateDirectoryW(widePath(path).c_str(), nullptr) ? 0 : failAt(path); }

int unlink(const std::string& path) {
  std::wstring wide = widePath(path);
  if (::DeleteFileW(wide.c_str())) return 0;
  DWORD code = ::GetLastError();
  DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    errno = EISDIR;
    return -1;
  }
  // A read-only file goes as on POSIX systems, where only its folder's permissions count.
  if (code == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
    ::SetFileAttributesW(wide.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    if (::DeleteFileW(wide.c_str())) return 0;
    code = ::GetLastError();
    ::SetFileAttributesW(wide.c_str(), attributes);
  }
  return fail(code);
}

int rmdir(const std::string& path) { return ::RemoveDirectoryW(widePath(path).c_str()) ? 0 : failLast(); }

int rename(const std::string& from, const std::string& to) {
  return ::MoveFileExW(widePath(from).c_str(), widePath(to).c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : failLast();
}

int renameNoReplace(const std::string& from, const std::string& to) {
  return ::MoveFileExW(widePath(from).c_str(), widePath(to).c_str(), 0) ? 0 : failLast();
}

int link(const std::string& from, const std::string& to) {
  return ::CreateHardLinkW(widePath(to).c_str(), widePath(from).c_str(), nullptr) ? 0 : failLast();
}

// Windows reads ahead on its own.
void adviseSequential(int) {}

int fchmod(int fd, mode_t mode) {
  FILE_BASIC_INFO basic{};
  HANDLE handle = handleOf(fd);
  if (!::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) return failLast();
  if (mode & 0200) {
    basic.FileAttributes &= ~FILE_ATTRIBUTE_READONLY;
  } else {
    basic.FileAttributes |= FILE_ATTRIBUTE_READONLY;
  }
  if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  return ::SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic) ? 0 : failLast();
}

int chmod(const std::string& path, mode_t mode) {
  std::wstring wide = widePath(path);
  DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return failAt(path);
  attributes = (mode & 0200) ? attributes & ~FILE_ATTRIBUTE_READONLY : attributes | FILE_ATTRIBUTE_READONLY;
  return ::SetFileAttributesW(wide.c_str(), attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes) ? 0 : failLast();
}

// The C runtime counts in unsigned int.
constexpr size_t MaxTransfer = 1u << 30;

ptrdiff_t read(int fd, void* buf, size_t n) {
  int got = ::_read(fd, buf, static_cast<unsigned>(std::min(n, MaxTransfer)));
  // A folder opens as on POSIX systems, and reading it fails as there.
  if (got < 0 && isDir(handleOf(fd))) errno = EISDIR;
  return got;
}

ptrdiff_t write(int fd, const void* buf, size_t n) {
  return ::_write(fd, buf, static_cast<unsigned>(std::min(n, MaxTransfer)));
}

// A read or write at an offset (transfer: ReadFile or WriteFile) moves a Windows file's
// position, which POSIX's pread and pwrite leave: it is put back.
template <typename Transfer>
ptrdiff_t atOffset(int fd, int64_t offset, size_t n, Transfer transfer) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  int64_t position = ::_lseeki64(fd, 0, SEEK_CUR);
  DWORD done = 0;
  bool ok = transfer(handleOf(fd), static_cast<DWORD>(std::min(n, MaxTransfer)), &done, &at);
  DWORD code = ::GetLastError();
  if (position >= 0) ::_lseeki64(fd, position, SEEK_SET);
  if (ok) return done;
  // Reading from the end on is no error on POSIX systems: it reads nothing.
  return code == ERROR_HANDLE_EOF ? 0 : fail(code);
}

ptrdiff_t pread(int fd, void* buf, size_t n, int64_t offset) {
  return atOffset(fd, offset, n, [buf](HANDLE handle, DWORD count, DWORD* done, OVERLAPPED* at) {
    return ::ReadFile(handle, buf, count, done, at);
  });
}

ptrdiff_t pwrite(int fd, const void* buf, size_t n, int64_t offset) {
  return atOffset(fd, offset, n, [buf](HANDLE handle, DWORD count, DWORD* done, OVERLAPPED* at) {
    return ::WriteFile(handle, buf, count, done, at);
  });
}

int seek(int fd, int64_t offset) { return ::_lseeki64(fd, offset, SEEK_SET) < 0 ? -1 : 0; }

int ftruncate(int fd, int64_t size) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = size;
  return ::SetFileInformationByHandle(handleOf(fd), FileEndOfFileInfo, &end, sizeof end) ? 0 : failLast();
}

// Windows' locks are on byte ranges and keep others from reading and writing them; one byte at
// the far end of the largest file, where no data ever lies, stands for the whole file, as an
// advisory lock does on POSIX systems.
int lockExclusive(int fd) {
  OVERLAPPED at{};
  at.Offset = 0xffffffff;
  at.OffsetHigh = 0x7fffffff;
  if (::LockFileEx(handleOf(fd), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) return 0;
  if (::GetLastError() != ERROR_LOCK_VIOLATION) return failLast();
  errno = EWOULDBLOCK;
  return -1;
}

int close(int fd) { return ::_close(fd); }

int fsync(int fd) {
  HANDLE handle = handleOf(fd);
  if (handle == INVALID_HANDLE_VALUE) return fail(ERROR_INVALID_HANDLE);
  // NTFS journals a folder's entries itself; a folder has nothing to flush.
  if (isDir(handle)) return 0;
  if (::FlushFileBuffers(handle)) return 0;
  if (::GetLastError() != ERROR_ACCESS_DENIED) return failLast();
  // Only a handle with write access flushes; the file's cached data is the same through any.
  HANDLE writable = ::ReOpenFile(handle, GENERIC_WRITE, ShareAll, 0);
  // A read-only file has nothing written to flush.
  if (writable == INVALID_HANDLE_VALUE) return 0;
  bool flushed = ::FlushFileBuffers(writable);
  DWORD code = ::GetLastError();
  ::CloseHandle(writable);
  return flushed ? 0 : fail(code);
}

int listDir(const std::string& path, std::vector<std::string>& names) {
  WIN32_FIND_DATAW found{};
  HANDLE search = ::FindFirstFileExW(widePath(join(path, "*")).c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                     nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return failAt(path);
  do {
    std::wstring_view wide = found.cFileName;
    if (wide == L"." || wide == L"..") continue;
    int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string name(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), name.data(), n, nullptr, nullptr);
    names.push_back(std::move(name));
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
  return 0;
}

// Flushing a whole volume takes an administrator; what must outlast a power cut is flushed
// file by file instead, as on the file systems that never pass a syncfs on.
int syncfs(int) { return 0; }

int64_t freeSpace(const std::string& path) {
  ULARGE_INTEGER available{};
  if (!::GetDiskFreeSpaceExW(widePath(path).c_str(), &available, nullptr, nullptr)) return failLast();
  return static_cast<int64_t>(available.QuadPart);
}

int64_t freeSpaceOf(int fd) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetFinalPathNameByHandleW(handleOf(fd), path.data(), static_cast<DWORD>(path.size()), 0);
    if (n == 0) return failLast();
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(n);
  }
  // The free space of the folder that holds the file: the file itself is no folder.
  path.resize(path.find_last_of(L'\\') + 1);
  ULARGE_INTEGER available{};
  if (!::GetDiskFreeSpaceExW(path.c_str(), &available, nullptr, nullptr)) return failLast();
  return static_cast<int64_t>(available.QuadPart);
}

}  // namespace quelta::files::os
