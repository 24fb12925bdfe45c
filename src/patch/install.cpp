#include "patch/install.hpp"

#include <new>
#include <optional>
#include <span>

#include "core/files.hpp"
#include "core/sha256.hpp"
#include "core/text.hpp"
#include "delta/delta.hpp"
#include "patch/stream.hpp"

namespace quelta::patch {

const Error ErrNotOnServer = Error::make("file not on the server");

namespace {

constexpr std::string_view TempPattern = ".patch-*.tmp";
constexpr mode_t FileMode = 0644;

http::Request getRequest(const Context& ctx, const Fetcher& fetch, const std::string& url) {
  http::Request req;
  req.url = url;
  req.headers.set("Accept", "*/*");
  req.ctx = ctx;
  req.stallTimeout = fetch.stallTimeout;
  req.lowSpeed = fetch.lowSpeed;
  return req;
}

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
  Error last;
  for (int attempt = 0; attempt < MaxAttempts; ++attempt) {
    if (attempt > 0) {
      if (auto err = sleep(ctx, attempt * RetryStep)) return err;
    }
    if (installViaDelta(ctx, fetch, target, entry)) return {};
    last = installWhole(ctx, fetch, target, entry);
    if (!last) return {};
    if (ctx.done() || is(last, ErrNotOnServer)) return last;
  }
  return last;
}

namespace {

bool rebuildFromDelta(const Context& ctx, const Fetcher& fetch, const std::string& target,
                      const manifest::Entry& entry) {
  auto current = files::readFile(target);
  if (!current) return false;
  const manifest::Delta* d = matchingDelta(entry, sha256Hex(*current));
  if (!d) return false;
  auto patch = download(ctx, fetch, d->URL, d->Size);
  if (!patch) return false;
  // A patch that declares another length can never pass the size test below; refusing it
  // here keeps a hostile header from making the applier allocate that length.
  if (declaredNewSize(*patch) != entry.Size) return false;
  auto rebuilt = delta::Apply(*current, *patch);
  if (!rebuilt) return false;
  if (static_cast<int64_t>(rebuilt->size()) != entry.Size) return false;
  if (!digestEqual(sha256Hex(*rebuilt), entry.SHA256)) return false;
  return !writeFileAtomic(target, *rebuilt);
}

}  // namespace

bool installViaDelta(const Context& ctx, const Fetcher& fetch, const std::string& target,
                     const manifest::Entry& entry) {
  if (entry.Deltas.empty()) return false;
  // The old file, the patch and the new file are all held in memory; when one of them does
  // not fit, the whole file still can be streamed.
  try {
    return rebuildFromDelta(ctx, fetch, target, entry);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

Error installWhole(const Context& ctx, const Fetcher& fetch, const std::string& target,
                   const manifest::Entry& entry) {
  auto resp = fetch.client.send(getRequest(ctx, fetch, entry.URL));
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
  auto resp = fetch.client.send(getRequest(ctx, fetch, url));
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

Error writeFileAtomic(const std::string& target, std::string_view data) {
  auto tmp = files::TempFile::create(files::parentDir(target), TempPattern, FileMode);
  if (!tmp) return tmp.error();
  if (auto err = tmp->write(std::span<const char>(data.data(), data.size()))) return err;
  if (auto err = tmp->close()) return err;
  return tmp->commit(target);
}

}  // namespace quelta::patch
