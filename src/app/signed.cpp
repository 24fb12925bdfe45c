// Signed releases: the documents beside the manifest that say which manifest, self-update
// documents and client configuration the publisher released (src/trust checks them).
#include <chrono>

#include "app/app.hpp"
#include "app/signed.hpp"
#include "core/files.hpp"
#include "prefs/prefs.hpp"

namespace quelta::app {

namespace {

// name in the folder of the manifest's address.
std::string besideManifest(const std::string& manifestURL, std::string_view name) {
  std::string base = manifestURL.substr(0, manifestURL.find_first_of("?#"));
  size_t slash = base.rfind('/');
  return (slash == std::string::npos ? base + "/" : base.substr(0, slash + 1)) + std::string(name);
}

}  // namespace

std::string TrustRootSummary(std::string_view rootDocument) {
  auto root = trust::selfSignedRoot(rootDocument);
  if (!root) return "trust root: " + root.error().text() + "\n";
  bool development = rootDocument == build::TrustRoot && build::DevelopmentTrustRoot;
  std::string out = fmt::format("trust root {}{}\n", root->version,
                                development ? " (development keys, not for a real service)" : "");
  for (auto [name, role] : {std::pair{"root", &root->root}, {"release", &root->release}, {"timestamp", &root->timestamp}}) {
    out += fmt::format("  {} ({} of {}):", name, role->threshold, role->keyids.size());
    for (const auto& id : role->keyids) out += " " + id;
    out += "\n";
  }
  return out;
}

std::string TrustRootSummary() { return TrustRootSummary(build::TrustRoot); }

bool App::unsignedAllowed() const { return AllowUnsigned && prefs::IsDev(); }

Result<trust::Stored> App::trustStored() const {
  if (TrustStatePath.empty()) {
    std::lock_guard lock(trustMemory_->mu);
    return trustMemory_->stored;
  }
  return trust::loadStored(TrustStatePath);
}

Result<std::optional<trust::Verified>> App::signedRelease(const Context& ctx) {
  if (unsignedAllowed()) return std::optional<trust::Verified>{};
  auto stored = trustStored();
  if (!stored) return Unexpected(stored.error());
  auto fetch = [&](std::string_view name) -> Result<std::string> {
    auto body = http::getDocument(ctx, *Client, besideManifest(Config.ManifestURL, name), trust::MaxDocumentSize, name);
    // A tree without its signed documents is an unsigned tree, not a server fault.
    if (!body && (httpStatusOf(body.error()) == 404 || httpStatusOf(body.error()) == 410))
      return Unexpected(Error::ofType(trust::ErrBadSignature,
                                      fmt::format("signature check failed: the server has no {} ({})", name,
                                                  body.error().text()),
                                      body.error()));
    return body;
  };
  auto timestamp = fetch(trust::TimestampName);
  if (!timestamp) return Unexpected(timestamp.error());
  auto verified = trust::verify(TrustRoot, *stored, *timestamp, fetch, std::chrono::system_clock::now());
  if (!verified) return Unexpected(verified.error());
  return std::optional<trust::Verified>(std::move(*verified));
}

Error App::keepTrusted(const trust::Verified& v) {
  auto stored = trustStored();
  if (!stored) return stored.error();
  trust::Stored next = v.next;
  // Versions only go up: another run may have seen newer ones meanwhile.
  if (stored->timestampVersion > next.timestampVersion || stored->releaseVersion > next.releaseVersion) return {};
  if (TrustStatePath.empty()) {
    std::lock_guard lock(trustMemory_->mu);
    trustMemory_->stored = std::move(next);
    return {};
  }
  return trust::saveStored(TrustStatePath, next);
}

Result<selfupdate::Info> App::signedSelfUpdateInfo(const Context& ctx, const std::string& channel) {
  auto signedBy = signedRelease(ctx);
  if (!signedBy) return Unexpected(signedBy.error());
  auto listed = [&](std::string_view body) -> Error {
    if (!*signedBy) return {};
    return trust::checkCovered((*signedBy)->release, "launcher-" + channel + ".json", body);
  };
  auto info = selfupdate::Check(ctx, *Client, selfupdate::ManifestURL(Config.SelfUpdateBase, channel), listed);
  if (!info) return Unexpected(info.error());
  if (*signedBy)
    if (Error err = keepTrusted(**signedBy)) return Unexpected(err);
  return info;
}

std::string App::TrustExpiredOn() const {
  auto stored = trustStored();
  if (!stored || stored->timestampExpires.empty()) return "";
  // The form sorts as the times do.
  bool expired = stored->timestampExpires < trust::formatTime(std::chrono::system_clock::now() - trust::ClockSkew);
  return expired ? stored->timestampExpires : "";
}

bool App::InstalledMatchesTrusted(const Context& ctx) {
  auto stored = trustStored();
  auto cache = manifestCacheOf();
  if (!stored || stored->release.empty() || !cache) return false;
  auto root = trust::selfSignedRoot(stored->root.empty() ? TrustRoot : stored->root);
  auto release = root ? trust::checkRelease(*root, stored->release) : Result<trust::Release>(Unexpected(root.error()));
  if (!release) return false;
  std::string body = cache->load().second;
  if (trust::checkCovered(*release, trust::ManifestName, body)) return false;
  auto m = manifest::ParseValid(body);
  if (!m || m->Version != release->manifestVersion) return false;
  manifest::Cache hashes = manifest::LoadCache(Config.GameDir);
  manifest::Manifest full = m->WithPacks([this](std::string_view id) { return packEnabled(std::string(id)); });
  auto compared = full.Compare(ctx, Config.GameDir, &hashes, nullptr);
  if (!compared || !withoutOwnFiles(compared->Install).empty()) return false;
  noteManifest(&*m);
  return true;
}

}  // namespace quelta::app
