// Signed releases: the documents beside the manifest that say which manifest, self-update
// documents and client configuration the publisher released (src/trust checks them), and what
// the programs show of the signing keys this build trusts. The checks, in order (signed.cpp):
//   timestamp    beside the manifest (API client): signature, expiry, version; the root
//                rotations it points to first
//   release      the one the timestamp names: digest, signature, version
//   documents    the manifest (manifest_fetch.cpp), the self-update document
//                (signedSelfUpdateInfo), the client configuration (service.cpp): each must be
//                listed by the release
//   keep         the root and versions raised only once a run's documents passed (TrustState::keep)
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <quelta/build_settings.hpp>

#include "core/context.hpp"
#include "core/error.hpp"
#include "selfupdate/selfupdate.hpp"
#include "trust/trust.hpp"

namespace quelta::app {

class App;

// "trust root 1 (development keys, not for a real service)" and a line per role with its
// threshold and key ids, for --version.
std::string TrustRootSummary(std::string_view rootDocument);
std::string TrustRootSummary();  // of the build's own root

// The signing state of one application object.
class TrustState {
 public:
  std::string Root{build::TrustRoot};  // the root document this build trusts
  std::string StatePath;               // keeps root, versions and release between runs; "": in memory
  bool AllowUnsigned = false;          // an unsigned tree is tried, only while prefs::IsDev()

  bool unsignedAllowed() const;
  // The kept root, versions and release.
  Result<trust::Stored> stored() const;
  // Raises the kept root and versions to v's; only after the documents of the run were
  // checked against v's release. Versions only go up.
  Error keep(const trust::Verified& v);

 private:
  struct Memory {
    std::mutex mu;
    trust::Stored stored;
  };
  std::shared_ptr<Memory> memory_ = std::make_shared<Memory>();
};

// The release in force, checked in order: the timestamp beside the manifest (API client),
// the root rotations it points to, its expiry and version, the release it names. Nothing
// is kept yet. Empty when unsigned trees are allowed.
Result<std::optional<trust::Verified>> signedRelease(const App& a, const Context& ctx);
// The self-update document of channel (API client), used only when the signed release lists
// it as "launcher-CHANNEL.json"; the versions are then kept.
Result<selfupdate::Info> signedSelfUpdateInfo(App& a, const Context& ctx, const std::string& channel);
// The expiry of the last trusted timestamp once it has passed ("YYYY-MM-DDTHH:MM:SSZ"), so a
// server that stopped answering (or froze) shows; "" while it holds or when none is kept.
std::string TrustExpiredOn(const App& a);

}  // namespace quelta::app
