#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "app/app.hpp"
#include "app/migrate/migrate.hpp"
#include "core/files.hpp"
#include "core/text.hpp"

namespace quelta::app {

namespace {

constexpr size_t copyBuffer = 1 << 20;
constexpr int64_t writebackStep = 8 << 20;

// A fast hash of what a copy wrote (no one forges a local copy; a cryptographic hash would
// double the time of a move from a cached disk).
class CopyHash {
 public:
  CopyHash() : state_(XXH3_createState()) {
    if (state_ == nullptr || XXH3_128bits_reset(state_) != XXH_OK) std::abort();
  }
  ~CopyHash() { XXH3_freeState(state_); }
  CopyHash(const CopyHash&) = delete;
  CopyHash& operator=(const CopyHash&) = delete;
  void update(std::span<const char> data) { XXH3_128bits_update(state_, data.data(), data.size()); }
  XXH128_hash_t digest() const { return XXH3_128bits_digest(state_); }

 private:
  XXH3_state_t* state_;
};

// Starts the disk writing of [from, to) at once (a hint; errors surface at the flush), so the
// one flush before the sources go has only the tail left instead of the whole move, and the
// disk works while the next file is read and checked.
void startWriteback(int fd, int64_t& from, int64_t to) {
  if (to > from) ::sync_file_range(fd, from, to - from, SYNC_FILE_RANGE_WRITE);
  from = to;
}

// Entry names of dir in name order, except that "settings.ini" (any case) comes last: the
// game settings file carries the old layout's signature, which must outlast the rest.
Result<std::vector<std::string>> entriesSettingsLast(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return Unexpected(Error::system(errno, "open", dir));
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    bool aLast = equalFold(a, "settings.ini"), bLast = equalFold(b, "settings.ini");
    if (aLast != bLast) return bLast;
    return a < b;
  });
  return names;
}

std::string relJoin(const std::string& rel, const std::string& name) { return rel.empty() ? name : rel + "/" + name; }

// The nearest path at or above path that exists.
std::string nearestExisting(std::string path) {
  while (!files::lstat(path) && path != "/" && !path.empty() && path != ".") path = files::parentDir(path);
  return path.empty() ? "." : path;
}

// Checks finished copies on a thread of its own while the next file is copied, in the order
// they were handed over: reads each back and compares its hash, gives it the source's mode
// and modification time, renames it into place and tells the observer. The first failure
// stops the checks; later copies are dropped with their temporary files.
class Checker {
 public:
  struct Copy {
    files::TempFile tmp;
    XXH128_hash_t digest{};
    std::string src, dst, rel;
    mode_t mode = 0;
    int64_t mod = 0, bytes = 0;
  };
  using Done = std::function<void(const Copy&)>;

