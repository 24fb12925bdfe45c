// Download, check and swap. The order keeps a whole launcher at the path at every moment:
//
//   1. ".new" written (0600: this user's alone),   exe untouched
//      checked as read back, then 0755, flushed
//   2. exe hard-linked as ".old"                   exe untouched; ".old" a second name of it
//   3. ".new" renamed over exe                     the one step that changes exe, atomic
//   4. the folder flushed                          the rename survives a power cut
//
// A failure in 1 or 2 removes ".new" and a fresh ".old"; after 3 nothing is undone.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "core/files.hpp"
#include "core/io.hpp"
#include "core/read_ahead.hpp"
#include "core/sha256.hpp"
#include "manifest/cache.hpp"
#include "selfupdate/selfupdate.hpp"

namespace quelta::selfupdate {

const Error ErrUpdateInProgress = Error::make("selfupdate: another self-update of this launcher is in progress");

namespace {

// An exclusive lock on the launcher file while it is being replaced, so two self-updates
// (lumo-cli and a starting launcher) never write one ".new" or remove each other's.
Result<files::Fd> lockLauncher(const std::string& exe) {
  files::Fd fd(::open(exe.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return Unexpected(Error::system(errno, "open", exe));
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return Unexpected(ErrUpdateInProgress);
    return Unexpected(Error::system(errno, "lock", exe));
  }
  return fd;
}

// Writes to a file and starts the disk writing of every few MiB at once, so the flush before
// the swap has only the tail left to wait for instead of the whole build.
class WritebackWriter : public Writer {
 public:
  WritebackWriter(int fd, const std::string& path) : file_(fd, path), fd_(fd) {}
  Error write(std::span<const char> data) override {
    if (Error err = file_.write(data)) return err;
    written_ += static_cast<off_t>(data.size());
    if (written_ - started_ >= step) {
      // Only a hint: the flush before the swap still waits for every byte.
      ::sync_file_range(fd_, started_, written_ - started_, SYNC_FILE_RANGE_WRITE);
      started_ = written_;
    }
    return {};
  }

 private:
  static constexpr off_t step = 8 << 20;
  files::FdWriter file_;
  int fd_;
  off_t written_ = 0;
  off_t started_ = 0;
};

// Streams the build into target, created exclusively and private to this user, so nobody
// else can change it before it is checked and in place. The caller removes target on failure.
Error download(const Context& ctx, const http::Client& client, const std::string& url, const std::string& target,
               const Transfer& transfer, files::Fd& out) {
  auto [reqCtx, cancel] = withCancel(ctx);
  http::Request req;
  req.url = url;
  req.ctx = reqCtx;
  req.stallTimeout = transfer.stallTimeout;
  req.lowSpeed = transfer.lowSpeed;
  auto resp = client.send(req);
  if (!resp) return resp.error();
  int status = (*resp)->status();
  if (status != 200) return Error::httpStatus(fmt::format("selfupdate: download http {}", status), status);
  out = files::Fd(::open(target.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out) return Error::system(errno, "open", target);
  WritebackWriter file(out.get(), target);
  Error err;
  {
    LimitReader limited(**resp, MaxBuildSize);
    // The body is received on a thread of its own while this one writes.
    ReadAheadReader ahead(limited);
    while (!err) {
      auto chunk = ahead.readChunk();
      if (!chunk) err = chunk.error();
      else if (chunk->empty()) break;
      else err = file.write(*chunk);
    }
    cancel();  // releases a read ahead still waiting for the body
  }
  return err;
}

// The SHA-256 of the file as it lies written, read back through its descriptor: the check
// covers what would be swapped in, also a change made to the file after the bytes arrived.
Result<std::string> writtenDigest(int fd, const std::string& path) {
  if (::lseek(fd, 0, SEEK_SET) != 0) return Unexpected(Error::system(errno, "seek", path));
  return manifest::HashFile(fd, path);
}

// The file system cannot give a file a second name (FAT, some network shares).
bool noHardLinks(int err) { return err == EPERM || err == EOPNOTSUPP; }

Error swap(const std::string& next, const std::string& exe) {
  std::string old = exe + ".old";
  ignoreError(files::remove(old), "selfupdate: a leftover .old; one that stays in the way fails the link");
  files::RemoveOnExit freshOld;
  if (::link(exe.c_str(), old.c_str()) == 0) freshOld.arm(old);
  else if (!noHardLinks(errno)) return Error::system(errno, "link", old);
  if (::rename(next.c_str(), exe.c_str()) != 0) return Error::system(errno, "rename", next);
  freshOld.keep();
  // The swap is done; without the flush it may only be undone by a power cut, to the old
  // build, which is whole as well.
  ignoreError(files::syncPath(files::parentDir(exe)), "selfupdate: the swap is done; unflushed, a power cut undoes it");
  return {};
}

}  // namespace

Error Apply(const Context& ctx, const http::Client& client, const Info& info, const std::string& exe,
            const Transfer& transfer) {
  auto lock = lockLauncher(exe);
  if (!lock) return lock.error();
  std::string next = exe + ".new";
  ignoreError(files::remove(next), "selfupdate: a leftover .new; one that stays in the way fails the create");
  files::Fd out;
  files::RemoveOnExit written;
  Error err = download(ctx, client, info.URL, next, transfer, out);
  if (out) written.arm(next);
  if (err) return err;
  auto digest = writtenDigest(out.get(), next);
  if (!digest) return digest.error();
  if (!digestEqual(*digest, info.SHA256))
    return errorf("selfupdate: downloaded hash {} != expected {}", *digest, info.SHA256);
  if (::fchmod(out.get(), 0755) != 0) ignoreError(Error::system(errno, "chmod", next), "selfupdate: the new build keeps the mode it was made with");
  if (::fsync(out.get()) != 0) return Error::system(errno, "sync", next);
  if (Error err = out.close()) return err;
  if (Error err = swap(next, exe)) return err;
  written.keep();
  return {};
}

void CleanupOld(const std::string& exe) {
  files::Fd lock;
  if (auto held = lockLauncher(exe)) lock = std::move(*held);
  else if (is(held.error(), ErrUpdateInProgress)) return;
  ignoreError(files::remove(exe + ".old"), "selfupdate: the next start tries again");
  ignoreError(files::remove(exe + ".new"), "selfupdate: the next start tries again");
}

}  // namespace quelta::selfupdate
