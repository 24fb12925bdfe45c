// The file system calls core makes, one implementation per system (linux/, win32/). Each
// stands for the POSIX call of its name: 0 (or a descriptor, a count) on success, -1 with
// errno set on failure. Paths are UTF-8; descriptors are not inherited by child processes.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/files.hpp"

namespace quelta::files::os {

// Opens path, a file or a folder, for reading.
int openRead(const std::string& path);
// Opens path, a file, for reading; fails with ELOOP when it is a link.
int openReadNoFollow(const std::string& path);
// Creates path for reading and writing; fails with EEXIST when it is there.
int createExclusive(const std::string& path, mode_t mode);
// Opens path for reading and writing, creating it when it is missing; fails with ELOOP when it
// is a link.
int openOrCreateNoFollow(const std::string& path, mode_t mode);
int stat(const std::string& path, Info& out);
int lstat(const std::string& path, Info& out);
int fstat(int fd, Info& out);
int mkdir(const std::string& path, mode_t mode);
int unlink(const std::string& path);
int rmdir(const std::string& path);
// Replaces to when it exists.
int rename(const std::string& from, const std::string& to);
// Fails with EEXIST when to exists.
int renameNoReplace(const std::string& from, const std::string& to);
int link(const std::string& from, const std::string& to);
// Tells the system the file open on fd is read from start to end; only a hint.
void adviseSequential(int fd);
int fchmod(int fd, mode_t mode);
int chmod(const std::string& path, mode_t mode);
ptrdiff_t read(int fd, void* buf, size_t n);
ptrdiff_t write(int fd, const void* buf, size_t n);
// Reads at offset without moving the file position.
ptrdiff_t pread(int fd, void* buf, size_t n, int64_t offset);
// Writes at offset without moving the file position.
ptrdiff_t pwrite(int fd, const void* buf, size_t n, int64_t offset);
// Moves the file position to offset from the start.
int seek(int fd, int64_t offset);
int ftruncate(int fd, int64_t size);
// Takes the lock of the file open on fd for this descriptor alone, without waiting: fails with
// EWOULDBLOCK while another descriptor holds it. It stops no reading or writing; closing fd
// lets it go.
int lockExclusive(int fd);
int close(int fd);
// The names in a folder, without "." and "..".
int listDir(const std::string& path, std::vector<std::string>& names);
// Flushes one file's content or one folder's entries to the disk.
int fsync(int fd);
// Flushes the file system that holds the file open on fd.
int syncfs(int fd);
// The bytes an unprivileged user may still write there; -1 with errno on failure.
int64_t freeSpace(const std::string& path);
// The same for the file system that holds the file open on fd.
int64_t freeSpaceOf(int fd);

}  // namespace quelta::files::os