  explicit Checker(Done done) : done_(std::move(done)) {}
  ~Checker() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    changed_.notify_all();
  }

  // Queues a copy, waiting while two are queued already; returns the first failure so far.
  Error add(Copy copy) {
    std::unique_lock lock(mu_);
    if (!worker_.joinable()) worker_ = std::jthread([this] { run(); });
    changed_.wait(lock, [this] { return queue_.size() < 2 || failure_; });
    if (failure_) return failure_;
    queue_.push_back(std::move(copy));
    changed_.notify_all();
    return {};
  }
  // Waits until every queued copy is checked; returns the first failure.
  Error settle() {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [this] { return (queue_.empty() && !busy_) || failure_; });
    return failure_;
  }

 private:
  void run() {
    std::unique_lock lock(mu_);
    for (;;) {
      changed_.wait(lock, [this] { return !queue_.empty() || stopping_; });
      if (queue_.empty() || failure_) return;
      Copy copy = std::move(queue_.front());
      queue_.pop_front();
      busy_ = true;
      lock.unlock();
      Error err = check(copy);
      if (!err) done_(copy);
      lock.lock();
      busy_ = false;
      if (err) {
        failure_ = err;
        queue_.clear();
      }
      changed_.notify_all();
    }
  }

  Error check(Copy& copy) {
    if (Error err = verify(copy.tmp, copy.digest)) return err;
    if (::fchmod(copy.tmp.fd(), copy.mode & 07777) != 0) return Error::system(errno, "chmod", copy.tmp.path());
    // The source's modification time to the nanosecond, so the file-hash cache still vouches.
    timespec times[2] = {{0, UTIME_OMIT}, {copy.mod / 1000000000, copy.mod % 1000000000}};
    if (::futimens(copy.tmp.fd(), times) != 0) return Error::system(errno, "chtimes", copy.tmp.path());
    return copy.tmp.commit(copy.dst);
  }

  Error verify(const files::TempFile& tmp, XXH128_hash_t digest) {
    if (buf_.empty()) buf_.resize(copyBuffer);
    CopyHash written;
    for (off_t at = 0;;) {
      ssize_t n = ::pread(tmp.fd(), buf_.data(), buf_.size(), at);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Error::system(errno, "read", tmp.path());
      if (n == 0) break;
      written.update(std::span<const char>(buf_.data(), static_cast<size_t>(n)));
      at += n;
    }
    if (!XXH128_isEqual(written.digest(), digest)) return errorf("{}: the copy does not read back as written", tmp.path());
    return {};
  }

  Done done_;
  std::vector<char> buf_;  // the checking thread's alone
  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<Copy> queue_;
  bool busy_ = false, stopping_ = false;
  Error failure_;
  std::jthread worker_;  // last: joined before the members it uses go
};

// One move of an entry tree. Renames happen at once; copies across file systems leave their
// sources in place until finish() has flushed the copies.
class Mover {
 public:
  explicit Mover(const MoveOptions& options)
      : o_(options), checker_([this](const Checker::Copy& c) {
          copied(c.src, c.dst);
          tell("copy", c.rel, c.bytes);
        }) {}

  Error merge(const std::string& src, const std::string& dst, const std::string& rel) {
    if (o_.ctx.done()) return o_.ctx.err();
    auto from = files::lstat(src);
    if (!from) return from.error();
    auto to = files::lstat(dst);
    if (!to && !isNotExist(to.error())) return to.error();
    bool fromDir = from->isDir && !from->isSymlink;
    if (!to) return renameOrCopy(src, dst, *from, rel);
    bool toDir = to->isDir && !to->isSymlink;
    if (fromDir && toDir) return mergeFolders(src, dst, rel);
    if (fromDir != toDir) return errorf("{} is a file on one side and a folder on the other", dst);
    // One rename replaces the target file: the old install's file wins.
    return renameOrCopy(src, dst, *from, rel);
  }

  // Flushes the copies and their folders one by one (a syncfs never reaches FUSE file
  // systems such as ntfs-3g), then removes their sources and the emptied source folders.
  Error finish(const std::string& target) {
    Error checked = checker_.settle();
    if (!copiedTargets_.empty()) {
      if (Error err = files::syncFiles(target, copiedTargets_)) return err;
    }
    copiedTargets_.clear();
    for (const auto& src : copiedSources_) {
      if (::unlink(src.c_str()) != 0 && errno != ENOENT) return Error::system(errno, "remove", src);
    }
    copiedSources_.clear();
    for (const auto& dir : emptiedFolders_) {
      if (::rmdir(dir.c_str()) != 0 && errno != ENOENT) return Error::system(errno, "remove", dir);
    }
    emptiedFolders_.clear();
    return checked;
  }

 private:
  void copied(const std::string& src, const std::string& dst) {
    copiedSources_.push_back(src);
    copiedTargets_.push_back(dst);
  }

  void tell(std::string_view step, const std::string& rel, int64_t bytes) const {
    if (o_.observer) o_.observer(MoveStep{std::string(step), rel, bytes});
  }

