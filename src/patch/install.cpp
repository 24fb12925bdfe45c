#include "patch/install.hpp"

#include <new>
#include <optional>

#include "core/files.hpp"
#include "core/sha256.hpp"
#include "core/text.hpp"
#include "delta/delta.hpp"
#include "patch/stream.hpp"

namespace quelta::patch {

const Error ErrNotOnServer = Error::make("file not on the server");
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

const manifest::Delta* matchingDelta(const manifest::Entry& entry, const std::string& digest) {
  for (const auto& d : entry.Deltas) {
    if (digestEqual(d.From, digest)) return &d;
  }
  return nullptr;
}

}  // namespace

Error installOne(const Context& ctx, const Fetcher& fetch, const std::string& folder,
                 const manifest::Entry& entry) {
  // Parse drops such entries already; a list from elsewhere must not write outside the folder.
  if (!manifest::ValidPath(entry.Path)) return errorf("invalid path {}", quote(entry.Path));
  std::string target = files::joinManifestPath(folder, entry.Path);
  if (auto err = files::mkdirAll(files::parentDir(target), 0755)) return err;
  bool fallbackNoted = false;
  Error last;
  for (int attempt = 0; attempt < MaxAttempts; ++attempt) {
    if (attempt > 0) {
      if (auto err = sleep(ctx, attempt * RetryStep)) return err;
    }
    Error deltaErr = installViaDelta(ctx, fetch, target, entry);
    if (!deltaErr) return {};
    if (!is(deltaErr, ErrNoDelta) && !ctx.done() && !fallbackNoted && fetch.note) {
      fallbackNoted = true;
      fetch.note(fmt::format("patch {}: delta failed, downloading the whole file: {}", entry.Path, deltaErr));
    }
    last = installWhole(ctx, fetch, target, entry);
    if (!last) return {};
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
  const manifest::Delta* d = matchingDelta(entry, sha256Hex(*current));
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

Error installWhole(const Context& ctx, const Fetcher& fetch, const std::string& target,
                   const manifest::Entry& entry) {
  auto resp = fetch.client.send(http::downloadRequest(ctx, entry.URL, fetch.stallTimeout, fetch.lowSpeed));
  if (!resp) return resp.error();
  http::Response& body = **resp;
  int status = body.status();
  if (status == 404 || status == 410) {
    return Error::wrapping(fmt::format("{} (http {})", ErrNotOnServer.text(), status),
                           ErrNotOnServer);
  }
  if (status != 200) return errorf("http {}", status);

  auto tmp = files::TempFile::create(files::parentDir(target), TempPattern, FileMode);
  if (!tmp) return tmp.error();
  Sha256 hash;
  int64_t expected = entry.Size > 0 ? entry.Size : body.contentLength();
  // One byte past a stated size already fails the size test; a server that sends more must
  // not be able to fill the disk first. Without a stated size the free space is the bound.
  LimitReader capped(body, entry.Size > 0 ? saturatingAdd(entry.Size, 1) : INT64_MAX);
  ReserveWriter reserved(*tmp, tmp->fd(), entry.Size > 0 ? 0 : fetch.freeSpaceReserve);
  auto copied = copyHashing(reserved, capped, hash, expected >= PipelinedFrom);
  if (!copied) return copied.error();
  if (auto err = tmp->close()) return err;
  if (entry.Size > 0 && *copied != entry.Size) {
    return errorf("size mismatch: got {}, want {}", *copied, entry.Size);
  }
  std::string digest = hash.hexDigest();
  if (!digestEqual(digest, entry.SHA256))
    return errorf("hash mismatch: got {}, want {}", digest, entry.SHA256);
  return tmp->commit(target);
}

Result<std::string> download(const Context& ctx, const Fetcher& fetch, const std::string& url,
                             int64_t size) {
  auto resp = fetch.client.send(http::downloadRequest(ctx, url, fetch.stallTimeout, fetch.lowSpeed));
  if (!resp) return Unexpected(resp.error());
  http::Response& body = **resp;
  if (body.status() != 200) return Unexpected(errorf("http {}", body.status()));
  LimitReader limited(body, size > 0 ? saturatingAdd(size, PatchSlack) : MaxUnsizedPatch);
  auto data = readAll(limited);
  if (!data) return Unexpected(data.error());
  if (size > 0 && static_cast<int64_t>(data->size()) != size) {
    return Unexpected(errorf("delta size mismatch: got {}, want {}", data->size(), size));
  }
  return data;
}

}  // namespace quelta::patch
