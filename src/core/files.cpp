/*
 * Wraps the os layer's file calls so that failures come back as Error values with operation and
 * path. The path helpers work on text alone, FileReader and FdWriter deal with interrupted and
 * partial transfers, and TempFile owns a file that is deleted unless commit() renames it into
 * place. writeAtomic builds on that: create, write, optional sync, rename, optional folder sync.
 */
#include "core/files.hpp"

#include <cerrno>
#include <filesystem>
#include <optional>
#include <random>
#include <set>

#include "core/fs_path.hpp"
#include "core/os.hpp"

namespace quelta::files {

namespace {

std::string randomPart() {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  return std::to_string(rng() % 10000000000ULL);
}

}  // namespace

Result<Info> stat(const std::string& path) {
  Info info;
  if (os::stat(path, info) != 0) return Unexpected(Error::system(errno, "stat", path));
  return info;
}

Result<Info> lstat(const std::string& path) {
  Info info;
  if (os::lstat(path, info) != 0) return Unexpected(Error::system(errno, "lstat", path));
  return info;
}

bool exists(const std::string& path) {
  Info info;
  // lstat does not follow links, so a dangling link exists too; a failure of whatever sort reads
  // as absent.
  return os::lstat(path, info) == 0;
}

std::string joinManifestPath(std::string_view dir, std::string_view manifestPath) {
  // Forward slashes already are this system's separator.
  return join(dir, manifestPath);
}

// Avoids a doubled slash at the seam: "a/" and "/b" give "a/b". With an empty dir the name is
// returned untouched, leading slash included.
std::string join(std::string_view dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  if (name.empty()) return std::string(dir);
  std::string out(dir);
  if (out.back() != '/') out.push_back('/');
  while (!name.empty() && name.front() == '/') name.remove_prefix(1);
  out.append(name);
  return out;
}

// "a/b/" gives "a", "a" gives ".", and both "/a" and "/" give "/", so climbing by repeated calls
// ends at "." or "/".
std::string parentDir(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t pos = path.rfind('/');
  if (pos == std::string_view::npos) return ".";
  if (pos == 0) return "/";
  return std::string(path.substr(0, pos));
}

std::string baseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t pos = path.rfind('/');
  return std::string(pos == std::string_view::npos ? path : path.substr(pos + 1));
}

namespace {

// mkdir -p; with `durably`, each folder made is flushed into its parent.
Error makeDirs(const std::string& path, mode_t mode, bool durably) {
  if (path.empty()) return {};
  Info info;
  if (os::stat(path, info) == 0) {
    if (info.isDir) return {};
    return Error::system(ENOTDIR, "mkdir", path);
  }
  std::string parent = parentDir(path);
  if (parent != path && parent != "." && parent != "/") {
    if (auto err = makeDirs(parent, mode, durably)) return err;
  }
  if (os::mkdir(path, mode) != 0) {
    // Another process may have made the folder since the stat above.
    if (errno == EEXIST) return {};
    return Error::system(errno, "mkdir", path);
  }
  if (durably) ignoreError(syncPath(parent), "a folder that cannot be flushed still serves");
  return {};
}

}  // namespace

Error mkdirAll(const std::string& path, mode_t mode) { return makeDirs(path, mode, false); }

Error mkdirAllDurably(const std::string& path, mode_t mode) { return makeDirs(path, mode, true); }

Error remove(const std::string& path) {
  if (os::unlink(path) == 0 || errno == ENOENT) return {};
  // unlink refuses a folder with EISDIR or EPERM, depending on the system. rmdir takes only an
  // empty one, and its errno, such as ENOTEMPTY, is then the one reported.
  if (errno == EISDIR || errno == EPERM) {
    if (os::rmdir(path) == 0 || errno == ENOENT) return {};
  }
  return Error::system(errno, "remove", path);
}

Result<std::string> readFile(const std::string& path, int64_t max) {
  auto reader = FileReader::open(path);
  if (!reader) return Unexpected(reader.error());
  // One read of the stated size; readAll picks up whatever a growing file adds.
  Info info;
  if (os::fstat(reader->fd(), info) == 0 && info.isRegular && info.size > 0 && info.size <= max) {
    std::string out(static_cast<size_t>(info.size), '\0');
    size_t filled = 0;
    while (filled < out.size()) {
      auto n = reader->read(std::span<char>(out).subspan(filled));
      if (!n) return Unexpected(n.error());
      // The file shrank after fstat; the resize below cuts off the unfilled zeros.
      if (*n == 0) break;
      filled += *n;
    }
    out.resize(filled);
    // Passes on what is left of the limit: max 100 with 60 bytes read leaves 40.
    auto rest = readAll(*reader, max - static_cast<int64_t>(filled));
    if (!rest) return Unexpected(rest.error());
    out += *rest;
    return out;
  }
  return readAll(*reader, max);
}

Result<int64_t> freeSpace(const std::string& path) {
  int64_t bytes = os::freeSpace(path);
  if (bytes < 0) return Unexpected(Error::system(errno, "statvfs", path));
  return bytes;
}

Error syncFileSystem(const std::string& path) {
  Fd fd(os::openRead(path));
  if (!fd) return Error::system(errno, "open", path);
  if (os::syncfs(fd.get()) != 0) return Error::system(errno, "sync", path);
  return {};
}

// Serves files and folders alike; flushing a folder makes its new or renamed entries last.
Error syncPath(const std::string& path) {
  Fd fd(os::openRead(path));
  if (!fd) return Error::system(errno, "open", path);
  if (os::fsync(fd.get()) != 0) return Error::system(errno, "sync", path);
  return {};
}