  Error renameOrCopy(const std::string& src, const std::string& dst, const files::Info& from,
                     const std::string& rel) {
    if (::rename(src.c_str(), dst.c_str()) == 0) {
      if (Error err = checker_.settle()) return err;
      tell("rename", rel, 0);
      return {};
    }
    if (errno != EXDEV) return Error::system(errno, "rename " + src, dst);
    return copyAcross(src, dst, from, rel);
  }

  Error mergeFolders(const std::string& src, const std::string& dst, const std::string& rel) {
    auto names = entriesSettingsLast(src);
    if (!names) return names.error();
    for (const auto& name : *names) {
      if (Error err = merge(files::join(src, name), files::join(dst, name), relJoin(rel, name))) return err;
    }
    emptiedFolders_.push_back(src);
    return {};
  }

  Error copyAcross(const std::string& src, const std::string& dst, const files::Info& from, const std::string& rel) {
    if (from.isSymlink) return copyLink(src, dst, from, rel);
    if (from.isDir) {
      if (::mkdir(dst.c_str(), from.mode & 07777) != 0 && errno != EEXIST) return Error::system(errno, "mkdir", dst);
      return mergeFolders(src, dst, rel);
    }
    if (!from.isRegular) return errorf("{} is not a file, folder or link", src);
    return copyFile(src, dst, from, rel);
  }

  Error copyFile(const std::string& src, const std::string& dst, const files::Info& from, const std::string& rel) {
    files::Fd in(::open(src.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!in) return Error::system(errno, "open", src);
    auto tmp = files::TempFile::create(files::parentDir(dst), ".migrate-*.tmp");
    if (!tmp) return tmp.error();
    std::vector<char>& buf = buffer();
    CopyHash copied;
    int64_t bytes = 0, writtenBack = 0;
    for (;;) {
      ssize_t n = ::read(in.get(), buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Error::system(errno, "read", src);
      if (n == 0) break;
      std::span<const char> chunk(buf.data(), static_cast<size_t>(n));
      copied.update(chunk);
      if (Error err = tmp->write(chunk)) return err;
      bytes += n;
      if (bytes - writtenBack >= writebackStep) startWriteback(tmp->fd(), writtenBack, bytes);
    }
    startWriteback(tmp->fd(), writtenBack, bytes);
    // The source must not have changed under the copy, and the copy must read back whole.
    auto after = files::lstat(src);
    if (!after) return after.error();
    if (after->size != bytes || after->mod != from.mod) return errorf("{} changed while it was copied", src);
    return checker_.add({.tmp = std::move(*tmp), .digest = copied.digest(), .src = src, .dst = dst, .rel = rel,
                         .mode = from.mode, .mod = from.mod, .bytes = bytes});
  }

  Error copyLink(const std::string& src, const std::string& dst, const files::Info& from, const std::string& rel) {
    if (Error err = checker_.settle()) return err;
    std::vector<char> buf(static_cast<size_t>(std::max<int64_t>(from.size, 255)) + 1);
    ssize_t n = ::readlink(src.c_str(), buf.data(), buf.size());
    if (n < 0) return Error::system(errno, "readlink", src);
    // A fresh name beside the target: reserved as a file, then taken by the link.
    auto tmp = files::TempFile::create(files::parentDir(dst), ".migrate-*.tmp");
    if (!tmp) return tmp.error();
    std::string tmpPath = tmp->path();
    tmp->discard();
    if (::symlink(std::string(buf.data(), static_cast<size_t>(n)).c_str(), tmpPath.c_str()) != 0)
      return Error::system(errno, "symlink", tmpPath);
    if (::rename(tmpPath.c_str(), dst.c_str()) != 0) {
      Error err = Error::system(errno, "rename " + tmpPath, dst);
      ::unlink(tmpPath.c_str());
      return err;
    }
    copied(src, dst);
    tell("copy", rel, 0);
    return {};
  }

  // One buffer for every copy of the move, made on first use.
  std::vector<char>& buffer() {
    if (buffer_.empty()) buffer_.resize(copyBuffer);
    return buffer_;
  }

  const MoveOptions& o_;
  std::vector<char> buffer_;
  std::vector<std::string> copiedSources_;   // filled by the checker's thread between settles
  std::vector<std::string> copiedTargets_;   // the same copies' new paths
  std::vector<std::string> emptiedFolders_;  // each after the folders below it
  Checker checker_;                          // last: its thread ends before the rest goes
};

dev_t deviceOf(const std::string& path) {
  struct stat st {};
  return ::stat(nearestExisting(path).c_str(), &st) == 0 ? st.st_dev : 0;
}

int64_t copiedBytesBelow(const std::string& path, dev_t targetDev) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  if (S_ISREG(st.st_mode)) return st.st_dev == targetDev ? 0 : st.st_size;
  if (!S_ISDIR(st.st_mode)) return 0;
  // A folder on the target's file system is renamed whole, with everything below it.
  if (st.st_dev == targetDev) return 0;
  auto names = entriesSettingsLast(path);
  if (!names) return 0;
  int64_t sum = 0;
  for (const auto& name : *names) sum += copiedBytesBelow(files::join(path, name), targetDev);
  return sum;
}

// The copies a killed run left behind (".migrate-*.tmp" anywhere below target, the player's
// own folders included, since the move copies into those too). The caller holds the folder's
// lock, so no other run is writing one.
void removeStaleCopies(const std::string& target) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::recursive_directory_iterator it(target, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    std::error_code typeEc;
    if (moveCopyName(name) && it->is_regular_file(typeEc) && !it->is_symlink(typeEc))
      ignoreError(files::remove(it->path().string()), "a stale copy left now is removed by the next run");
  }
}

}  // namespace

