// Serves a backing folder through libfuse and, on demand, rebuilds it as a power cut would leave
// it. A handler that changes content or names passes State::serve(), saves the old state of the
// file or folder, then acts on the backing folder. Records are keyed by inode number, so removed
// entries move into a grave folder instead of being deleted, which keeps their numbers from being
// reused. fsync and fsyncdir drop the matching record. LossyFs::cut() stops the serving thread,
// lets State::forget() build a new tree from the records, and mounts again.
#define FUSE_USE_VERSION 35
#include "support/lossy_fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace quelta::testing {

namespace {

namespace fs = std::filesystem;

// One name in a folder as a disk holds it.
struct DirEntry {
  ino_t ino = 0;
  mode_t type = 0;     // S_IFREG, S_IFDIR, S_IFLNK
  std::string target;  // of a link
};
using Listing = std::map<std::string, DirEntry>;

// A change made to a file since its last fsync.
struct FileOp {
  bool truncate = false;
  off_t offset = 0;  // of a write; the new size of a truncate
  std::string data;
};

// A file changed since its last fsync: its content then (copied aside, or none for a file
// made since) and the changes since.
struct FileRecord {
  std::string syncedCopy;  // empty when the synced content is no content
  std::vector<FileOp> ops;
};

// A step whose failure is not checked here: it shows as a wrong file to the test that reads it.
void unchecked(long result, const char* why) {
  static_cast<void>(result);
  static_cast<void>(why);
}

// Reads names, inode numbers and types without following links. A link's target is kept as text,
// so a rebuild can make the link again without its old inode. An entry that cannot be examined is
// left out.
Listing readListing(const std::string& dir) {
  Listing out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    DirEntry e{st.st_ino, static_cast<mode_t>(st.st_mode & S_IFMT), {}};
    if (S_ISLNK(st.st_mode)) e.target = fs::read_symlink(it->path(), ec).string();
    out[it->path().filename().string()] = e;
  }
  return out;
}

}  // namespace

struct LossyFs::State {
  std::string stateDir, liveDir, mountpoint;
  std::string copies, grave;  // synced contents; removed inodes kept until the cut

  struct fuse* fuse = nullptr;
  std::thread loop;
  bool mounted = false;

  // Touched only on the serving thread while mounted, and by cut() after it stopped.
  std::map<ino_t, FileRecord> files;
  // Keyed by the folder's inode. An entry here means the folder changed since its last fsyncdir,
  // and the listing is what was durable before that change; a folder without an entry is durable
  // as it stands.
  std::map<ino_t, Listing> dirs;
  int64_t copiesMade = 0;

  mutable std::mutex mu;  // guards the count and the limit, read from the test's thread
  // Calls served since the last mount. A refused call is not counted, so with a limit of 120 the
  // count stays at 120 after the cut.
  int64_t calls = 0;
  int64_t limit = -1;
  bool frozen = false;
  std::function<void()> atLimit;
  std::map<std::string, int64_t> kinds;

  // FUSE paths start with "/", so plain joining is enough: "/a" becomes liveDir + "/a". The path
  // must not be null, which is why handlers that work on an open file use its handle instead.
  std::string real(const char* path) const { return liveDir + path; }

  // Counts a call; false when the call must fail because the power is out.
  bool serve(const char* kind) {
    std::function<void()> hook;
    {
      std::lock_guard lock(mu);
      if (frozen) return false;
      if (limit >= 0 && calls >= limit) {
        frozen = true;
        // The hook is moved out and run after the lock is released: it may call calls() or
        // callKinds(), which take the same mutex and would otherwise deadlock.
        hook = std::move(atLimit);
      } else {
        ++calls;
        ++kinds[kind];
        return true;
      }
    }
    if (hook) hook();
    return false;
  }

  // ---- what is durable ----

