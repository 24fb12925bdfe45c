// Files: readers and writers on file descriptors, temporary files created exclusively in the
// target's own folder and renamed over it, and the join of manifest paths to the game folder.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/io.hpp"

namespace quelta::files {

// What a metadata lookup tells; mod is nanoseconds since 1970-01-01 UTC.
struct Info {
  int64_t size = 0;
  int64_t mod = 0;
  bool isDir = false;
  bool isRegular = false;
  bool isSymlink = false;
  mode_t mode = 0;
  // Which file it is (its volume and its number there) and how many names it has.
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t links = 0;
};

// Follows links (stat) or not (lstat).
Result<Info> stat(const std::string& path);
Result<Info> lstat(const std::string& path);
bool exists(const std::string& path);

// The game folder joined with a manifest path; the path's forward slashes become the
// system's separator.
std::string joinManifestPath(std::string_view dir, std::string_view manifestPath);
// dir + "/" + name, without doubling a separator.
std::string join(std::string_view dir, std::string_view name);
std::string parentDir(std::string_view path);
std::string baseName(std::string_view path);

// mkdir -p with these permission bits.
Error mkdirAll(const std::string& path, mode_t mode = 0755);
// mkdirAll whose new folders are each flushed into their parents, for the folder of a file that
// must outlast a power cut (whatever is flushed into a folder is lost with the folder's name).
Error mkdirAllDurably(const std::string& path, mode_t mode = 0755);
Error remove(const std::string& path);  // a missing file is not an error

// What a folder's listing says an entry is, links not followed.
enum class NameType { Folder, Regular, Link, Other };
// Calls visit(name, type) for each entry of the folder dir but "." and "..", with the type the
// listing gives (one lookup only where the file system gives none): for walking a large folder
// tree, where a path and a lookup per file would cost more than the listing itself.
Error listNames(const std::string& dir, const std::function<void(std::string_view name, NameType type)>& visit);
Result<std::string> readFile(const std::string& path, int64_t max = INT64_MAX);
// The bytes an unprivileged user may still write on the file system that holds path.
Result<int64_t> freeSpace(const std::string& path);
// Flushes the file system that holds path (syncfs). Some file systems never pass it on (FUSE
// ones such as ntfs-3g): what must survive a power cut is flushed with syncPath instead.
Error syncFileSystem(const std::string& path);
// Flushes one file's content, or one folder's entries (fsync).
Error syncPath(const std::string& path);
// Flushes each file (a link: only its folder) and every folder from the file's own up to root
// (root included), each folder once, so that after a power cut each is there as it is now.
Error syncFiles(const std::string& root, const std::vector<std::string>& paths);

// A file descriptor that closes itself.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();
  int get() const { return fd_; }
  int release();
  explicit operator bool() const { return fd_ >= 0; }
  Error close();

 private:
  int fd_ = -1;
};

// A folder held open for looking up many files by their path relative to it: each lookup
// walks only the names of that path, and no full path is built, which counts for a folder
// tree of a hundred thousand files.
class Folder {
 public:
  static Result<Folder> open(const std::string& path);
  // stat of path + "/" + rel (links followed); errors name that full path.
  Result<Info> stat(std::string_view rel) const;
  const std::string& path() const { return path_; }

 private:
  Folder(std::string path, Fd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  std::string path_;
  Fd fd_;
};

class FileReader : public Reader {
 public:
  static Result<FileReader> open(const std::string& path);
  Result<size_t> read(std::span<char> buf) override;
  int fd() const { return fd_.get(); }

 private:
  FileReader(Fd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
  Fd fd_;
  std::string path_;
};

class FdWriter : public Writer {
 public:
  FdWriter(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  Error write(std::span<const char> data) override;

 private:
  int fd_;
  std::string path_;
};

// A temporary file in the target's folder, named from a pattern whose last '*' becomes a
// random string, created exclusively. Removed when destroyed unless commit() renamed it.
class TempFile : public Writer {
 public:
  static Result<TempFile> create(const std::string& dir, std::string_view pattern, mode_t mode = 0600);
  TempFile(TempFile&&) noexcept;
  TempFile& operator=(TempFile&&) noexcept;
  ~TempFile() override;

  Error write(std::span<const char> data) override;
  const std::string& path() const { return path_; }
  int fd() const { return fd_.get(); }
  Error sync();
  Error close();
  // Closes (if still open) and renames over target; after success nothing is left to remove.
  Error commit(const std::string& target);
  // Removes the file now.
  void discard();

 private:
  TempFile(Fd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
  Fd fd_;
  std::string path_;
};

// Removes a file, or a folder with everything in it, when it goes out of scope: for what only
// a finished step may leave behind. Nothing is removed before a path is given (or armed), or
// once keep() was called; what cannot be removed stays for the next run to tidy.
class RemoveOnExit {
 public:
  RemoveOnExit() = default;
  explicit RemoveOnExit(std::string path) : path_(std::move(path)) {}
  RemoveOnExit(RemoveOnExit&& o) noexcept : path_(std::exchange(o.path_, {})) {}
  RemoveOnExit& operator=(RemoveOnExit&&) = delete;
  ~RemoveOnExit();

  void arm(std::string path) { path_ = std::move(path); }
  void keep() { path_.clear(); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// When the new contents of a file must be on the disk.
//
// Now: the file is flushed (fsync) before the rename, so after a power cut target holds the
// old contents or the new ones, never a torn file; the folder is flushed after it, so the new
// contents stay. For a record that stands alone and is written seldom: settings, the file
// cache, the local copy of the manifest.
// Later: no flush; the caller writes many files and then flushes them all (syncFiles) before
// it writes the record that names them, as the update run does after installing a batch. A
// flush before each rename would hold every worker up on slow disks, and nothing trusts the
// files before the record written after that one flush.
enum class Sync { Now, Later };

// The permission bits of the file writeAtomic puts in place.
// New: mode, through the umask, whatever target had before.
// KeepOld: exactly the bits of the file it replaces (mode, exactly, when there is none), for a
// file the player may have made read-only or shared on purpose.
enum class Perms { New, KeepOld };

// Writes data to target through a temporary file of the given pattern in target's folder,
// flushed as `sync` says, then renamed over target. On failure target is untouched and the
// temporary file removed (a failure to flush the folder after the rename leaves the new
// contents in place, not yet sure to survive a power cut).
Error writeAtomic(const std::string& target, std::string_view data, std::string_view pattern, Sync sync,
                  mode_t mode = 0644, Perms perms = Perms::New);

}  // namespace quelta::files
