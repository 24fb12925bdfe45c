/*
 * Gets the signed documents that sit beside the manifest, has them checked, and remembers what was
 * last trusted. signedRelease takes the stored state, fetches the timestamp and lets trust::verify
 * ask for further documents; its result carries the next state but stores nothing. The caller
 * first checks its own document against the release and then calls TrustState::keep, as
 * signedSelfUpdateInfo does. TrustExpiredOn and App::InstalledMatchesTrusted work from the stored
 * state instead of calling signedRelease.
 */
#include <chrono>

#include "app/app.hpp"
#include "app/signed.hpp"
#include "core/files.hpp"
#include "prefs/prefs.hpp"

namespace quelta::app {

namespace {

// name in the folder of the manifest's address.
std::string besideManifest(const std::string& manifestURL, std::string_view name) {
  // The query and fragment go first, since they may hold slashes of their own: "a/b/m.json?x=1/2"
  // becomes "a/b/m.json", and its folder "a/b/".
  std::string base = manifestURL.substr(0, manifestURL.find_first_of("?#"));
  size_t slash = base.rfind('/');
  return (slash == std::string::npos ? base + "/" : base.substr(0, slash + 1)) + std::string(name);
}

}  // namespace

std::string TrustRootSummary(std::string_view rootDocument) {
  auto root = trust::selfSignedRoot(rootDocument);
  if (!root) return "trust root: " + root.error().text() + "\n";
  // The label depends on the text being exactly the build's own root; another document is never
  // labelled, even in a development build.
  bool development = rootDocument == build::TrustRoot && build::DevelopmentTrustRoot;
  std::string out = fmt::format("trust root {}{}\n", root->version,
                                development ? " (development keys, not for a real service)" : "");
  for (auto [name, role] : {std::pair{"root", &root->root}, {"release", &root->release}, {"timestamp", &root->timestamp}}) {
    // A role with threshold 2 and three keys reads "(2 of 3)", followed by the three key ids.
    out += fmt::format("  {} ({} of {}):", name, role->threshold, role->keyids.size());
    for (const auto& id : role->keyids) out += " " + id;
    out += "\n";
  }
  return out;
}

std::string TrustRootSummary() { return TrustRootSummary(build::TrustRoot); }

bool TrustState::unsignedAllowed() const { return AllowUnsigned && prefs::IsDev(); }

Result<trust::Stored> TrustState::stored() const {
  if (StatePath.empty()) {
    // The copy for the caller is made while the lock is held. Copies of a TrustState share this
    // memory through the shared_ptr, so they see the same kept state.
    std::lock_guard lock(memory_->mu);
    return memory_->stored;
  }
  return trust::loadStored(StatePath);
}

Result<std::optional<trust::Verified>> signedRelease(const App& a, const Context& ctx) {
  // Success with an empty optional means that unsigned trees are allowed, so callers test the
  // Result first and the optional second.
  if (a.Trust.unsignedAllowed()) return std::optional<trust::Verified>{};
  auto stored = a.Trust.stored();
  if (!stored) return Unexpected(stored.error());
  auto fetch = [&](std::string_view name) -> Result<std::string> {
    auto body = http::getDocument(ctx, *a.Client, besideManifest(a.Config.ManifestURL, name), trust::MaxDocumentSize, name);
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
  auto verified = trust::verify(a.Trust.Root, *stored, *timestamp, fetch, std::chrono::system_clock::now());
  if (!verified) return Unexpected(verified.error());
  return std::optional<trust::Verified>(std::move(*verified));
}

Error TrustState::keep(const trust::Verified& v) {
  // The state is read again here because v was built from an earlier reading. If either kept
  // version is higher, nothing is written and the call still succeeds: kept timestamp 8 and
  // release 3 against 7 and 4 leaves both as they are.
  auto kept = stored();
  if (!kept) return kept.error();
  trust::Stored next = v.next;
  // Versions only go up: another run may have seen newer ones meanwhile.
  if (kept->timestampVersion > next.timestampVersion || kept->releaseVersion > next.releaseVersion) return {};
  if (StatePath.empty()) {
    std::lock_guard lock(memory_->mu);
    memory_->stored = std::move(next);
    return {};
  }
  return trust::saveStored(StatePath, next);
}

Result<selfupdate::Info> signedSelfUpdateInfo(App& a, const Context& ctx, const std::string& channel) {
  auto signedBy = signedRelease(a, ctx);
  if (!signedBy) return Unexpected(signedBy.error());
  // Handed to selfupdate::Check to judge the document's raw text. Without a signed release it
  // accepts any body.
  auto listed = [&](std::string_view body) -> Error {
    if (!*signedBy) return {};
    return trust::checkCovered((*signedBy)->release, "launcher-" + channel + ".json", body);
  };
  auto info = selfupdate::Check(ctx, *a.Client, selfupdate::ManifestURL(a.Config.SelfUpdateBase, channel), listed);
  if (!info) return Unexpected(info.error());
  // Kept only after the document passed; a state that cannot be stored fails the whole call,
  // although info is good.
  if (*signedBy)
    if (Error err = a.Trust.keep(**signedBy)) return Unexpected(err);
  return info;
}

std::string TrustExpiredOn(const App& a) {
  auto stored = a.Trust.stored();
  // A state that cannot be read gives the same empty answer as one that was never kept.
  if (!stored || stored->timestampExpires.empty()) return "";
  // The form sorts as the times do.
  bool expired = stored->timestampExpires < trust::formatTime(std::chrono::system_clock::now() - trust::ClockSkew);
  return expired ? stored->timestampExpires : "";
}

bool App::InstalledMatchesTrusted(const Context& ctx) {
  auto stored = Trust.stored();
  auto cache = manifestCacheOf();
  // Without a kept release there is nothing to compare with, so the answer is false rather than an
  // error.
  if (!stored || stored->release.empty() || !cache) return false;
  // The root this object was set up with serves until a root has been stored; the stored one then
  // takes its place.
  auto root = trust::selfSignedRoot(stored->root.empty() ? Trust.Root : stored->root);
  auto release = root ? trust::checkRelease(*root, stored->release) : Result<trust::Release>(Unexpected(root.error()));
  if (!release) return false;
  std::string body = cache->load().second;
  // checkCovered returns an error, so a true value here means that the release does not list this
  // text.
  if (trust::checkCovered(*release, trust::ManifestName, body)) return false;
  auto m = manifest::ParseValid(body);
  if (!m || m->Version != release->manifestVersion) return false;
  manifest::Cache hashes = manifest::LoadCache(Config.GameDir);
  manifest::Manifest full = m->WithPacks([this](std::string_view id) { return packEnabled(std::string(id)); });
  // The comparison covers the enabled packs too. The hash cache is a local copy and is not saved
  // here.
  auto compared = full.Compare(ctx, Config.GameDir, &hashes, nullptr);
  if (!compared || !withoutOwnFiles(compared->Install).empty()) return false;
  // Reached only when every check passed, so a manifest that failed one is not published.
  noteManifest(&*m);
  return true;
}

}  // namespace quelta::app