  void recordFileBefore(ino_t ino, const std::string& path, bool isNew) {
    // Only the first change after an fsync makes a record. A later one finds it and returns, since
    // by then the file no longer has its synced content.
    if (files.contains(ino)) return;
    FileRecord rec;
    if (!isNew) {
      // The counter gives each copy a name of its own, so a file that is synced and changed again
      // never meets its older copy.
      rec.syncedCopy = copies + "/" + std::to_string(++copiesMade);
      std::error_code ec;
      fs::copy_file(path, rec.syncedCopy, ec);
      struct stat st {};
      if (!ec && ::stat(path.c_str(), &st) == 0) {
        ::chmod(rec.syncedCopy.c_str(), st.st_mode & 07777);
        // The times are saved with the copy because the write that follows changes the mtime of
        // the real file; materialise() puts them back.
        struct timespec times[2] = {st.st_atim, st.st_mtim};
        ::utimensat(AT_FDCWD, rec.syncedCopy.c_str(), times, 0);
      }
    }
    files[ino] = std::move(rec);
  }
  // Write handlers pass a /proc/self/fd path here, so the content can be copied even when the
  // file's name has been moved or removed.
  void recordFdBefore(int fd, const std::string& path) {
    struct stat st {};
    if (::fstat(fd, &st) == 0) recordFileBefore(st.st_ino, path, false);
  }
  // Null means the file has no record, so there is nothing to add a change to. The pointer holds
  // until the record is erased.
  FileRecord* fileRecord(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return nullptr;
    auto it = files.find(st.st_ino);
    return it == files.end() ? nullptr : &it->second;
  }
  // Must run before the folder is changed, since it reads the listing from the folder itself. Once
  // a record exists later changes leave it alone, so it keeps showing the entries of the last
  // fsyncdir.
  void recordDirBefore(const std::string& dir) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || dirs.contains(st.st_ino)) return;
    dirs[st.st_ino] = readListing(dir);
  }
  void recordParentBefore(const char* path) { recordDirBefore(fs::path(real(path)).parent_path().string()); }
  // Moves what is at path into the grave, so its inode (and number) lives on until the cut.
  int bury(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return -errno;
    // The inode number serves as the name, so files of the same name removed from different
    // folders do not collide in the grave.
    std::string to = grave + "/" + std::to_string(st.st_ino);
    if (::rename(path.c_str(), to.c_str()) != 0) return -errno;
    return 0;
  }

  // ---- the cut ----

  void mapInodes(const std::string& dir, std::map<ino_t, std::string>& where) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      struct stat st {};
      if (::lstat(it->path().c_str(), &st) == 0) where.emplace(st.st_ino, it->path().string());
    }
  }

  // Recreates one file at out. An inode already rebuilt gets a hard link to the first result, so
  // two names of one file stay one file. A file without a record is linked from its present place,
  // content unchanged. A recorded one is built anew from its synced copy, or empty when it had
  // none.
  void materialise(ino_t ino, const std::string& out, const std::map<ino_t, std::string>& where,
                   std::map<ino_t, std::string>& made, Unsynced keep) {
    if (auto done = made.find(ino); done != made.end()) {
      ::link(done->second.c_str(), out.c_str());
      return;
    }
    auto rec = files.find(ino);
    auto at = where.find(ino);
    if (rec == files.end()) {
      if (at != where.end()) ::link(at->second.c_str(), out.c_str());
      made[ino] = out;
      return;
    }
    std::error_code ec;
    if (!rec->second.syncedCopy.empty()) {
      fs::copy_file(rec->second.syncedCopy, out, ec);
    } else {
      int fd = ::open(out.c_str(), O_CREAT | O_WRONLY, 0644);
      if (fd >= 0) ::close(fd);
    }
    struct stat st {};
    // Mode and owner come from the inode as it is now, not from a record: a cut does not undo a
    // chmod or chown.
    if (at != where.end() && ::stat(at->second.c_str(), &st) == 0) {
      ::chmod(out.c_str(), st.st_mode & 07777);
      ::chown(out.c_str(), st.st_uid, st.st_gid);
    }
    if (!rec->second.syncedCopy.empty() && ::stat(rec->second.syncedCopy.c_str(), &st) == 0) {
      struct timespec times[2] = {st.st_atim, st.st_mtim};
      ::utimensat(AT_FDCWD, out.c_str(), times, 0);
    }
    if (keep == Unsynced::FirstHalf) {
      const auto& ops = rec->second.ops;
      int fd = ::open(out.c_str(), O_WRONLY);
      // The division rounds down: of 5 changes the first 2 are replayed, and a single change is
      // lost. Order matters, since a later write may cover an earlier one or follow a truncation.
      for (size_t i = 0; fd >= 0 && i < ops.size() / 2; ++i) {
        if (ops[i].truncate) {
          unchecked(::ftruncate(fd, ops[i].offset), "replaying a kept truncation");
        } else {
          unchecked(::pwrite(fd, ops[i].data.data(), ops[i].data.size(), ops[i].offset), "replaying a kept write");
        }
      }
      if (fd >= 0) ::close(fd);
    }
    made[ino] = out;
  }

  // Recreates a folder's durable entries under out and descends into its subfolders. Example:
  // "tmp" (inode 7) was renamed over "cfg" (inode 5) with no fsyncdir after. The listing still
  // holds both names, and the map finds 7 at live/cfg and 5 at grave/5, so both files return under
  // their old names.
  void rebuildDir(ino_t dirIno, const std::string& out, const std::map<ino_t, std::string>& where,
                  std::map<ino_t, std::string>& made, Unsynced keep) {
    Listing listing;
    if (auto rec = dirs.find(dirIno); rec != dirs.end()) {
      // A folder without a record has its present entries, read from where it lies now, which may
      // be the grave.
      listing = rec->second;
    } else if (auto at = where.find(dirIno); at != where.end()) {
      listing = readListing(at->second);
    }
    for (const auto& [name, e] : listing) {
      std::string path = out + "/" + name;
      if (e.type == S_IFDIR) {
        ::mkdir(path.c_str(), 0755);
        struct stat st {};
        if (auto at = where.find(e.ino); at != where.end() && ::stat(at->second.c_str(), &st) == 0) {
          ::chmod(path.c_str(), st.st_mode & 07777);
          ::chown(path.c_str(), st.st_uid, st.st_gid);
        }
        rebuildDir(e.ino, path, where, made, keep);
      } else if (e.type == S_IFLNK) {
        unchecked(::symlink(e.target.c_str(), path.c_str()), "putting back a link");
      } else {
        materialise(e.ino, path, where, made, keep);
      }
    }
  }

  void forget(Unsynced keep) {
    // The walk in mapInodes() does not report its starting folder, so the root is entered by hand.
    // The copies folder is left out on purpose: its inodes are not those of served files.
    std::map<ino_t, std::string> where;
    struct stat root {};
    ::stat(liveDir.c_str(), &root);
    where[root.st_ino] = liveDir;
    mapInodes(liveDir, where);
    mapInodes(grave, where);
    std::string rebuilt = stateDir + "/rebuilt";
    std::string old = stateDir + "/old";
    // The new tree is built beside the live one, on the same file system, because hard links and
    // renames cannot cross file systems.
    fs::create_directory(rebuilt);
    ::chmod(rebuilt.c_str(), root.st_mode & 07777);
    std::map<ino_t, std::string> made;
    rebuildDir(root.st_ino, rebuilt, where, made, keep);
    std::error_code ec;
    // The old tree is removed only after the new one has taken its place. Unchanged files survive
    // that removal because the new tree holds hard links to them.
    fs::rename(liveDir, old, ec);
    fs::rename(rebuilt, liveDir, ec);
    fs::remove_all(old, ec);
    // The records name inodes of the old tree, so they must go with it. What stands in liveDir now
    // counts as durable.
    forgetRecords();
  }

  // Makes the present state the durable one. Records and copies are dropped together, since a
  // record names its copy by path, and both folders are made again for the next changes.
  void forgetRecords() {
    files.clear();
    dirs.clear();
    std::error_code ec;
    fs::remove_all(copies, ec);
    fs::remove_all(grave, ec);
    fs::create_directories(copies);
    fs::create_directories(grave);
  }
};

