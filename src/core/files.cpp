#include "core/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <random>
#include <set>

namespace quelta::files {

namespace {

Info toInfo(const struct stat& st) {
  Info info;
  info.size = st.st_size;
  info.mod = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  info.isDir = S_ISDIR(st.st_mode);
  info.isRegular = S_ISREG(st.st_mode);
  info.isSymlink = S_ISLNK(st.st_mode);
  info.mode = st.st_mode;
  return info;
}

std::string randomPart() {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  return std::to_string(rng() % 10000000000ULL);
}

}  // namespace

Result<Info> stat(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Unexpected(Error::system(errno, "stat", path));
  return toInfo(st);
}

Result<Info> lstat(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return Unexpected(Error::system(errno, "lstat", path));
  return toInfo(st);
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::string joinManifestPath(std::string_view dir, std::string_view manifestPath) {
  // Forward slashes already are this system's separator.
  return join(dir, manifestPath);
}

std::string join(std::string_view dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  if (name.empty()) return std::string(dir);
  std::string out(dir);
  if (out.back() != '/') out.push_back('/');
  while (!name.empty() && name.front() == '/') name.remove_prefix(1);
  out.append(name);
  return out;
}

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
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Error::system(ENOTDIR, "mkdir", path);
  }
  std::string parent = parentDir(path);
  if (parent != path && parent != "." && parent != "/") {
    if (auto err = makeDirs(parent, mode, durably)) return err;
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    if (errno == EEXIST) return {};
    return Error::system(errno, "mkdir", path);
  }
  if (durably) ignoreError(syncPath(parent), "a folder that cannot be flushed still serves");
  return {};
}

}  // namespace

Error mkdirAll(const std::string& path, mode_t mode) { return makeDirs(path, mode, false); }

Error mkdirAllDurably(const std::string& path, mode_t mode) { return makeDirs(path, mode, true); }

namespace {

NameType typeOfMode(mode_t mode) {
  if (S_ISDIR(mode)) return NameType::Folder;
  if (S_ISREG(mode)) return NameType::Regular;
  if (S_ISLNK(mode)) return NameType::Link;
  return NameType::Other;
}

std::optional<NameType> typeOfListed(unsigned char type) {
  switch (type) {
    case DT_DIR: return NameType::Folder;
    case DT_REG: return NameType::Regular;
    case DT_LNK: return NameType::Link;
    case DT_UNKNOWN: return std::nullopt;
    default: return NameType::Other;
  }
}

}  // namespace

Result<Folder> Folder::open(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return Unexpected(Error::system(errno, "open", path));
  return Folder(path, std::move(fd));
}

Result<Info> Folder::stat(std::string_view rel) const {
  struct stat st {};
  // The relative path needs its terminating zero: a short one fits on the stack.
  char small[256];
  std::string large;
  const char* name = small;
  if (rel.size() < sizeof small) {
    rel.copy(small, rel.size());
    small[rel.size()] = '\0';
  } else {
    large.assign(rel);
    name = large.c_str();
  }
  if (::fstatat(fd_.get(), name, &st, 0) != 0) return Unexpected(Error::system(errno, "stat", join(path_, rel)));
  return toInfo(st);
}

Error listNames(const std::string& dir, const std::function<void(std::string_view name, NameType type)>& visit) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Error::system(errno, "open", dir);
  DIR* listing = ::fdopendir(fd);
  if (!listing) {
    int err = errno;
    ::close(fd);
    return Error::system(err, "opendir", dir);
  }
  errno = 0;
  while (const struct dirent* entry = ::readdir(listing)) {
    std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    std::optional<NameType> type = typeOfListed(entry->d_type);
    if (!type) {
      struct stat st {};
      type = ::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 ? typeOfMode(st.st_mode) : NameType::Other;
    }
    visit(name, *type);
    errno = 0;
  }
  int err = errno;
  ::closedir(listing);
  if (err != 0) return Error::system(err, "readdir", dir);
  return {};
}

Error remove(const std::string& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
  if (errno == EISDIR || errno == EPERM) {
    if (::rmdir(path.c_str()) == 0 || errno == ENOENT) return {};
  }
  return Error::system(errno, "remove", path);
}

