// The application object: the one record through which the programs reach every operation.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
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
#include "app/maintenance.hpp"
#include "app/packs.hpp"
#include "app/self_update.hpp"
#include "app/service.hpp"
#include "app/migrate.hpp"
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
#include "news/news.hpp"
#include "patch/resume.hpp"
#include "prefs/prefs.hpp"
#include "qxd9/qxd9.hpp"
#include "remotecfg/remotecfg.hpp"
#include "selfupdate/selfupdate.hpp"

namespace quelta::app {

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

  // The service's client configuration (ClientConfigURL, API client) applied to Config, web
  // addresses by the rules of developer mode when prefs::IsDev(): the keys applied and the
  // values refused, or the fetch's error with Config unchanged. Only while no other task
  // uses the application object.
  Result<remotecfg::Outcome> RefreshConfig(const Context& ctx);
  // The news feed (NewsURL, API client) with its links resolved against WebBase; the errors
  // of news::Fetch.
  Result<news::Feed> News(const Context& ctx) const;
  // The server status (StatusURL, API client). Fails with the transport's error (at once for
  // an empty StatusURL), "status: HTTP " + the status line for any status but 200, a read
  // error, or the parse error of the first MaxStatusSize bytes; no record with any error.
  Result<app::ServerStatus> ServerStatus(const Context& ctx) const;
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

  // Starts GameDir/ClientExe (or "Client.exe") without waiting for it. Fails with "game
  // client not found: ..." when it cannot be examined, with guardClient's error, with the
  // Wine sentence for a Windows program without Wine, with ErrClientModified when the name
  // no longer names the checked file, or with the start error; nothing is left running or
  // open then. A checked client runs from the checked descriptor itself, so the file started
  // is the file hashed whatever its name names by then. A Windows ("MZ") client runs through
  // Wine, which opens it by name: the check is held until Wine has that file mapped (at most
  // wineMapLimit), and a change of the name meanwhile, or another file mapped by that name,
  // is ErrClientModified. Any other client is made executable and run directly. Standard
  // input is /dev/null; output goes to "game-debug.log" of the game folder (appended) when
  // QUELTA_DEBUG is set, else nowhere. Only Play calls it.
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
  // The heartbeat of the client just launched (heartbeat.hpp), with what it reports taken
  // now: BeatURL, the API client, token, auth id, pid, the launcher version, the game version
  // of the last manifest and the measured digest; the store ticket is never sent. None when
  // BeatURL or the token is empty, and none, with the note "heartbeat: refusing to send the
  // session token to non-HTTPS endpoint ...", when BeatURL is not https. Play calls it
  // under launchMu.
  HeartbeatRun Heartbeat(const std::string& token, int64_t authID, const std::string& storeTicket, int pid);
  // The client digest measured by the last launch; "" when it was unguarded.
  std::string measured() const;

  // The running clients; created empty by New.
  std::shared_ptr<quelta::app::Clients> Clients;

  // The launcher's own update, the start-up's stage before the window (under
  // SelfUpdateLimit): clean-up of the last swap's files, then nothing for a "dev" channel or a
  // launcher file below /usr/, /opt/ or /app/; otherwise the document at
  // ManifestURL(SelfUpdateBase) on the API client, and when another build is published, its
  // download on the download client (stall guards only: a large build on a slow line takes
  // minutes), the swap, and the new build started with the restart hand-over marked. True
  // only then: the caller must end this process at once. An error leaves the launcher file as
  // it was, unless only the start failed after the swap.
  Result<bool> SelfUpdate(const Context& ctx);
  // The same steps, up to mode; what they found or did.
  Result<SelfUpdateReport> runSelfUpdate(const Context& ctx, SelfUpdateMode mode);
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

  // Graphics options of the game folder. Graphics never fails: a read error becomes the note
  // "graphics: read QXD9.ini: ..." and the defaults. SaveGraphics is qxd9::Save where the
  // wrapper is installed and writes nothing otherwise. PackSwitched keeps [ReShade] Enabled in
  // step with the optional pack "reshade" (exactly that id), where the wrapper is installed;
  // its failure is only noted.
  GraphicsInfo Graphics() const;
  qxd9::Saved SaveGraphics(const qxd9::Settings& s) const;
  void PackSwitched(const std::string& id, bool enabled) const;