namespace {

LossyFs::State& self() { return *static_cast<LossyFs::State*>(fuse_get_context()->private_data); }

// Opens a handler: declares s and leaves with EIO once the limit is reached, before the handler
// has touched or recorded anything.
#define SERVE(kind)                       \
  LossyFs::State& s = self();             \
  if (!s.serve(kind)) return -EIO

// Turns the -1 and errno of a system call into the negative error code FUSE expects. It must wrap
// the call directly, before another call can change errno.
int result(int rc) { return rc < 0 ? -errno : rc; }

// The server creates entries under its own user, so they are handed to the user who made the call.
// lchown changes a link itself, not its target.
void ownByCaller(const std::string& path) {
  fuse_context* ctx = fuse_get_context();
  unchecked(::lchown(path.c_str(), ctx->uid, ctx->gid), "a file of another owner is still served");
}

// Switches off the kernel's caching so that calls arrive as the program makes them: no write-back
// cache that could merge or delay writes, and no remembered names or attributes. hard_remove makes
// libfuse send an unlink of an open file as such instead of renaming it to a hidden name. The
// returned pointer becomes private_data, from which self() takes the state.
void* fsInit(fuse_conn_info* conn, fuse_config* cfg) {
  conn->want &= ~FUSE_CAP_WRITEBACK_CACHE;
  cfg->direct_io = 1;
  cfg->kernel_cache = 0;
  cfg->entry_timeout = 0;
  cfg->attr_timeout = 0;
  cfg->negative_timeout = 0;
  cfg->hard_remove = 1;
  cfg->nullpath_ok = 1;
  cfg->use_ino = 1;
  return fuse_get_context()->private_data;
}

int fsGetattr(const char* path, struct stat* st, fuse_file_info* fi) {
  SERVE("getattr");
  if (fi) return result(::fstat(static_cast<int>(fi->fh), st));
  return result(::lstat(s.real(path).c_str(), st));
}

int fsAccess(const char* path, int mask) {
  SERVE("access");
  return result(::access(s.real(path).c_str(), mask));
}

int fsReadlink(const char* path, char* buf, size_t size) {
  SERVE("readlink");
  // readlink adds no terminator, so one byte is held back for it; a longer target is cut to fit.
  ssize_t n = ::readlink(s.real(path).c_str(), buf, size - 1);
  if (n < 0) return -errno;
  buf[n] = '\0';
  return 0;
}

int fsOpendir(const char* path, fuse_file_info* fi) {
  SERVE("opendir");
  DIR* d = ::opendir(s.real(path).c_str());
  if (!d) return -errno;
  fi->fh = reinterpret_cast<uint64_t>(d);
  return 0;
}

int fsReaddir(const char*, void* buf, fuse_fill_dir_t fill, off_t, fuse_file_info* fi, fuse_readdir_flags) {
  SERVE("readdir");
  DIR* d = reinterpret_cast<DIR*>(fi->fh);
  ::rewinddir(d);
  // Offset 0 for each entry tells libfuse to collect the whole folder in one pass, so the offset
  // argument is not needed. The rewind above lets one handle be read again.
  while (dirent* e = ::readdir(d)) {
    struct stat st {};
    st.st_ino = e->d_ino;
    st.st_mode = static_cast<mode_t>(DTTOIF(e->d_type));
    if (fill(buf, e->d_name, &st, 0, static_cast<fuse_fill_dir_flags>(0))) break;
  }
  return 0;
}

// Not counted and never refused, so handles are still closed after the cut.
int fsReleasedir(const char*, fuse_file_info* fi) {
  ::closedir(reinterpret_cast<DIR*>(fi->fh));
  return 0;
}

int fsFsyncdir(const char* path, int, fuse_file_info* fi) {
  SERVE("fsyncdir");
  struct stat st {};
  int rc = fi ? ::fstat(::dirfd(reinterpret_cast<DIR*>(fi->fh)), &st) : ::stat(s.real(path).c_str(), &st);
  // Dropping the record makes the present entries durable. The content of the files is not: a new
  // file whose folder was synced but which was not itself comes back empty.
  if (rc == 0) s.dirs.erase(st.st_ino);
  return 0;
}

int fsMkdir(const char* path, mode_t mode) {
  SERVE("mkdir");
  s.recordParentBefore(path);
  std::string real = s.real(path);
  if (::mkdir(real.c_str(), mode) != 0) return -errno;
  ownByCaller(real);
  struct stat st {};
  // A new folder starts with an empty durable listing. If its parent is synced but it is not, the
  // cut leaves the folder without its entries.
  if (::stat(real.c_str(), &st) == 0) s.dirs[st.st_ino] = {};
  return 0;
}

int fsSymlink(const char* target, const char* path) {
  SERVE("symlink");
  s.recordParentBefore(path);
  std::string real = s.real(path);
  if (::symlink(target, real.c_str()) != 0) return -errno;
  ownByCaller(real);
  return 0;
}

int fsLink(const char* from, const char* to) {
  SERVE("link");
  s.recordParentBefore(to);
  return result(::link(s.real(from).c_str(), s.real(to).c_str()));
}

int fsUnlink(const char* path) {
  SERVE("unlink");
  s.recordParentBefore(path);
  // The file goes to the grave because a cut may bring its name back, and then its inode must
  // still be found.
  return s.bury(s.real(path));
}

int fsRmdir(const char* path) {
  SERVE("rmdir");
  std::string real = s.real(path);
  if (!fs::is_empty(real)) return -ENOTEMPTY;
  s.recordParentBefore(path);
  return s.bury(real);
}

// Both parents are recorded before anything moves, so a cut can undo each side on its own: syncing
// just the target folder can leave the file under both names. Variants with flags, such as an
// exchange, are refused.
int fsRename(const char* from, const char* to, unsigned int flags) {
  SERVE("rename");
  if (flags != 0) return -EINVAL;
  std::string src = s.real(from), dst = s.real(to);
  struct stat srcSt {}, dstSt {};
  if (::lstat(src.c_str(), &srcSt) != 0) return -errno;
  s.recordParentBefore(from);
  s.recordParentBefore(to);
  if (::lstat(dst.c_str(), &dstSt) == 0 && dstSt.st_ino != srcSt.st_ino) {
    // These checks stand in for the ones rename() would make: once the target is buried, the
    // kernel no longer sees it and could not refuse.
    if (S_ISDIR(dstSt.st_mode) != S_ISDIR(srcSt.st_mode)) return S_ISDIR(dstSt.st_mode) ? -EISDIR : -ENOTDIR;
    if (S_ISDIR(dstSt.st_mode) && !fs::is_empty(dst)) return -ENOTEMPTY;
    if (int rc = s.bury(dst)) return rc;
  }
  return result(::rename(src.c_str(), dst.c_str()));
}

int fsChmod(const char* path, mode_t mode, fuse_file_info* fi) {
  SERVE("chmod");
  if (fi) return result(::fchmod(static_cast<int>(fi->fh), mode));
  return result(::chmod(s.real(path).c_str(), mode));
}

int fsChown(const char* path, uid_t uid, gid_t gid, fuse_file_info* fi) {
  SERVE("chown");
  if (fi) return result(::fchown(static_cast<int>(fi->fh), uid, gid));
  return result(::lchown(s.real(path).c_str(), uid, gid));
}

int fsUtimens(const char* path, const struct timespec tv[2], fuse_file_info* fi) {
  SERVE("utimens");
  if (fi) return result(::futimens(static_cast<int>(fi->fh), tv));
  return result(::utimensat(AT_FDCWD, s.real(path).c_str(), tv, AT_SYMLINK_NOFOLLOW));
}

int fsTruncate(const char* path, off_t size, fuse_file_info* fi) {
  SERVE("truncate");
  int fd = fi ? static_cast<int>(fi->fh) : ::open(s.real(path).c_str(), O_WRONLY);
  if (fd < 0) return -errno;
  // The record must come before ftruncate, while the old content is still there to copy.
  s.recordFdBefore(fd, fi ? "/proc/self/fd/" + std::to_string(fd) : s.real(path));
  if (FileRecord* rec = s.fileRecord(fd)) rec->ops.push_back({true, size, {}});
  int rc = result(::ftruncate(fd, size));
  if (!fi) ::close(fd);
  return rc;
}

// Shared end of open and create: the descriptor becomes the handle that later calls use. A new
// file is recorded as having no synced content, so no path is needed to copy from.
int openFile(LossyFs::State& s, fuse_file_info* fi, int fd, bool isNew) {
  if (fd < 0) return -errno;
  struct stat st {};
  ::fstat(fd, &st);
  if (isNew) s.recordFileBefore(st.st_ino, "", true);
  fi->fh = static_cast<uint64_t>(fd);
  fi->direct_io = 1;
  return 0;
}

int fsOpen(const char* path, fuse_file_info* fi) {
  SERVE("open");
  std::string real = s.real(path);
  int flags = fi->flags & ~(O_CREAT | O_EXCL | O_NOCTTY);
  // Opening with O_TRUNC empties the file at once, so the old content is saved first and the
  // change is noted as a truncation to size 0.
  if (flags & O_TRUNC) {
    struct stat st {};
    if (::stat(real.c_str(), &st) == 0) {
      s.recordFileBefore(st.st_ino, real, false);
      if (auto it = s.files.find(st.st_ino); it != s.files.end()) it->second.ops.push_back({true, 0, {}});
    }
  }
  return openFile(s, fi, ::open(real.c_str(), flags), false);
}

int fsCreate(const char* path, mode_t mode, fuse_file_info* fi) {
  SERVE("create");
  std::string real = s.real(path);
  s.recordParentBefore(path);
  // Must be asked before the open, which creates the file and hides the difference. It decides
  // whether the file gets a new owner and a record without synced content.
  bool existed = ::access(real.c_str(), F_OK) == 0;
  if (existed && (fi->flags & O_TRUNC)) {
    struct stat st {};
    if (::stat(real.c_str(), &st) == 0) {
      s.recordFileBefore(st.st_ino, real, false);
      s.files[st.st_ino].ops.push_back({true, 0, {}});
    }
  }
  int fd = ::open(real.c_str(), fi->flags | O_CREAT, mode);
  if (fd >= 0 && !existed) ownByCaller(real);
  return openFile(s, fi, fd, !existed);
}

int fsRead(const char*, char* buf, size_t size, off_t offset, fuse_file_info* fi) {
  SERVE("read");
  ssize_t n = ::pread(static_cast<int>(fi->fh), buf, size, offset);
  return n < 0 ? -errno : static_cast<int>(n);
}

int fsWrite(const char*, const char* buf, size_t size, off_t offset, fuse_file_info* fi) {
  SERVE("write");
  int fd = static_cast<int>(fi->fh);
  s.recordFdBefore(fd, "/proc/self/fd/" + std::to_string(fd));
  if (fi->flags & O_APPEND) {
    struct stat st {};
    ::fstat(fd, &st);
    // An appending write lands at the end of the file whatever offset was passed. The record needs
    // that real place, because the replay uses a descriptor without O_APPEND: appending to a
    // 100-byte file is recorded at offset 100.
    offset = st.st_size;
  }
  if (FileRecord* rec = s.fileRecord(fd)) rec->ops.push_back({false, offset, std::string(buf, size)});
  ssize_t n = ::pwrite(fd, buf, size, offset);
  return n < 0 ? -errno : static_cast<int>(n);
}

int fsFallocate(const char*, int mode, off_t offset, off_t length, fuse_file_info* fi) {
  SERVE("fallocate");
  int fd = static_cast<int>(fi->fh);
  s.recordFdBefore(fd, "/proc/self/fd/" + std::to_string(fd));
  return result(::fallocate(fd, mode, offset, length));
}

int fsStatfs(const char* path, struct statvfs* st) {
  SERVE("statfs");
  return result(::statvfs(s.real(path).c_str(), st));
}

// Sent when a descriptor is closed. It is counted but leaves the records alone, since closing a
// file makes nothing durable.
int fsFlush(const char*, fuse_file_info*) {
  SERVE("flush");
  return 0;
}

int fsRelease(const char*, fuse_file_info* fi) {
  ::close(static_cast<int>(fi->fh));
  return 0;
}

int fsFsync(const char*, int, fuse_file_info* fi) {
  SERVE("fsync");
  int fd = static_cast<int>(fi->fh);
  struct stat st {};
  // Only the content becomes durable, not the name: a new file that was synced is still gone after
  // a cut if its folder was not. The backing file itself is not synced, as no real power cut is
  // involved.
  if (::fstat(fd, &st) == 0) s.files.erase(st.st_ino);
  return 0;
}

// A call whose entry stays null reaches no handler here, so it is neither counted nor recorded.
fuse_operations operations() {
  fuse_operations ops{};
  ops.init = fsInit;
  ops.getattr = fsGetattr;
  ops.access = fsAccess;
  ops.readlink = fsReadlink;
  ops.opendir = fsOpendir;
  ops.readdir = fsReaddir;
  ops.releasedir = fsReleasedir;
  ops.fsyncdir = fsFsyncdir;
  ops.mkdir = fsMkdir;
  ops.symlink = fsSymlink;
  ops.link = fsLink;
  ops.unlink = fsUnlink;
  ops.rmdir = fsRmdir;
  ops.rename = fsRename;
  ops.chmod = fsChmod;
  ops.chown = fsChown;
  ops.utimens = fsUtimens;
  ops.truncate = fsTruncate;
  ops.open = fsOpen;
  ops.create = fsCreate;
  ops.read = fsRead;
  ops.write = fsWrite;
  ops.fallocate = fsFallocate;
  ops.statfs = fsStatfs;
  ops.flush = fsFlush;
  ops.release = fsRelease;
  ops.fsync = fsFsync;
  return ops;
}

}  // namespace