bool within(const std::string& inner, const std::string& outer) {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::string in = fs::weakly_canonical(inner, ec).string();
  if (ec) return false;
  std::string out = fs::weakly_canonical(outer, ec).string();
  if (ec) return false;
  return in == out || in.starts_with(out == "/" ? out : out + "/");
}

Error moveMerge(const std::string& source, const std::string& target, const MoveOptions& options) {
  Mover mover(options);
  Error err = mover.merge(source, target, files::baseName(source));
  Error finished = mover.finish(files::parentDir(target));
  return err ? err : finished;
}

Error moveInto(const std::string& source, const std::string& target, const std::vector<std::string>& names,
               const MoveOptions& options) {
  if (Error err = files::mkdirAll(target, 0755)) return err;
  removeStaleCopies(target);
  for (const auto& name : names) {
    std::string src = files::join(source, name), dst = files::join(target, name);
    if (!files::lstat(src)) continue;
    // The new game folder inside this entry stays where it is.
    if (within(target, src)) continue;
    if (within(source, dst)) return wrapf(errorf("{} would take the place of {}", dst, source), "move {}", name);
    Mover mover(options);
    Error err = mover.merge(src, dst, name);
    Error finished = mover.finish(target);
    if (err || finished) return wrapf(err ? err : finished, "move {}", name);
  }
  return {};
}

int64_t bytesToCopy(const std::string& source, const std::string& target, const std::vector<std::string>& names) {
  dev_t targetDev = deviceOf(target);
  int64_t sum = 0;
  for (const auto& name : names) sum += copiedBytesBelow(files::join(source, name), targetDev);
  return sum;
}

Result<int64_t> freeSpace(const std::string& target) {
  std::string at = nearestExisting(target);
  struct statvfs vfs {};
  if (::statvfs(at.c_str(), &vfs) != 0) return Unexpected(Error::system(errno, "statfs", at));
  return static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize);
}

Error checkMoveSpace(const std::string& target, int64_t need) {
  if (need <= 0) return {};
  auto free = freeSpace(target);
  if (!free) return free.error();
  if (*free >= need + moveReserve) return {};
  return errorf("not enough free space in {}: {} needed, {} free", target, humanBytes(need), humanBytes(*free));
}

}  // namespace quelta::app
