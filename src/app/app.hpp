// The application object: the one record through which the programs reach every operation.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <quelta/build_settings.hpp>

#include "app/clients.hpp"
#include "app/folder.hpp"
#include "app/graphics.hpp"
#include "app/launch.hpp"
#include "app/limits.hpp"
#include "app/maintenance.hpp"
#include "app/packs.hpp"
#include "app/predownload.hpp"
#include "app/selfupdate.hpp"
#include "app/service.hpp"
#include "app/signed.hpp"
#include "app/migrate/migrate.hpp"
#include "app/update.hpp"
#include "archive/extract.hpp"
#include "auth/auth.hpp"
#include "config/config.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "http/client.hpp"
#include "http/rate_limit.hpp"
#include "manifest/cache.hpp"
#include "manifest/manifest.hpp"
#include "patch/resume.hpp"
#include "prefs/prefs.hpp"
#include "selfupdate/selfupdate.hpp"

namespace quelta::app {

// The file-hash cache of an update run, ready or still being read (update.cpp).
class PendingCache;

class App {
 public:
  config::Config Config;
  std::shared_ptr<http::Client> Client;    // API client: 60 s per whole request
  std::shared_ptr<http::Client> Download;  // download client: no overall limit
  // The cap New puts on everything Download receives, all transfers together; 0 (the
  // default): none. Prepare sets the preference "downloadLimit".
  std::shared_ptr<http::RateLimit> DownloadRate;
  std::shared_ptr<auth::Authenticator> Auth;  // the sign-in service Login calls; never null after New
  std::function<void(const std::string&)> OnNote;
  std::string ManifestCacheDir;
  // Signed releases (signed.hpp): the root, the kept versions, developer mode's unsigned trees.
  TrustState Trust;
  // After a refused release: whether the game folder still holds exactly the files of the last
  // trusted manifest (the local copy the kept release lists, with its enabled packs), so the
  // installed version may still be played; its client facts are then published for the
  // launch's guard. False when there is no such copy or any file differs; reads only.
  bool InstalledMatchesTrusted(const Context& ctx);
  std::function<bool(const std::string&)> PackEnabled;
  // The player's launcher.json as this run reads it (Prepare: the folder and environment the
  // command line named); PackEnabled reads it, and so does everything that shows or changes
  // the player's choices. New: the default file.
  prefs::Store Preferences;
  // Sets Preferences, and PackEnabled to read them.
  void usePreferences(prefs::Store preferences);
  // Skips the comparison of what a run will write with the free space before it downloads
  // (the reserve kept while writing files of unstated size still holds).
  bool IgnoreFreeSpace = false;

  // Signs the player in. In plain-launch mode: an empty Session at once, nothing sent.
  // Otherwise the machine identifiers are computed afresh and Auth->Login is called with them
  // and the user name and password exactly as given (the caller trims them) under ctx, whose
  // deadline the caller sets (30 s in the play flow). Errors are those of Auth (auth::Message
  // gives the player's sentence); nothing is kept of a failed or successful sign-in.
  Result<auth::Session> Login(const Context& ctx, const std::string& username, const std::string& password);

  // Launches the game client of the game folder with the session on its command line and
  // registers it in slot's stead, all under launchMu. On a failed launch the slot is
  // released and nothing is registered.
  Result<RunningClient> Play(const std::shared_ptr<Slot>& slot, const std::string& token, int64_t authID,
                             const std::string& storeTicket);

  // Starts the client without waiting for it, as launch.hpp tells; only Play calls it.
  Result<StartedProcess> Launch(const std::string& token, int64_t authID, const std::string& storeTicket);
  // With an expected client digest: exe open against writers and its digest, which must
  // equal the expected one ignoring case (else ErrClientModified). Without one: nothing
  // open, an empty digest, no error.
  Result<GuardedClient> guardClient(const std::string& exe);
  // The end of Launch once the client is checked: the program and its environment, the
  // same-file check, the start, the hold of a Wine start.
  Result<StartedProcess> startClient(const std::string& exe, const GuardedClient& guard,
                                     std::vector<std::string> args);
  // Sets "HIGHDPIAWARE" on exe while the graphics wrapper is absent and removes it while it
  // is present (setDPILayer); notes "dpi: ..." when it changed the value or failed. Never
  // fails a launch.
  void syncDPICompat(const std::string& exe);
  // The heartbeat of the client just launched, as launch.hpp tells; Play calls it under launchMu.
  HeartbeatRun Heartbeat(const std::string& token, int64_t authID, const std::string& storeTicket, int pid);
  // The client digest measured by the last launch; "" when it was unguarded.
  std::string measured() const;

  // The running clients; created empty by New.
  std::shared_ptr<quelta::app::Clients> Clients;

  // The build channel and the launcher file a self-update works on; empty LauncherFile:
  // selfupdate::launcherExe(). Tests and lumo-cli set them.
  std::string LauncherChannel{selfupdate::Channel};
  std::string LauncherFile;

  // Update run.
  Result<int64_t> Update(const Context& ctx, const Progress& progress);
  // Fetches the manifest and compares the game folder with it (the file cache is trusted but
  // not saved); writes, deletes and locks nothing. Errors as Update's up to the comparison.
  Result<UpdatePlan> PlanUpdate(const Context& ctx);
  Result<int64_t> Verify(const Context& ctx, const Progress& progress);

  // Optional packs.
  std::vector<PackInfo> OptionalPacks() const;