// Flushes the paths first, then each folder between them and root once. With root "/g", the path
// "/g/a/b/x" adds "/g/a/b" and "/g/a"; "/g/a/y" then stops at once, since "/g/a" is already taken
// and its parents with it. The climb compares lengths, so the paths must lie under root.
Error syncFiles(const std::string& root, const std::vector<std::string>& paths) {
  std::set<std::string> folders;
  for (const auto& path : paths) {
    // A link is all in its folder's entry.
    auto info = lstat(path);
    if (!info || !info->isSymlink) {
      if (Error err = syncPath(path)) return err;
    }
    // Up to the first folder already taken; root itself comes last.
    for (std::string dir = parentDir(path); dir.size() > root.size() && folders.insert(dir).second;
         dir = parentDir(dir)) {
    }
  }
  folders.insert(root);
  for (const auto& dir : folders) {
    if (Error err = syncPath(dir)) return err;
  }
  return {};
}

// ---- FileReader / FdWriter ----

Result<FileReader> FileReader::open(const std::string& path) {
  int fd = os::openRead(path);
  if (fd < 0) return Unexpected(Error::system(errno, "open", path));
  return FileReader(Fd(fd), path);
}

Result<size_t> FileReader::read(std::span<char> buf) {
  while (true) {
    ptrdiff_t n = os::read(fd_.get(), buf.data(), buf.size());
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return Unexpected(Error::system(errno, "read", path_));
  }
}

Error FdWriter::write(std::span<const char> data) {
  // write may take less than it was offered, so the rest is offered again until nothing is left.
  while (!data.empty()) {
    ptrdiff_t n = os::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::system(errno, "write", path_);
    }
    data = data.subspan(static_cast<size_t>(n));
  }
  return {};
}

// ---- TempFile ----

Result<TempFile> TempFile::create(const std::string& dir, std::string_view pattern, mode_t mode) {
  // The last star gives way to random digits: "data-*.tmp" becomes "data-", the digits, then
  // ".tmp". Without a star they go at the end.
  std::string prefix(pattern), suffix;
  if (size_t star = pattern.rfind('*'); star != std::string_view::npos) {
    prefix = pattern.substr(0, star);
    suffix = pattern.substr(star + 1);
  }
  for (int attempt = 0; attempt < 10000; ++attempt) {
    std::string path = join(dir.empty() ? "." : dir, prefix + randomPart() + suffix);
    int fd = os::createExclusive(path, mode);
    if (fd >= 0) return TempFile(Fd(fd), path);
    // A taken name leads to another try with new digits; a different failure ends the loop at
    // once.
    if (errno != EEXIST) return Unexpected(Error::system(errno, "open", path));
  }
  return Unexpected(Error::system(EEXIST, "createtemp", join(dir, pattern)));
}

TempFile::TempFile(TempFile&& o) noexcept : fd_(std::move(o.fd_)), path_(std::move(o.path_)) {
  // A moved-from string may keep its text, and then the old object's destructor would delete the
  // file now owned here.
  o.path_.clear();
}

TempFile& TempFile::operator=(TempFile&& o) noexcept {
  if (this != &o) {
    discard();
    fd_ = std::move(o.fd_);
    path_ = std::move(o.path_);
    o.path_.clear();
  }
  return *this;
}

RemoveOnExit::~RemoveOnExit() {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(fsPath(path_), ec);
}

TempFile::~TempFile() { discard(); }

Error TempFile::write(std::span<const char> data) { return FdWriter(fd_.get(), path_).write(data); }

Error TempFile::sync() {
  if (os::fsync(fd_.get()) != 0) return Error::system(errno, "sync", path_);
  return {};
}

Error TempFile::close() {
  // The error from Fd names no path, so it is rebuilt with the same errno and this file's path.
  if (auto err = fd_.close()) return Error::system(err.code(), "close", path_);
  return {};
}

Error TempFile::commit(const std::string& target) {
  // Closing first brings out a late write error before target is replaced. path_ is cleared only
  // after the rename, so on failure the destructor still removes the temporary file.
  if (auto err = close()) return err;
  if (os::rename(path_, target) != 0) {
    return Error::system(errno, "rename " + path_, target);
  }
  path_.clear();
  return {};
}

void TempFile::discard() {
  ignoreError(fd_.close(), "the temporary file is being thrown away");
  if (!path_.empty()) os::unlink(path_);
  path_.clear();
}

Error writeAtomic(const std::string& target, std::string_view data, std::string_view pattern, Sync sync,
                  mode_t mode, Perms perms) {
  if (perms == Perms::KeepOld) {
    // Keeps the permission, set-id and sticky bits of the old file; when there is none, the mode
    // argument stands.
    if (auto info = stat(target)) mode = info->mode & 07777;
  }
  // Made in the target's own folder because rename cannot cross file systems. An early return
  // below lets the destructor delete it.
  auto tmp = TempFile::create(parentDir(target), pattern, mode);
  if (!tmp) return tmp.error();
  // The creation mode passes through the umask; kept bits must stay exactly as they were.
  if (perms == Perms::KeepOld && os::fchmod(tmp->fd(), mode) != 0) return Error::system(errno, "chmod", tmp->path());
  if (auto err = tmp->write(std::span<const char>(data.data(), data.size()))) return err;
  // The contents reach the disk before the rename; otherwise a crash could leave the new name on
  // an incomplete file.
  if (sync == Sync::Now) {
    if (auto err = tmp->sync()) return err;
  }
  if (auto err = tmp->commit(target)) return err;
  // The rename itself is sure to last only once the folder is flushed. A failure here is reported
  // although the new file is already in place.
  return sync == Sync::Now ? syncPath(parentDir(target)) : Error();
}

}  // namespace quelta::files