LossyFs::LossyFs(const std::string& stateDir, const std::string& mountpoint) : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.stateDir = stateDir;
  s.liveDir = stateDir + "/live";
  s.copies = stateDir + "/copies";
  s.grave = stateDir + "/grave";
  s.mountpoint = mountpoint;
  fs::create_directories(s.liveDir);
  fs::create_directories(mountpoint);
  // Clears copies and grave left in stateDir by an earlier run. What already lies in live is kept
  // and counts as durable.
  s.forgetRecords();
  mount();
}

LossyFs::~LossyFs() {
  // The serving thread must have ended before the folders it uses are removed. The live folder is
  // left for the caller.
  unmount();
  std::error_code ec;
  fs::remove_all(state_->copies, ec);
  fs::remove_all(state_->grave, ec);
}

bool LossyFs::ok() const { return state_->mounted; }
const std::string& LossyFs::live() const { return state_->liveDir; }
const std::string& LossyFs::mountpoint() const { return state_->mountpoint; }

void LossyFs::syncAll() {
  // Only between runs: the records belong to the serving thread while a program runs.
  state_->forgetRecords();
}

int64_t LossyFs::calls() const {
  std::lock_guard lock(state_->mu);
  return state_->calls;
}

// The limit counts from the last mount, not from this call: if 50 calls were served already, a
// limit of 60 leaves 10. cut() resets it, so it must be set again for each run.
void LossyFs::cutAfter(int64_t limit, std::function<void()> atLimit) {
  std::lock_guard lock(state_->mu);
  state_->limit = limit;
  state_->atLimit = std::move(atLimit);
}

