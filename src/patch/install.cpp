#include "patch/install.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <new>
#include <vector>
#include <optional>

#include "core/files.hpp"
#include "core/os.hpp"
#include "core/sha256.hpp"
#include "core/text.hpp"
#include "delta/delta.hpp"
#include "patch/chunked.hpp"
#include "patch/stream.hpp"

namespace quelta::patch {

const Error ErrNotOnServer = Error::httpStatus("file not on the server", 404);
const Error ErrNoDelta = Error::make("no delta for the file on disk");

namespace {

constexpr std::string_view TempPattern = ".patch-*.tmp";
constexpr mode_t FileMode = 0644;

// The length of the new file that a BSDIFF40 patch declares, if its header is whole.
std::optional<int64_t> declaredNewSize(std::string_view patch) {
  if (patch.size() < 32 || patch.substr(0, 8) != "BSDIFF40") return std::nullopt;
  uint64_t raw = 0;
  for (int i = 7; i >= 0; --i) raw = raw << 8 | static_cast<unsigned char>(patch[24 + i]);
  int64_t magnitude = static_cast<int64_t>(raw & ~(uint64_t{1} << 63));
  return raw >> 63 ? -magnitude : magnitude;
}

}  // namespace

Error applyMode(const std::string& path, const manifest::Entry& entry) {
  auto mode = manifest::fileMode(entry);
  if (mode && files::os::chmod(path, *mode) != 0) return Error::system(errno, "chmod", path);
  return {};
}

Error installOne(const Context& ctx, const Fetcher& fetch, const std::string& folder,
                 const manifest::Entry& entry) {
  // Parse drops such entries already; a list from elsewhere must not write outside the folder.
  if (!manifest::ValidPath(entry.Path)) return errorf("invalid path {}", quote(entry.Path));
  std::string target = files::joinManifestPath(folder, entry.Path);
  if (auto err = files::mkdirAll(files::parentDir(target), 0755)) return err;
  bool fallbackNoted = false, chunksUnusable = false;
  Error last;
  Resume resume;
  for (int attempt = 0; attempt < MaxAttempts; ++attempt) {
    if (attempt > 0) {
      if (auto err = sleep(ctx, attempt * RetryStep)) return err;
    }
    Error deltaErr = installViaDelta(ctx, fetch, target, entry);
    if (!deltaErr) return applyMode(target, entry);
    if (!is(deltaErr, ErrNoDelta) && !ctx.done() && !fallbackNoted && fetch.note) {
      fallbackNoted = true;
      fetch.note(fmt::format("patch {}: delta failed, downloading the whole file: {}", entry.Path, deltaErr));
    }
    if (!chunksUnusable) {
      Error chunkErr = installFromChunks(ctx, fetch, target, entry);
      if (!chunkErr) return applyMode(target, entry);
      if (ctx.done()) return is(chunkErr, ctx.err()) ? chunkErr : ctx.err();
      if (is(chunkErr, ErrChunksUnusable)) {
        chunksUnusable = true;
        if (fetch.note) fetch.note(fmt::format("patch {}: chunks unusable, downloading the whole file: {}", entry.Path, chunkErr));
      } else if (!is(chunkErr, ErrNoChunks) && attempt + 1 < MaxAttempts && http::retryable(chunkErr)) {
        // A broken range transfer is tried again by its chunks; only the last attempt
        // gives way to the whole file.
        last = chunkErr;
        continue;
      }
    }
    last = installWhole(ctx, fetch, target, entry, resume);
    if (!last) return applyMode(target, entry);
    // A run that ended while the attempt failed says it ended, whatever the attempt met.
    if (ctx.done()) return is(last, ctx.err()) ? last : ctx.err();
    // A file the server no longer has comes back on no retry; the update run asks for a new
    // manifest instead.
    if (!http::retryable(last) || is(last, ErrNotOnServer)) return last;
  }
  return last;
}

namespace {

Error rebuildFromDelta(const Context& ctx, const Fetcher& fetch, const std::string& target,
                       const manifest::Entry& entry) {
  auto current = files::readFile(target);
  if (!current) return ErrNoDelta;
  const manifest::Delta* d = manifest::deltaFrom(entry, sha256Hex(*current));
  if (!d) return ErrNoDelta;
  auto patch = download(ctx, fetch, d->URL, d->Size);
  if (!patch) return patch.error();
  // A patch that declares another length can never pass the size test below; refusing it
  // here keeps a hostile header from making the applier allocate that length.
  if (declaredNewSize(*patch) != entry.Size) return Error::make("the patch declares another file length");
  auto rebuilt = delta::Apply(*current, *patch);
  if (!rebuilt) return rebuilt.error();
  if (static_cast<int64_t>(rebuilt->size()) != entry.Size) {
    return errorf("size mismatch: got {}, want {}", rebuilt->size(), entry.Size);
  }
  if (std::string digest = sha256Hex(*rebuilt); !digestEqual(digest, entry.SHA256)) {
    return errorf("hash mismatch: got {}, want {}", digest, entry.SHA256);
  }
  // Installs flush the file system once after the batch, before the cache names the file.
  return files::writeAtomic(target, *rebuilt, TempPattern, files::Sync::Later, FileMode);
}

}  // namespace

Error installViaDelta(const Context& ctx, const Fetcher& fetch, const std::string& target,
                      const manifest::Entry& entry) {
  if (entry.Deltas.empty()) return ErrNoDelta;
  // The old file, the patch and the new file are all held in memory; when one of them does
  // not fit, the whole file still can be streamed.
  try {
    return rebuildFromDelta(ctx, fetch, target, entry);
  } catch (const std::bad_alloc&) {
    return Error::make("the file and its patch do not fit in memory");
  }
}

namespace {

constexpr std::string_view PartialPrefix = ".patch-";
constexpr std::string_view PartialSuffix = ".partial";
constexpr size_t DigestLength = 64;

bool hexDigest(std::string_view s) {
  return s.size() == DigestLength &&
         std::all_of(s.begin(), s.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// Where a whole-file download lands: the partial file, held locked, or a temporary file
// when that one cannot be used.
struct Landing {
  files::Fd fd;
  std::optional<files::TempFile> tmp;
  std::string path;
  int64_t have = 0;  // bytes already there
  bool gone = false;  // removed from the folder

  int handle() const { return tmp ? tmp->fd() : fd.get(); }
  bool resumable() const { return !tmp && !gone; }
  // Empties the file, for a fresh start.
  Error restart() {
    have = 0;
    if (files::os::ftruncate(handle(), 0) != 0) return Error::system(errno, "truncate", path);
    return {};
  }
  void discard() {
    if (tmp) return tmp->discard();
    if (!gone) files::os::unlink(path);
    gone = true;
  }
  // A partial file that holds nothing would only stand in the folder until a run removes it.
  void discardIfEmpty() {
    files::Info info;
    if (resumable() && files::os::fstat(fd.get(), info) == 0 && info.size == 0) discard();
  }
  Error commit(const std::string& target) {
    if (tmp) return tmp->commit(target);
    if (files::os::fchmod(fd.get(), FileMode) != 0) return Error::system(errno, "chmod", path);
    if (auto err = fd.close()) return err;
    if (files::os::rename(path, target) != 0) return Error::system(errno, "rename " + path, target);
    return {};
  }
};

// The partial file at path, opened and locked; nothing when it cannot be used: not a regular
// file (a link is never followed), a file with another name as well (writing would change
// that one too), held by another install of the same content, or no longer under that name
// once the lock was taken (another install finished or removed it).
std::optional<Landing> openPartial(const std::string& path) {
  Landing land;
  land.path = path;
  land.fd = files::Fd(files::os::openOrCreateNoFollow(path, FileMode));
  if (!land.fd) return std::nullopt;
  files::Info held, named;
  if (files::os::lockExclusive(land.fd.get()) != 0 || files::os::fstat(land.fd.get(), held) != 0 ||
      !held.isRegular || held.links != 1) {
    return std::nullopt;
  }
  if (files::os::lstat(path, named) != 0 || named.device != held.device || named.inode != held.inode) {
    return std::nullopt;
  }
  land.have = held.size;
  return land;
}

Result<Landing> openLanding(const std::string& target, const manifest::Entry& entry) {
  auto partial = openPartial(partialPath(target, entry.SHA256));
  if (!partial) {
    auto tmp = files::TempFile::create(files::parentDir(target), TempPattern, FileMode);
    if (!tmp) return Unexpected(tmp.error());
    Landing fresh;
    fresh.path = tmp->path();
    fresh.tmp = std::move(*tmp);
    return fresh;
  }
  if (entry.Size > 0 && partial->have > entry.Size) {
    if (auto err = partial->restart()) return Unexpected(err);
  }
  return std::move(*partial);
}

// Remembers whether a write failed (as opposed to the transfer).
class WriteWatch : public Writer {
 public:
  explicit WriteWatch(Writer& dst) : dst_(dst) {}
  Error write(std::span<const char> data) override {
    Error err = dst_.write(data);
    if (err) failed = true;
    return err;
  }
  std::atomic<bool> failed{false};

 private:
  Writer& dst_;
};

Error verifyAndCommit(Landing& land, Sha256& hash, int64_t total, const std::string& target,
                      const manifest::Entry& entry) {
  // The body ended cleanly, so asking for more would not mend it: the content is wrong.
  if (entry.Size > 0 && total != entry.Size) {
    land.discard();
    return errorf("size mismatch: got {}, want {}", total, entry.Size);
  }
  std::string digest = hash.hexDigest();
  if (!digestEqual(digest, entry.SHA256)) {
    land.discard();
    return errorf("hash mismatch: got {}, want {}", digest, entry.SHA256);
  }
  return land.commit(target);
}

}  // namespace

std::string partialPath(const std::string& target, std::string_view digest) {
  std::string key = hexDigest(digest) ? toLower(digest) : sha256Hex(digest);
  return files::join(files::parentDir(target), fmt::format("{}{}{}", PartialPrefix, key, PartialSuffix));
}

std::string partialDigest(std::string_view name) {
  if (!name.starts_with(PartialPrefix) || !name.ends_with(PartialSuffix)) return "";
  std::string_view digest = name.substr(PartialPrefix.size(), name.size() - PartialPrefix.size() - PartialSuffix.size());
  return hexDigest(digest) ? std::string(digest) : "";
}

Error installWhole(const Context& ctx, const Fetcher& fetch, const std::string& target,
                   const manifest::Entry& entry) {
  Resume resume;
  return installWhole(ctx, fetch, target, entry, resume);
}

namespace {

// Fills land with the entry's content, continuing what it holds, and renames it over target.
Error receive(const Context& ctx, const Fetcher& fetch, Landing& land, const std::string& target,
              const manifest::Entry& entry, Resume& resume) {
  Sha256 hash;
  if (land.have > 0) {
    if (Error err = hashPrefix(land.handle(), land.path, land.have, hash)) return err;
    // Complete already (the run ended between the last byte and the rename).
    if (land.have == entry.Size) return verifyAndCommit(land, hash, land.have, target, entry);
  }

  http::Request req = http::downloadRequest(ctx, entry.URL, fetch.stallTimeout, fetch.lowSpeed);
  auto sent = sendFrom(fetch.client, std::move(req), land.have, entry.Size, resume);
  if (!sent) return sent.error();
  if (sent->refusedRange && fetch.note) {
    fetch.note(fmt::format("patch {}: asked for the bytes from {} on, got 206 with Content-Range {}; downloading the "
                           "whole file",
                           entry.Path, land.have, quote(*sent->refusedRange)));
  }
  http::Response& body = *sent->response;
  int status = body.status();
  if (status == 404 || status == 410) {
    land.discard();
    return Error::httpStatus(fmt::format("{} (http {})", ErrNotOnServer.text(), status), status, ErrNotOnServer);
  }
  if (sent->body == Continued::Body::Other) {
    if (status == 416) land.discard();
    return Error::httpStatus(fmt::format("http {}", status), status);
  }
  if (sent->body == Continued::Body::Whole && land.have > 0) {
    if (Error err = land.restart()) return err;
    hash = Sha256();
  }
  if (files::os::seek(land.handle(), land.have) != 0) return Error::system(errno, "seek", land.path);

  int64_t expected = entry.Size > 0 ? entry.Size : saturatingAdd(land.have, std::max<int64_t>(body.contentLength(), 0));
  // One byte past a stated size already fails the size test; a server that sends more must
  // not be able to fill the disk first. Without a stated size the free space is the bound.
  LimitReader capped(body, entry.Size > 0 ? saturatingAdd(entry.Size - land.have, 1) : INT64_MAX);
  files::FdWriter file(land.handle(), land.path);
  ReserveWriter reserved(file, land.handle(), entry.Size > 0 ? 0 : fetch.freeSpaceReserve);
  WriteWatch watched(reserved);
  auto copied = copyHashing(watched, capped, hash, expected - land.have >= PipelinedFrom);
  if (!copied) {
    // A broken transfer is continued later; a full disk is not left fuller.
    if (!land.resumable() || watched.failed) land.discard();
    return copied.error();
  }
  return verifyAndCommit(land, hash, land.have + *copied, target, entry);
}

}  // namespace

Error installWhole(const Context& ctx, const Fetcher& fetch, const std::string& target,
                   const manifest::Entry& entry, Resume& resume) {
  auto opened = openLanding(target, entry);
  if (!opened) return opened.error();
  Error err = receive(ctx, fetch, *opened, target, entry, resume);
  if (err) opened->discardIfEmpty();
  return err;
}

Result<std::string> download(const Context& ctx, const Fetcher& fetch, const std::string& url,
                             int64_t size) {
  auto resp = fetch.client.send(http::downloadRequest(ctx, url, fetch.stallTimeout, fetch.lowSpeed));
  if (!resp) return Unexpected(resp.error());
  http::Response& body = **resp;
  if (body.status() != 200) return Unexpected(Error::httpStatus(fmt::format("http {}", body.status()), body.status()));
  LimitReader limited(body, size > 0 ? saturatingAdd(size, PatchSlack) : MaxUnsizedPatch);
  auto data = readAll(limited);
  if (!data) return Unexpected(data.error());
  if (size > 0 && static_cast<int64_t>(data->size()) != size) {
    return Unexpected(errorf("delta size mismatch: got {}, want {}", data->size(), size));
  }
  return data;
}

}  // namespace quelta::patch