  // Maintenance.
  // With dryRun, only lists what it would remove (removed and freed stay 0).
  Result<CleanResult> Clean(const Context& ctx, bool dryRun = false);
  // Clean's work on a folder whose lock the caller holds.
  Result<CleanResult> cleanLocked(const Context& ctx, bool dryRun = false);
  Result<UninstallResult> Uninstall();
  // The top-level entries of the game folder that Uninstall removes, by name, sorted; the
  // same refusal of a folder that is no install.
  Result<std::vector<std::string>> UninstallEntries() const;

  // The facts of the last manifest; empty before the first one.
  std::shared_ptr<const clientFacts> facts() const { return client.load(); }

  // Manifest retrieval, for the programs that show what a manifest offers before a run. Only
  // a manifest that passes manifest::Validate is returned (or stored as the local copy), and
  // only when its version is not older than the one the game folder records as installed
  // (olderThanInstalled): everything that deletes game files works from what this returns.
  Result<manifest::Manifest> fetchManifest(const Context& ctx);
  void noteManifest(const manifest::Manifest* m);

  // Folder access and migration events.
  // May ensureWritable ask for elevation (pkexec's prompt)? Off by default: a program
  // without a window must not wait on a prompt; the window program turns it on.
  bool AllowElevation = false;
  // The program that runs the grant elevated.
  std::string ElevationProgram = "/usr/bin/pkexec";

  // Proves with the rename probe of "LUpdater.exe" that folder can be changed. When it cannot
  // for lack of rights, grants this user modify rights on the tree through ElevationProgram,
  // unless elevation is not allowed or the player dismissed the prompt before (the marker in
  // stateDir(), written when the prompt is dismissed), and probes again. Already running as
  // root, the probe alone decides. Returns no error, or a migrateError coded "probe",
  // "readonly", "readonly-declined", "grant" or "readonly-after-grant" (access.hpp).
  Error ensureWritable(const std::string& folder) const;
  // Sends one migration event (POST with an empty body to EventURL + "?" + channel, event,
  // reason, result and version form-encoded) through the API client within eventLimit.
  // Nothing is sent when EventURL is empty; the answer and every failure are ignored.
  void reportMigration(std::string_view result, std::string_view reason) const;

  // Legacy install migration. The old install's folder: LegacyFolder, else the folder of the
  // running launcher (of the AppImage file for an AppImage).
  std::string LegacyFolder;
  // The game client whose process, anywhere on the machine, blocks a migration.
  std::string GameProcess{gameClientProcess};
  Result<std::string> legacyFolder() const;
  // The local copy of the last manifest, read without a request; none when there is none or
  // it is no manifest (manifest::Validate).
  std::optional<manifest::Manifest> localManifest() const;
  // The first phase at start-up: nothing (false, no error, nothing reported) when the folder
  // is GameDir or holds no old layout; else migrateLegacy, reported as "handover" or as
  // "skipped" with its reason code. True: the installed launcher runs; this process ends.
  Result<bool> MigrateLegacy(const Context& ctx);
  // Refuses while a game client runs ("busy"), then ensureWritable, the manifest ("manifest"),
  // the entries ("list"), the free space on GameDir ("move"), the published build downloaded
  // into the folder ("setup-download"), the move into GameDir ("move"), the build installed
  // as "LumoLauncher" ("setup-run") and started ("start"); the last three only with
  // options.install. A move that leaves the old layout in place fails ("move"), so an install
  // never hands over to a launcher that would migrate again.
  Result<bool> migrateLegacy(const Context& ctx, const std::string& folder, const MigrateOptions& options = {});
  // Downloads the published build of the channel in effect into a ".migrate-setup-*.tmp" file
  // in folder: HTTPS only (checked before any request), at most 128 MiB, its digest checked.
  // Nothing is left behind on failure.
  Result<files::TempFile> downloadSetup(const Context& ctx, const std::string& folder);

  // Formats and hands a note to OnNote; nothing is formatted when OnNote is absent.
  template <class... Args>
  void note(fmt::format_string<Args...> format, Args&&... args) const {
    if (OnNote) OnNote(fmt::format(format, std::forward<Args>(args)...));
  }

