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
#include "app/migrate.hpp"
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
#include "trust/trust.hpp"

namespace quelta::app {

// Errors other packages compare against.
extern const Error ErrClientRunning;
extern const Error ErrAlreadyPlaying;
extern const Error ErrClientModified;
extern const Error errManifestStalled;
extern const Error errCachedManifestUnusable;
// The kind of the error a run returns when a listed file vanished twice; its text is fixed
// and its cause is the second attempt's error.
extern const Error ErrPublishing;

// What a run would write does not fit the game folder's file system: "not enough free space
// in %s: %s needed, %s free". Nothing has been fetched then.
extern const Error ErrNotEnoughSpace;

// Another process holds the game folder: "another launcher is working on the game folder %s".
extern const Error ErrFolderBusy;
// Clean and Uninstall refuse a folder that holds neither the game settings file nor the
// file-hash cache: "not a game install: %s holds neither ...".
extern const Error ErrNotAnInstall;
// Whether the folder holds the game settings file or the file-hash cache, which only an
// install has.
bool holdsInstall(const std::string& gameDir);

// An exclusive lock on "reslauncher/.lock" in the game folder, held while the object lives.
// Every operation that writes or deletes game files takes it, so two processes never work on
// one folder at once; the second fails at once with ErrFolderBusy.
class folderLock {
 public:
  static Result<folderLock> take(const std::string& gameDir);