  // Pre-loading the next version (predownload.hpp). Its own cap on what it receives, on top
  // of DownloadRate; 0 when Predownload starts: "predownloadLimit", else half of DownloadRate's,
  // else DefaultPredownloadRate.
  std::shared_ptr<http::RateLimit> PredownloadRate = std::make_shared<http::RateLimit>();
  // Fetches the changed files of the next version that the current manifest announces into
  // its staging folder until all are there, pausing while another run holds the game folder;
  // removes staging folders of versions no longer announced. Nothing when the setting is off.
  Result<PredownloadStatus> Predownload(const Context& ctx, const Progress& progress);
  // How far it got, from the local manifest copy and the staging folder; no request.
  PredownloadStatus Predownloaded() const;
  bool PredownloadEnabled() const;
  Error SetPredownload(bool on);

  // The facts of the last manifest; empty before the first one.
  std::shared_ptr<const clientFacts> facts() const { return client.load(); }

  // Manifest retrieval, for the programs that show what a manifest offers before a run. Only
  // a manifest that passes manifest::Validate is returned (or stored as the local copy), and
  // only when its version is not older than the one the game folder records as installed
  // (olderThanInstalled): everything that deletes game files works from what this returns.
  Result<manifest::Manifest> fetchManifest(const Context& ctx);
  void noteManifest(const manifest::Manifest* m);

  // Folder access and migration (migrate/migrate.hpp, migrate/access.hpp).
  // May ensureWritable ask for elevation (pkexec's prompt)? Off by default: a program
  // without a window must not wait on a prompt; the window program turns it on.
  bool AllowElevation = false;
  // The program that runs the grant elevated.
  std::string ElevationProgram = "/usr/bin/pkexec";
  // The old install's folder: LegacyFolder, else the folder of the running launcher (of the
  // AppImage file for an AppImage).
  std::string LegacyFolder;
  // The game client whose process, anywhere on the machine, blocks a migration.
  std::string GameProcess{gameClientProcess};
  // The local copy of the last manifest, read without a request; none when there is none or
  // it is no manifest (manifest::Validate).
  std::optional<manifest::Manifest> localManifest() const;

  // Formats and hands a note to OnNote; nothing is formatted when OnNote is absent.
  template <class... Args>
  void note(fmt::format_string<Args...> format, Args&&... args) const {
    if (OnNote) OnNote(fmt::format(format, std::forward<Args>(args)...));
  }

  // Limits that tests shorten; the defaults are the launcher's.
  RunLimits Limits;

 private:
  // Tests and benchmarks reach the steps below through it (tests/app/app_test_peer.hpp).
  friend class AppTestPeer;

  // release, when given, must list the body it reads or keeps (trust::checkCovered).
  Result<manifest::Manifest> fetchManifestOnce(const Context& ctx, const manifestCache* cache,
                                               const trust::Release* release = nullptr);
  // "manifest: version N is older than the installed version M" (of kind
  // manifest::ErrBadManifest) when m would take the game folder back to an older version.
  Error olderThanInstalled(const manifest::Manifest& m) const;
  std::optional<manifestCache> manifestCacheOf() const;

  // Archive bootstrap.
  // Each returns the number of files it wrote into the game folder.
  int64_t bootstrap(const Context& ctx, const manifest::Manifest& m, const Progress& progress);
  int64_t bootstrapStream(const Context& ctx, const manifest::Archive& archive, const archive::Accept& accept,
                          const Progress& progress);
  int64_t bootstrapParts(const Context& ctx, const manifest::Manifest& m, const archive::Accept& accept,
                         const Progress& progress);
  Error downloadPartRetrying(const Context& ctx, const std::string& url, const std::string& digest,
                             int64_t size, std::atomic<int64_t>& counter, const std::string& path);
  // One attempt at one part: continues the part file with a Range request (patch::sendFrom),
  // or starts it over; keeps what arrived when the transfer breaks and empties it when the
  // part's size or digest is wrong.
  Error downloadPart(const Context& ctx, const std::string& url, const std::string& digest, int64_t size,
                     PartCounter& counter, const std::string& path, patch::Resume& resume);
  // Notes once why the archive gave way to installing file by file.
  void noteArchiveFallback(std::string_view step, const Error& why) const;

  // Update run internals.
  Result<int64_t> update(const Context& ctx, const Progress& progress, PendingCache& cache);
  Result<int64_t> updateOnce(const Context& ctx, const Progress& progress, PendingCache& cache);
  Error checkFreeSpace(int64_t needed) const;
  // Gives files whose content is right the permissions their entries state.
  Error repairModes(const std::vector<manifest::Entry>& entries, const Progress& progress) const;
  int64_t bootstrapNeeds(const manifest::Manifest& m) const;
  // Records the version as installed, finishes a pending migration and reports the end.
  Result<int64_t> finishInstall(const Context& ctx, const Progress& progress, int64_t version);

  // Pre-loading internals.
  Result<PredownloadStatus> predownloadOnce(const Context& ctx, const Progress& progress);
  int64_t predownloadRate() const;
  // The switch: renames the files of todo that the staging folder of version holds, checked,
  // over the live ones; drops them from todo, notes them in cache and returns them.
  std::vector<manifest::Entry> takeStaged(const Context& ctx, int64_t version, std::vector<manifest::Entry>& todo,
                                          manifest::Cache& cache);

  // Optional pack internals.
  bool packEnabled(const std::string& id) const;
  int64_t removeDisabledPacks(const manifest::Manifest& m, manifest::Cache& cache);

  std::atomic<std::shared_ptr<const clientFacts>> client;
  std::atomic<std::shared_ptr<const std::string>> measuredSHA;
  std::mutex launchMu;
};

// Builds the application object: a copy of config (GameDir filled in), its two HTTP clients,
// and authenticator as Auth, or, when none is given, an auth::Modern on config.AuthURL through
// the API client. Never fails.
std::shared_ptr<App> New(std::shared_ptr<auth::Authenticator> authenticator, config::Config config);

}  // namespace quelta::app
