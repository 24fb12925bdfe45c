// Download, check and swap. The order keeps a whole launcher at the path at every moment:
//
//   1. ".new" written and checked, 0755, flushed   exe untouched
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
#include "core/sha256.hpp"
#include "selfupdate/selfupdate.hpp"

namespace quelta::selfupdate {

const Error ErrUpdateInProgress = Error::make("selfupdate: another self-update of this launcher is in progress");

namespace {

// Clean-up whose failure changes nothing for the caller: what it leaves, the next start's
// CleanupOld removes.
void bestEffort(const Error&) {}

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

// Removes a file on the way out, once armed, unless kept.
class RemoveOnFailure {
 public:
  RemoveOnFailure() = default;
  ~RemoveOnFailure() {
    if (!path_.empty()) bestEffort(files::remove(path_));
  }
  RemoveOnFailure(const RemoveOnFailure&) = delete;
  RemoveOnFailure& operator=(const RemoveOnFailure&) = delete;
  void arm(std::string path) { path_ = std::move(path); }
  void keep() { path_.clear(); }

 private:
  std::string path_;
};

Error syncFolder(const std::string& dir) {
  files::Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return Error::system(errno, "open", dir);
  if (::fsync(fd.get()) != 0) return Error::system(errno, "sync", dir);
  return {};
}

// Streams the build into target, created exclusively; returns the SHA-256 of what was
// written. The caller removes target on failure.
Result<std::string> download(const Context& ctx, const http::Client& client, const std::string& url,
                             const std::string& target, const Transfer& transfer, files::Fd& out) {
  http::Request req;
  req.url = url;
  req.ctx = ctx;
  req.stallTimeout = transfer.stallTimeout;
  req.lowSpeed = transfer.lowSpeed;
  auto resp = client.send(req);
  if (!resp) return Unexpected(resp.error());
  if ((*resp)->status() != 200) return Unexpected(errorf("selfupdate: download http {}", (*resp)->status()));
  out = files::Fd(::open(target.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!out) return Unexpected(Error::system(errno, "open", target));
  Sha256 hash;
  LimitReader limited(**resp, MaxBuildSize);
  HashingReader body(limited, hash);
  files::FdWriter file(out.get(), target);
  if (auto copied = copy(file, body); !copied) return Unexpected(copied.error());
  return hash.hexDigest();
}

// The file system cannot give a file a second name (FAT, some network shares).
bool noHardLinks(int err) { return err == EPERM || err == EOPNOTSUPP; }

Error swap(const std::string& next, const std::string& exe) {
  std::string old = exe + ".old";
  bestEffort(files::remove(old));  // a leftover; one that stays in the way fails the link
  RemoveOnFailure freshOld;
  if (::link(exe.c_str(), old.c_str()) == 0) freshOld.arm(old);
  else if (!noHardLinks(errno)) return Error::system(errno, "link", old);
  if (::rename(next.c_str(), exe.c_str()) != 0) return Error::system(errno, "rename", next);
  freshOld.keep();
  // The swap is done; without the flush it may only be undone by a power cut, to the old
  // build, which is whole as well.
  bestEffort(syncFolder(files::parentDir(exe)));
  return {};
}

}  // namespace

Error Apply(const Context& ctx, const http::Client& client, const Info& info, const std::string& exe,
            const Transfer& transfer) {
  auto lock = lockLauncher(exe);
  if (!lock) return lock.error();
  std::string next = exe + ".new";
  bestEffort(files::remove(next));  // a leftover; one that stays in the way fails the create
  files::Fd out;
  RemoveOnFailure written;
  auto digest = download(ctx, client, info.URL, next, transfer, out);
  if (out) written.arm(next);
  if (!digest) return digest.error();
  if (!digestEqual(*digest, info.SHA256))
    return errorf("selfupdate: downloaded hash {} != expected {}", *digest, info.SHA256);
  if (::fchmod(out.get(), 0755) != 0) bestEffort(Error::system(errno, "chmod", next));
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
  bestEffort(files::remove(exe + ".old"));
  bestEffort(files::remove(exe + ".new"));
}

}  // namespace quelta::selfupdate