 private:
  explicit folderLock(files::Fd fd) : fd_(std::move(fd)) {}
  files::Fd fd_;
};

// Lower-case file names that removing an optional pack never deletes.
bool keptPackFile(std::string_view name);

// Facts of the last manifest, replaced whole.
struct clientFacts {
  int64_t Version = 0;
  std::string ClientSHA;
  std::string WineDLLOverrides;
  std::vector<manifest::Pack> Packs;
};

// The Message of the report for each file whose permissions a run set right without
// downloading it (File names it).
inline constexpr std::string_view repairingPermissions = "Repairing permissions";

// The part of a run a report belongs to. Front ends choose what to draw from it; the Message
// is only ever shown.
enum class Phase { None, Checking, Verifying, Downloading, Updating, Extracting, Removing, Done };

// One progress report of an update run, a verify or the archive bootstrap. Phase None is a
// one-off message.
struct UpdateState {
  app::Phase Phase = Phase::None;
  std::string Message;
  std::string File;
  int64_t Files = 0;
  int64_t TotalFiles = 0;
  int64_t Bytes = 0;
  int64_t TotalBytes = 0;
  bool Done = false;
};

// May be called from several tasks at once.
using Progress = std::function<void(const UpdateState&)>;

// One optional pack as shown to the player.
struct PackInfo {
  std::string ID;
  std::string Name;
  std::string Description;
  int64_t Size = 0;
  int64_t Files = 0;
  bool Enabled = false;
  template <class S, class V>
  static void describe(S& self, V& v) {
    v("id", self.ID);
    v("name", self.Name);
    v("description", self.Description);
    v("size", self.Size);
    v("files", self.Files);
    v("enabled", self.Enabled);
  }
};

// The local copy of the last manifest and its ETag.
struct manifestCache {
  std::string path;
  // ETag and body; both empty when there is no usable copy.
  std::pair<std::string, std::string> load() const;
  void store(const std::string& etag, std::string_view body) const;
};

// A file (Clean) or top-level entry (Uninstall) that could not be deleted: its path relative
// to the game folder and why ("data/x.bin: operation not permitted", of the system's kind).
struct Undeleted {
  std::string path;
  Error why;
};

// The error for a clean-up that left things behind: "could not remove " + what + ": " and
// the reasons of the first three joined by "; ", then "; and N more". It wraps the first
// reason, so its kind (permission, ...) is that one's. Empty when nothing stayed.
Error notRemoved(std::string_view what, const std::vector<Undeleted>& failed);

struct CleanResult {
  int64_t removed = 0;
  int64_t freed = 0;
  // Every file Clean removed, or would remove in a dry run: its manifest-style path and size.
  std::vector<std::pair<std::string, int64_t>> files;
  // The files it tried to remove and could not, in path order; they are still there.
  std::vector<Undeleted> failed;
};

struct UninstallResult {
  int64_t removed = 0;              // top-level entries deleted with everything in them
  std::vector<Undeleted> failed;    // top-level entries that stayed, whole or in part, by name
};

// What an update run would do now, found without changing anything.
struct UpdatePlan {
  int64_t Version = 0;       // of the manifest
  bool Archive = false;      // a first install that starts from the archive
  int64_t ArchiveBytes = 0;  // its download (all parts, or the single file)
  // Files that would be fetched: Delta is set when a patch from the file on disk applies.
  struct File {
    manifest::Entry Entry;
    std::optional<manifest::Delta> Delta;
    int64_t Bytes = 0;  // to download: the patch, else the whole file (0: size not stated)
  };
  std::vector<File> Files;
  std::vector<manifest::Entry> Modes;  // right content, wrong execute bit: no download
  int64_t Bytes = 0;                   // everything to download, the archive included
};

// The shared byte count of the part downloads, and what one attempt added to it.
struct partCounter {
  std::atomic<int64_t>& shared;
  int64_t attempt = 0;
  void add(int64_t n) {
    shared += n;
    attempt += n;
  }
};

// The game server's state as the service reports it; each field is absent when the
// document leaves it out or gives null.
struct ServerStatus {
  std::optional<bool> Up;
  std::optional<int64_t> Online;
  template <class S, class V>
  static void describe(S& self, V& v) {
    v("up", self.Up);
    v("online", self.Online);
  }
};

// At most this much of the status answer is read.
inline constexpr int64_t MaxStatusSize = 4096;
// The parsing step of App::ServerStatus, on the bytes read.
Result<ServerStatus> parseServerStatus(std::string_view body);

// Deadlines the callers set for the service's small documents (all on the API client).
inline constexpr std::chrono::seconds RemoteConfigLimit{5};
inline constexpr std::chrono::seconds NewsLimit{15};
inline constexpr std::chrono::seconds StatusLimit{10};
// A download of the archive, its parts or a launcher build fails when no byte arrives for this
// long.
inline constexpr std::chrono::seconds DownloadStallLimit{30};
// The deadline the start-up (and lumo-cli) sets for the whole self-update.
inline constexpr std::chrono::seconds SelfUpdateLimit{600};

// What a self-update found or did.
enum class SelfUpdateResult {
  OffDev,     // "off-dev": a development build never updates itself
  OffSystem,  // "off-system": below /usr/, /opt/ or /app/, the package manager updates it
  Current,    // "current": the published build is the launcher file
  Available,  // "available": another build is published (only checked, nothing downloaded)
  Updated,    // "updated": the launcher file is now the published build
};
std::string_view resultName(SelfUpdateResult result);

struct SelfUpdateReport {
  SelfUpdateResult Result = SelfUpdateResult::Current;
  std::string Launcher;  // the file checked (and replaced), links resolved
  std::string Channel;   // the channel in effect
  selfupdate::Info Published;  // empty unless the document was read
};

// How far a self-update goes once another build is published.
enum class SelfUpdateMode {
  Check,     // stop at Available
  Install,   // download and swap, stop at Updated
  Relaunch,  // also start the new build, with the restart hand-over marked
};

// One picture-quality choice: the value stored in the file and the label shown.
struct GraphicsChoice {
  std::string Value;
  std::string Label;
  template <class S, class V>
  static void describe(S& self, V& v) {
    v("value", self.Value);
    v("label", self.Label);
  }
};

struct FpsChoice {
  int Value = 0;
  std::string Label;
  template <class S, class V>
  static void describe(S& self, V& v) {
    v("value", self.Value);
    v("label", self.Label);
  }
};

// The graphics options as the settings dialog shows them.
struct GraphicsInfo {
  bool Available = false;  // "d3d9.dll" is in the game folder, so the options can be edited
  qxd9::Settings Settings;
  qxd9::Settings Defaults;
  std::vector<GraphicsChoice> Qualities;
  std::vector<int> UIScales;
  std::vector<FpsChoice> FpsCounters;
  // Not filled in by Graphics and read by nobody; kept for the record's shape.
  int ScreenWidth = 0;
  int ScreenHeight = 0;
  int OSScale = 0;
  template <class S, class V>
  static void describe(S& self, V& v) {
    v("available", self.Available);
    v("settings", self.Settings);
    v("defaults", self.Defaults);
    v("qualities", self.Qualities);
    v("uiScales", self.UIScales);
    v("fpsCounters", self.FpsCounters);
    v("screenWidth", self.ScreenWidth);
    v("screenHeight", self.ScreenHeight);
    v("osScale", self.OSScale);
  }
};

// A started game client: its process id and the wait for its end, whose error is none for
// exit code 0, "exit status N" otherwise, "signal: killed" and the like for a signal
// (platform::exitStatusOf recovers the number). Wait is called from one thread at a time.
struct StartedProcess {
  int PID = 0;
  WaitFunc Wait;
};

// The client executable held open against writers, and its measured digest. fd is not open
// when the launch is unguarded (no expected digest).
struct guardedClient {
  files::Fd fd;
  std::string sha;
};

// Opens an existing file for reading while denying writers; "open PATH: reason" on failure,
// "open PATH: text file busy" while another program has it open for writing.
Result<files::Fd> openExclusive(const std::string& path);

// The client's command line in normal mode: "-osk_server", server, ["-p", port when port >
// 0], "-osk_token", token, "-osk_store", StoreURLWithTicket(storeURL, storeTicket) (present
// also when empty). The auth id is not passed.
std::vector<std::string> LaunchArgs(const std::string& token, int64_t authID, const std::string& storeTicket,
                                    const std::string& server, int port, const std::string& storeURL);
// Plain mode: "-i", server, ["-p", port when port > 0].
std::vector<std::string> PlainLaunchArgs(const std::string& server, int port);

// The hosts the store ticket may be sent to, from the build settings, in lower case.
const std::set<std::string>& trustedStoreHosts();
// store with the query parameter "t" set to ticket, when the ticket is not empty and store is
// an https URL without user information on a host of trusted (compared in lower case) with
// no port or port 443; store unchanged otherwise.
std::string StoreURLWithTicket(const std::string& store, const std::string& ticket,
                               const std::set<std::string>& trusted);
std::string StoreURLWithTicket(const std::string& store, const std::string& ticket);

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
  // Signed releases (signed.cpp): the root document this build trusts; the file that keeps
  // the root, versions and release seen between runs (empty: kept in this object only); and
  // developer mode's way to try an unsigned tree (honoured only while prefs::IsDev()).
  std::string TrustRoot{build::TrustRoot};
  std::string TrustStatePath;
  bool AllowUnsigned = false;
  // The release in force, checked in order: the timestamp beside the manifest (API client),
  // the root rotations it points to, its expiry and version, the release it names. Nothing
  // is kept yet. Empty when unsigned trees are allowed.
  Result<std::optional<trust::Verified>> signedRelease(const Context& ctx);
  // Raises the kept root and versions to v's; only after the documents of the run were
  // checked against v's release.
  Error keepTrusted(const trust::Verified& v);
  // The self-update document of channel (API client), used only when the signed release lists
  // it as "launcher-CHANNEL.json"; the versions are then kept.
  Result<selfupdate::Info> signedSelfUpdateInfo(const Context& ctx, const std::string& channel);
  // Whether the checks are off (AllowUnsigned in developer mode).
  bool unsignedAllowed() const;
  // After a refused release: whether the game folder still holds exactly the files of the last
  // trusted manifest (the local copy the kept release lists, with its enabled packs), so the
  // installed version may still be played; its client facts are then published for the
  // launch's guard. False when there is no such copy or any file differs; reads only.
  bool InstalledMatchesTrusted(const Context& ctx);
  // The expiry of the last trusted timestamp once it has passed ("YYYY-MM-DDTHH:MM:SSZ"), so a
  // server that stopped answering (or froze) shows; "" while it holds or when none is kept.
  std::string TrustExpiredOn() const;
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
  Result<guardedClient> guardClient(const std::string& exe);
  // The end of Launch once the client is checked: the program and its environment, the
  // same-file check, the start, the hold of a Wine start.
  Result<StartedProcess> startClient(const std::string& exe, const guardedClient& guard,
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

  // release, when given, must list the body it reads or keeps (trust::checkCovered).
  Result<manifest::Manifest> fetchManifestOnce(const Context& ctx, const manifestCache* cache,
                                               const trust::Release* release = nullptr);
  // The kept root and versions when TrustStatePath is empty.
  struct trustMemory {
    std::mutex mu;
    trust::Stored stored;
  };
  std::shared_ptr<trustMemory> trustMemory_ = std::make_shared<trustMemory>();
  Result<trust::Stored> trustStored() const;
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
                     partCounter& counter, const std::string& path, patch::Resume& resume);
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

// The first base entry whose path equals the client executable's name ignoring letter case
// ("Client.exe" when clientExe is empty); null when the manifest lists none.
const manifest::Entry* clientEntry(const manifest::Manifest& m, const std::string& clientExe);
// True when the game folder holds a non-empty client (by default "Client.exe"; a manifest
// path) that is not a folder.
bool installed(const std::string& gameDir, std::string_view client = "Client.exe");
// The folder of an archive's parts: ".dl-" + the archive's digest, so that a later run of
// the same archive finds the parts it already has; "" for an archive without a digest.
std::string partsFolderName(const manifest::Archive& archive);
// Deletes the ".dl-*" folders directly inside the game folder, but the one named keep.
void removeStaleDownloads(const std::string& gameDir, std::string_view keep = "");
// Deletes what a run that was killed left in the game folder: the ".dl-*" folders but the one
// of current's archive and, below any folder that is not protected, the temporary files of
// installs and extraction (".patch-*.tmp", ".unpack-*.tmp") and the partial downloads
// (".patch-" + digest + ".partial") that no entry of current (packs included) names beside
// its own path.
void removeLeftovers(const std::string& gameDir, const manifest::Manifest& current);
// Deletes what only an unfinished run needs, once every file is in place: the ".dl-*"
// folders and, below any folder that is not protected, every partial download (a link of
// that name too, never what it points to).
void removeDownloadRemains(const std::string& gameDir);
// A name the migration's move gives its copies while it writes them (".migrate-*.tmp").
bool moveCopyName(std::string_view name);
// A name only the update engine gives files: its temporary files, the migration's copies and
// the partial downloads.
bool engineLeftover(std::string_view name);

// Paths the launcher never installs or deletes.
bool protectedPath(std::string_view rel);
std::vector<manifest::Entry> withoutOwnFiles(const std::vector<manifest::Entry>& entries);
void pruneEmptyDirs(const std::string& root);

// Makes way for the entries to install when the new version reshapes the folder: deletes a
// file that stands where a folder of an entry's path belongs, and a folder tree that stands
// where an entry's file belongs, when the manifest (full, packs included) does not list it.
// Fails, naming it, when the obstruction is listed, protected or holds a seed file.
Error makeRoom(const std::string& gameDir, const manifest::Manifest& full, const std::vector<manifest::Entry>& todo);

}  // namespace quelta::app
