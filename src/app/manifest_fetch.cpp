#include <cstdio>
#include <future>

#include "app/app.hpp"
#include "core/files.hpp"
#include "core/io.hpp"
#include "core/sha256.hpp"
#include "core/text.hpp"
#include "settings/settings.hpp"

namespace quelta::app {

const Error ErrNoManifestThere = Error::make("no manifest at this address");

namespace {

// A 5xx answer to the manifest request; the text stays "http N".
const Error errManifestServerError = Error::make("manifest server error");

// Failures that a moment's wait may mend: the server's own trouble or no connection.
bool worthAskingAgain(const Error& err) { return is(err, errManifestServerError) || is(err, http::ErrConnection); }

// A stall, or a trickle under the low-speed limit, is reported as the manifest's own stall.
Error stalledOr(Error err) {
  if (is(err, http::ErrStalled)) return errManifestStalled;
  return err;
}

// The game version the settings file records as installed; 0 when it records none.
int64_t installedVersion(const std::string& gameDir) {
  settings::File file = settings::Load(gameDir).file;
  auto recorded = file.values.find("CVERSION");
  if (recorded == file.values.end()) return 0;
  return parseInt(trimSpace(recorded->second)).value_or(0);
}

std::string sizeText(int64_t bytes) {
  constexpr int64_t MiB = 1 << 20;
  return bytes % MiB == 0 ? fmt::format("{} MiB", bytes / MiB) : fmt::format("{} bytes", bytes);
}

// The manifest as the release describes it: its version too, not only its bytes.
Error releasedVersion(const manifest::Manifest& m, const trust::Release& release) {
  if (m.Version == release.manifestVersion) return {};
  return Error::ofType(trust::ErrBadSignature,
                       fmt::format("signature check failed: manifest version {} where release {} names version {}",
                                   m.Version, release.version, release.manifestVersion),
                       {});
}

}  // namespace

std::optional<manifestCache> App::manifestCacheOf() const {
  if (ManifestCacheDir.empty()) return std::nullopt;
  std::string digest = sha256Hex(Config.ManifestURL);
  return manifestCache{files::join(ManifestCacheDir, "manifest-" + digest.substr(0, 16) + ".cache")};
}

std::pair<std::string, std::string> manifestCache::load() const {
  auto data = files::readFile(path);
  if (!data) return {};
  size_t lf = data->find('\n');
  if (lf == std::string::npos || lf == 0) return {};
  std::string etag = data->substr(0, lf);
  data->erase(0, lf + 1);  // in place: a large game's manifest copy is tens of megabytes
  // Room for the parser to read past the end (the ETag line left most of it), so the copy
  // is parsed where it is.
  data->reserve(data->size() + manifest::ParsePadding);
  return {std::move(etag), std::move(*data)};
}

void manifestCache::store(const std::string& etag, std::string_view body) const {
  if (etag.empty() || etag.find_first_of("\r\n") != std::string::npos) return;
  if (Error err = files::mkdirAll(files::parentDir(path))) return ignoreError(err, "manifest copy: folder");
  std::string text = etag + "\n";
  text.append(body);
  ignoreError(files::writeAtomic(path, text, files::baseName(path) + ".tmp", files::Sync::Now),
              "manifest copy: the next retrieval downloads the whole manifest");
}

Result<manifest::Manifest> App::fetchManifest(const Context& ctx) {
  auto [limited, cancel] = withTimeout(ctx, Limits.manifestTotalLimit);
  // The signed documents come first, asked for again like the manifest when a moment's wait
  // may mend their failure.
  auto signedBy = signedRelease(*this, limited);
  for (size_t waits = 0; !signedBy && worthAskingAgain(signedBy.error()) && waits < Limits.manifestRetryWaits.size(); ++waits) {
    note("manifest: {}; asking again in {} ms", signedBy.error(), Limits.manifestRetryWaits[waits].count());
    if (Error ended = sleep(limited, Limits.manifestRetryWaits[waits])) {
      cancel();
      return Unexpected(ended);
    }
    signedBy = signedRelease(*this, limited);
  }
  if (!signedBy) {
    cancel();
    return Unexpected(signedBy.error());
  }
  const trust::Release* release = *signedBy ? &(*signedBy)->release : nullptr;
  auto cache = manifestCacheOf();
  const manifestCache* c = cache ? &*cache : nullptr;
  constexpr int maxStalls = 3;
  Error last;
  size_t waits = 0;
  for (int stalls = 0; stalls < maxStalls;) {
    auto m = fetchManifestOnce(limited, c, release);
    if (m) {
      cancel();
      if (release)
        if (Error err = releasedVersion(*m, *release)) return Unexpected(err);
      if (Error err = olderThanInstalled(*m)) return Unexpected(err);
      if (*signedBy)
        if (Error err = Trust.keep(**signedBy)) return Unexpected(err);
      return m;
    }
    Error err = m.error();
    if (is(err, errCachedManifestUnusable) && c) {
      // Once unusable, the copy is not offered again in this retrieval, even when it cannot
      // be deleted: otherwise every answer would point back at it.
      std::remove(c->path.c_str());
      c = nullptr;
      continue;
    }
    if (worthAskingAgain(err) && waits < Limits.manifestRetryWaits.size()) {
      note("manifest: {}; asking again in {} ms", err, Limits.manifestRetryWaits[waits].count());
      if (Error ended = sleep(limited, Limits.manifestRetryWaits[waits++])) {
        cancel();
        return Unexpected(ended);
      }
      continue;
    }
    // Narrower than http::retryable on purpose: the file and part downloads retry any failure
    // a new attempt may mend, while the manifest is asked for again only after a stall, a 5xx
    // or a failed connection (above). Any other answer (another status, a damaged document)
    // stands, and the caller falls back on what it has.
    if (!is(err, errManifestStalled)) {
      cancel();
      return Unexpected(err);
    }
    last = err;
    ++stalls;
  }
  cancel();
  return Unexpected(Error::wrapping(fmt::format("{}, {} attempts", last.text(), maxStalls), last));
}

Result<manifest::Manifest> App::fetchManifestOnce(const Context& ctx, const manifestCache* cache,
                                                  const trust::Release* release) {
  // The transport's stall limit covers connecting, waiting for the headers and every gap in
  // the body, as the retrieval needs.
  http::Request req = http::downloadRequest(ctx, Config.ManifestURL, Limits.manifestStallLimit, Limits.lowSpeed);
  req.headers.set("Cache-Control", "no-cache");
  auto [etag, storedBody] = cache ? cache->load() : std::pair<std::string, std::string>{};
  if (!etag.empty()) req.headers.set("If-None-Match", etag);

  auto resp = Download->send(req);
  if (!resp) return Unexpected(stalledOr(resp.error()));
  int status = (*resp)->status();
  if (status == 304 && !etag.empty()) {
    // A kept copy the release does not list is as unusable as a damaged one: asked for again.
    // Both the check and the parse read all of a copy of tens of megabytes: they run side by side.
    std::future<Error> uncovered;
    if (release)
      uncovered = std::async(std::launch::async, [&, &body = storedBody] {
        return trust::checkCovered(*release, trust::ManifestName, body);
      });
    auto m = manifest::ParseValidPadded(storedBody);
    if (uncovered.valid() && uncovered.get()) return Unexpected(errCachedManifestUnusable);
    if (!m) return Unexpected(errCachedManifestUnusable);
    return m;
  }
  if (status >= 500 && status <= 599)
    return Unexpected(Error::httpStatus(fmt::format("http {}", status), status, errManifestServerError));
  if (status == 404 || status == 410)
    return Unexpected(Error::httpStatus(fmt::format("http {}", status), status, ErrNoManifestThere));
  if (status != 200) return Unexpected(Error::httpStatus(fmt::format("http {}", status), status));
  // One byte past the limit tells an oversized manifest from one of exactly the limit.
  LimitReader capped(**resp, Limits.manifestMaxBytes < INT64_MAX ? Limits.manifestMaxBytes + 1 : INT64_MAX);
  // Hashed as it arrives, so the check of the release costs no second pass over the body.
  Sha256 digest;
  HashingReader hashed(capped, digest);
  auto data = readAll(release ? static_cast<Reader&>(hashed) : capped);
  if (!data) return Unexpected(stalledOr(data.error()));
  if (static_cast<int64_t>(data->size()) > Limits.manifestMaxBytes) {
    return Unexpected(Error::make(fmt::format("manifest larger than {}", sizeText(Limits.manifestMaxBytes)), Category::BadManifest));
  }
  if (release)
    if (Error err = trust::checkCoveredDigest(*release, trust::ManifestName, digest.hexDigest(),
                                              static_cast<int64_t>(data->size())))
      return Unexpected(err);
  auto m = manifest::ParseValid(*data);
  if (!m) return Unexpected(m.error());
  if (cache) cache->store((*resp)->headers().get("ETag"), *data);
  return m;
}

Error App::olderThanInstalled(const manifest::Manifest& m) const {
  int64_t installed = installedVersion(Config.GameDir);
  if (m.Version >= installed) return {};
  return Error::ofType(manifest::ErrBadManifest,
                       fmt::format("manifest: version {} is older than the installed version {}", m.Version, installed),
                       {});
}

void App::noteManifest(const manifest::Manifest* m) {
  if (!m) return;
  auto facts = std::make_shared<clientFacts>();
  facts->Version = m->Version;
  facts->Packs = m->Optional;
  if (m->Wine) facts->WineDLLOverrides = m->Wine->DLLOverrides;
  if (m->Next) facts->NextVersion = m->Next->Version;
  if (const manifest::Entry* e = clientEntry(*m, Config.ClientExe)) facts->ClientSHA = e->SHA256;
  client.store(std::move(facts));
}

}  // namespace quelta::app