Result<std::string> readFile(const std::string& path, int64_t max) {
  auto reader = FileReader::open(path);
  if (!reader) return Unexpected(reader.error());
  // One read of the stated size; readAll picks up whatever a growing file adds.
  struct stat st {};
  if (::fstat(reader->fd(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && st.st_size <= max) {
    std::string out(static_cast<size_t>(st.st_size), '\0');
    size_t filled = 0;
    while (filled < out.size()) {
      auto n = reader->read(std::span<char>(out).subspan(filled));
      if (!n) return Unexpected(n.error());
      if (*n == 0) break;
      filled += *n;
    }
    out.resize(filled);
    auto rest = readAll(*reader, max - static_cast<int64_t>(filled));
    if (!rest) return Unexpected(rest.error());
    out += *rest;
    return out;
  }
  return readAll(*reader, max);
}

Result<int64_t> freeSpace(const std::string& path) {
  struct statvfs fsInfo {};
  if (::statvfs(path.c_str(), &fsInfo) != 0) return Unexpected(Error::system(errno, "statvfs", path));
  return static_cast<int64_t>(fsInfo.f_bavail) * static_cast<int64_t>(fsInfo.f_frsize);
}

Error syncFileSystem(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return Error::system(errno, "open", path);
  if (::syncfs(fd.get()) != 0) return Error::system(errno, "sync", path);
  return {};
}

Error syncPath(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return Error::system(errno, "open", path);
  if (::fsync(fd.get()) != 0) return Error::system(errno, "sync", path);
  return {};
}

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
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Unexpected(Error::system(errno, "open", path));
  return FileReader(Fd(fd), path);
}

Result<size_t> FileReader::read(std::span<char> buf) {
  while (true) {
    ssize_t n = ::read(fd_.get(), buf.data(), buf.size());
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return Unexpected(Error::system(errno, "read", path_));
  }
}

Error FdWriter::write(std::span<const char> data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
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
  std::string prefix(pattern), suffix;
  if (size_t star = pattern.rfind('*'); star != std::string_view::npos) {
    prefix = pattern.substr(0, star);
    suffix = pattern.substr(star + 1);
  }
  for (int attempt = 0; attempt < 10000; ++attempt) {
    std::string path = join(dir.empty() ? "." : dir, prefix + randomPart() + suffix);
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) return TempFile(Fd(fd), path);
    if (errno != EEXIST) return Unexpected(Error::system(errno, "open", path));
  }
  return Unexpected(Error::system(EEXIST, "createtemp", join(dir, pattern)));
}

TempFile::TempFile(TempFile&& o) noexcept : fd_(std::move(o.fd_)), path_(std::move(o.path_)) {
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
  std::filesystem::remove_all(path_, ec);
}

TempFile::~TempFile() { discard(); }

Error TempFile::write(std::span<const char> data) { return FdWriter(fd_.get(), path_).write(data); }

Error TempFile::sync() {
  if (::fsync(fd_.get()) != 0) return Error::system(errno, "sync", path_);
  return {};
}

Error TempFile::close() {
  if (auto err = fd_.close()) return Error::system(err.code(), "close", path_);
  return {};
}

Error TempFile::commit(const std::string& target) {
  if (auto err = close()) return err;
  if (::rename(path_.c_str(), target.c_str()) != 0) {
    return Error::system(errno, "rename " + path_, target);
  }
  path_.clear();
  return {};
}

void TempFile::discard() {
  ignoreError(fd_.close(), "the temporary file is being thrown away");
  if (!path_.empty()) ::unlink(path_.c_str());
  path_.clear();
}

Error writeAtomic(const std::string& target, std::string_view data, std::string_view pattern, Sync sync,
                  mode_t mode, Perms perms) {
  if (perms == Perms::KeepOld) {
    if (auto info = stat(target)) mode = info->mode & 07777;
  }
  auto tmp = TempFile::create(parentDir(target), pattern, mode);
  if (!tmp) return tmp.error();
  // The creation mode passes through the umask; kept bits must stay exactly as they were.
  if (perms == Perms::KeepOld && ::fchmod(tmp->fd(), mode) != 0) return Error::system(errno, "chmod", tmp->path());
  if (auto err = tmp->write(std::span<const char>(data.data(), data.size()))) return err;
  if (sync == Sync::Now) {
    if (auto err = tmp->sync()) return err;
  }
  if (auto err = tmp->commit(target)) return err;
  return sync == Sync::Now ? syncPath(parentDir(target)) : Error();
}

}  // namespace quelta::files
