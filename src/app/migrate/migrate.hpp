// Moving an install of the old launcher (game files, "Launcher.exe" and "LUpdater.exe" in one
// folder) into the game folder of this launcher, and removing the old launcher afterwards.
//
// Moves lose nothing: on one file system every entry is renamed; across file systems each
// file is copied to ".migrate-*.tmp" beside its target, verified, given the source's mode and
// modification time and renamed into place, and the sources go only once the target's file
// system is flushed. Killed at any moment, every file is whole at the source, the target or
// both, and the next run finishes the move. Inside "reslauncher", "settings.ini" moves last,
// so the folder keeps the old layout's signature until everything else has moved.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "app/update.hpp"
#include "manifest/manifest.hpp"

namespace quelta::app {

class App;

// Reason codes of the migration's own steps.
inline constexpr std::string_view codeBusy = "busy";
inline constexpr std::string_view codeManifest = "manifest";
inline constexpr std::string_view codeList = "list";
inline constexpr std::string_view codeSetupDownload = "setup-download";
inline constexpr std::string_view codeMove = "move";
inline constexpr std::string_view codeSetupRun = "setup-run";
inline constexpr std::string_view codeStart = "start";

// A game client of this user runs from the old install: a migration error coded "busy" wrapping
// "the game is still running".
extern const Error errGameStillRunning;

// The old launcher's executables (never moved), and the game client that blocks a migration.
inline constexpr std::string_view legacyLauncherExe = "Launcher.exe";
inline constexpr std::string_view legacyUpdaterExe = "LUpdater.exe";
inline constexpr std::string_view gameClientProcess = "Client.exe";
// The installed launcher, in the old install's folder.
inline constexpr std::string_view installedLauncher = "LumoLauncher";

// Undoes a cut-off rename probe of "LUpdater.exe", then tells whether folder holds both
// "LUpdater.exe" and "reslauncher/settings.ini" (of any kind).
bool legacyLayout(const std::string& folder);
// "Launcher.exe" or "LUpdater.exe", any case, backslashes read as slashes.
bool legacyLauncherFile(std::string_view name);
// A name of this launcher's own files, which never move: "lumolauncher*", "unins0*",
// "*-debug.log", ".quelta-dev", ".migrate-*" (lower-cased).
bool ownLauncherFile(std::string_view name);

// The entries of folder to move, in name order with "reslauncher" (any case) last: every
// entry but the launchers' own files, where a folder moves only when the manifest's files
// lie in it or it is "reslauncher", "screenshots", "screenshot" or "dump" (any case).
// Fails with the folder's read error.
Result<std::vector<std::string>> legacyGameEntries(const std::string& folder, const manifest::Manifest& m);
// The same by the local copy of the manifest, when there is one (App::localManifest); without
// it no folder moves for the manifest's files.
inline Result<std::vector<std::string>> legacyGameEntries(const std::string& folder,
                                                          const std::optional<manifest::Manifest>& local) {
  return legacyGameEntries(folder, local.value_or(manifest::Manifest{}));
}

// Whether a game client of this user runs from folder: a process of this user (others'
// processes never count) named name, any case (its comm, or the base name of its first
// argument, a Windows path for a program under Wine), whose executable or working folder lies
// in folder, or whose first argument names a file there (a Windows path by the folders it
// names below its drive). False when /proc cannot be read.
bool processRunning(std::string_view name, const std::string& folder);
// True when inner is outer or lies below it (both made absolute and clean, links resolved).
bool within(const std::string& inner, const std::string& outer);

// One step of a move, for progress: "rename" (an entry renamed whole) or "copy" (a file
// copied across file systems), the path below the source folder, and the bytes copied.
struct MoveStep {
  std::string step;
  std::string name;
  int64_t bytes = 0;
};
using MoveObserver = std::function<void(const MoveStep&)>;

struct MoveOptions {
  Context ctx;             // checked between files: an ended context stops the move there
  MoveObserver observer;   // may be empty
};

// Creates target (0755, with parents), removes the ".migrate-*.tmp" copies a killed run left
// below it (the caller holds target's lock), then moves each of names that still exists from
// source into target with moveMerge, in order. A failure is "move NAME: " + the error. A name
// whose target would be the source folder or one of its ancestors is refused; a name that
// holds target itself is skipped.
Error moveInto(const std::string& source, const std::string& target, const std::vector<std::string>& names,
               const MoveOptions& options = {});
// Moves source to target: a rename when target is missing; both folders merge entry by
// entry (the emptied source folder removed); a file replaces a file at the target;
// "%s is a file on one side and a folder on the other" (target) otherwise. Links move as
// links; devices, pipes and sockets are refused.
Error moveMerge(const std::string& source, const std::string& target, const MoveOptions& options = {});

// What a move of names from source into target must copy: the bytes of the regular files in
// entries that lie on another file system than target (or its nearest existing parent).
int64_t bytesToCopy(const std::string& source, const std::string& target, const std::vector<std::string>& names);
// Free bytes for this user on the file system of target (or its nearest existing parent).
Result<int64_t> freeSpace(const std::string& target);
// The room a move needs beyond what it copies.
inline constexpr int64_t moveReserve = 64LL << 20;
// No error when target has need + moveReserve free, else
// "not enough free space in %s: %s needed, %s free".
Error checkMoveSpace(const std::string& target, int64_t need);

// How far the first phase of a migration goes.
struct MigrateOptions {
  // Install the published build of this launcher into the folder and start it (the window
  // program); lumo-cli moves the files only and goes on itself.
  bool install = true;
  MoveObserver observer;  // each entry renamed or file copied
};

// Installs a downloaded build as folder/"LumoLauncher" (mode 0755, renamed into place) and
// adds a desktop entry for it on the user's desktop and in the menus (a failure there is
// ignored). Returns the program's path.
Result<std::string> installSetup(files::TempFile& setup, const std::string& folder);
void addDesktopEntries(const std::string& program, const std::string& folder);
// $XDG_DATA_HOME/applications (else ~/.local/share/applications); empty when unknown.
std::string applicationsDir();

// Deletes the shortcuts of the old launcher at launcherPath (under Wine): ".lnk" files of
// the Wine prefix the launcher lies in, and ".desktop" and ".lnk" files on the user's desktop
// and in $XDG_DATA_HOME/applications that name it. Only regular files whose content names the
// launcher go; links are not followed; errors are ignored.
void removeLegacyShortcuts(const std::string& launcherPath);

// The old install's folder (App::LegacyFolder, else the running launcher's folder).
Result<std::string> legacyFolder(const App& a);
// The first phase at start-up: nothing (false, no error, nothing reported) when the folder
// is GameDir or holds no old layout; else migrateLegacy, reported as "handover" or as
// "skipped" with its reason code. True: the installed launcher runs; this process ends.
Result<bool> MigrateLegacy(App& a, const Context& ctx);
// Refuses while a game client runs ("busy"), then ensureWritable, the manifest ("manifest"),
// the entries ("list"), the free space on GameDir ("move"), the published build downloaded
// into the folder ("setup-download"), the move into GameDir ("move"), the build installed
// as "LumoLauncher" ("setup-run") and started ("start"); the last three only with
// options.install. A move that leaves the old layout in place fails ("move"), so an install
// never hands over to a launcher that would migrate again.
Result<bool> migrateLegacy(App& a, const Context& ctx, const std::string& folder, const MigrateOptions& options = {});
// Downloads the published build of the channel in effect into a ".migrate-setup-*.tmp" file
// in folder: HTTPS only (checked before any request), at most 128 MiB, its digest checked.
// Nothing is left behind on failure.
Result<files::TempFile> downloadSetup(App& a, const Context& ctx, const std::string& folder);
// The second phase, for the old install's folder, at the end of an update run: once
// "LUpdater.exe" is there and the old layout is gone, and unless the launcher runs as
// "Launcher.exe" or the game lives in that folder, reports "Removing the old launcher...",
// deletes the files of GameDir that no manifest lists (the update run holds the folder's lock),
// the old launcher's shortcuts, "Launcher.exe" (20 attempts 500 ms apart), "Launcher.exe.old"
// and "LUpdater.exe" last, and reports the outcome ("failed" with "clean" or "cleanup", or
// "done").
void finishLegacyMigration(App& a, const Context& ctx, const Progress& progress);
void finishLegacyMigration(App& a, const Context& ctx, const Progress& progress, const std::string& folder,
                           std::string_view runningAs);
// Sends one migration event (POST with an empty body to EventURL + "?" + channel, event,
// reason, result and version form-encoded) through the API client within eventLimit.
// Nothing is sent when EventURL is empty; the answer and every failure are ignored.
void reportMigration(const App& a, std::string_view result, std::string_view reason);

}  // namespace quelta::app