  // Limits that tests shorten; the defaults are the launcher's.
  std::chrono::milliseconds manifestStallLimit{std::chrono::seconds(15)};
  std::chrono::milliseconds manifestTotalLimit{std::chrono::minutes(10)};
  std::chrono::milliseconds publishingPause{std::chrono::seconds(3)};
  // The pauses before asking for the manifest again after a 5xx answer or a failed
  // connection, one per further attempt.
  std::vector<std::chrono::milliseconds> manifestRetryWaits{std::chrono::seconds(1), std::chrono::seconds(3)};
  // A running client's heartbeat beats this often, on a fixed schedule.
  std::chrono::milliseconds heartbeatInterval{std::chrono::seconds(30)};
  std::chrono::milliseconds elevationWait{std::chrono::minutes(5)};
  // How long a launch through Wine holds the checked client until Wine has mapped it (a first
  // start, which makes the prefix, takes longer; the client then runs unwatched).
  std::chrono::milliseconds wineMapLimit{std::chrono::seconds(15)};
  std::chrono::milliseconds eventLimit{std::chrono::seconds(5)};
  // The most manifest bytes read; a longer body fails the retrieval.
  int64_t manifestMaxBytes = build::ManifestMaxBytes;
  // A download of unstated size stops before the game folder's file system keeps less free.
  int64_t freeSpaceReserve = build::FreeSpaceReserve;
  // Every download fails its attempt when it averages under this speed over the window.
  http::Request::LowSpeed lowSpeed{.bytesPerSecond = 1024, .window = std::chrono::seconds(60)};

 private:
  // Tests and benchmarks reach the steps below through it (tests/app/app_test_peer.hpp).
  friend class AppTestPeer;

  Result<manifest::Manifest> fetchManifestOnce(const Context& ctx, const manifestCache* cache);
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
  Result<int64_t> update(const Context& ctx, const Progress& progress, manifest::Cache& cache);
  Result<int64_t> updateOnce(const Context& ctx, const Progress& progress, manifest::Cache& cache);
  // The second phase of a migration, for LegacyFolder: once "LUpdater.exe" is there and the
  // old layout is gone, and unless the launcher runs as "Launcher.exe" or the game lives in
  // that folder, reports "Removing the old launcher...", deletes the files of GameDir that no
  // manifest lists (the update run holds the folder's lock), the old launcher's shortcuts,
  // "Launcher.exe" (20 attempts 500 ms apart), "Launcher.exe.old" and "LUpdater.exe" last,
  // and reports the outcome ("failed" with "clean" or "cleanup", or "done").
  void finishLegacyMigration(const Context& ctx, const Progress& progress);
  void finishLegacyMigration(const Context& ctx, const Progress& progress, const std::string& folder,
                             std::string_view runningAs);
  // Records the version as installed, finishes a pending migration and reports the end.
  Error checkFreeSpace(int64_t needed) const;
  // Gives files whose content is right the permissions their entries state.
  Error repairModes(const std::vector<manifest::Entry>& entries, const Progress& progress) const;
  int64_t bootstrapNeeds(const manifest::Manifest& m) const;
  Result<int64_t> finishInstall(const Context& ctx, const Progress& progress, int64_t version);

  // Optional pack internals.
  bool packEnabled(const std::string& id) const;
  int64_t removeDisabledPacks(const manifest::Manifest& m, manifest::Cache& cache);

  std::atomic<std::shared_ptr<const clientFacts>> client;
  std::atomic<std::shared_ptr<const std::string>> measuredSHA;
  std::mutex launchMu;
};

// The folder of the local manifest copy: the user's cache folder + "LumoQuelta"; "" when the
// system names none.
std::string defaultManifestCacheDir();

// Starts the launcher file anew with this process's arguments, marked as a restart so that it
// waits for this process to let go of the launcher lock; the caller then ends this process.
// Fails, with nothing started, when the file cannot be found or run.
Error Restart();

// Builds the application object: a copy of config (GameDir filled in), its two HTTP clients,
// and authenticator as Auth, or, when none is given, an auth::Modern on config.AuthURL through
// the API client. Never fails.
std::shared_ptr<App> New(std::shared_ptr<auth::Authenticator> authenticator, config::Config config);

}  // namespace quelta::app