std::map<std::string, int64_t> LossyFs::callKinds() const {
  std::lock_guard lock(state_->mu);
  return state_->kinds;
}

void LossyFs::cut(Unsynced keep) {
  unmount();
  state_->forget(keep);
  mount();
}

void LossyFs::mount() {
  State& s = *state_;
  {
    std::lock_guard lock(s.mu);
    s.calls = 0;
    s.limit = -1;
    s.frozen = false;
    s.atLimit = nullptr;
    s.kinds.clear();
  }
  static const fuse_operations ops = operations();
  std::vector<std::string> args = {"lossyfs", "-o", "allow_other,default_permissions,fsname=lossyfs,subtype=lossy"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  fuse_args fargs = FUSE_ARGS_INIT(static_cast<int>(argv.size()), argv.data());
  s.fuse = fuse_new(&fargs, &ops, sizeof(ops), &s);
  fuse_opt_free_args(&fargs);
  // A failure here or in fuse_mount leaves fuse null and mounted false, which ok() reports;
  // unmount() then has nothing to do.
  if (!s.fuse) return;
  if (fuse_mount(s.fuse, s.mountpoint.c_str()) != 0) {
    fuse_destroy(s.fuse);
    s.fuse = nullptr;
    return;
  }
  s.mounted = true;
  // fuse_loop serves one request at a time, which is why files and dirs need no lock. The thread
  // gets its own copy of the pointer and does not read s.fuse.
  s.loop = std::thread([f = s.fuse] { fuse_loop(f); });
}

void LossyFs::unmount() {
  State& s = *state_;
  if (!s.fuse) return;
  // The order matters: fuse_exit only sets a flag, unmounting wakes the loop from its wait for a
  // request, and the handle may be destroyed only once the thread has been joined.
  fuse_exit(s.fuse);
  fuse_unmount(s.fuse);
  if (s.loop.joinable()) s.loop.join();
  fuse_destroy(s.fuse);
  s.fuse = nullptr;
  s.mounted = false;
}

}  // namespace quelta::testing
