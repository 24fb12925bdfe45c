// Folder access: proving that the launcher can change a folder, repairing the rights of the
// current user on a folder tree through an elevated setfacl, and the errors and reason codes
// that the migration of an old install reports.
//
// Elevation is pkexec running the fixed /usr/bin/setfacl with an argument list (never a shell,
// never a path from the environment); the grant gives this user alone modify rights on the
// tree, inherited by new files and folders, and follows no symbolic link. The same command is
// offered to the player as text (accessFixCommand) wherever a folder stays unwritable.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace quelta::app {

class App;

// Reason codes of ensureWritable: the probe failed for another reason than missing rights;
// no repair was attempted; the prompt was dismissed just now; the elevated tool could not
// run; the folder is still unwritable after the tool ran.
inline constexpr std::string_view codeProbe = "probe";
inline constexpr std::string_view codeReadonly = "readonly";
inline constexpr std::string_view codeReadonlyDeclined = "readonly-declined";
inline constexpr std::string_view codeGrant = "grant";
inline constexpr std::string_view codeReadonlyAfterGrant = "readonly-after-grant";

// The file the rename probe moves, and the suffix it appends.
inline constexpr std::string_view probeFile = "LUpdater.exe";
inline constexpr std::string_view probeSuffix = ".migrate-probe";
// The empty file in stateDir() that remembers a dismissed prompt.
inline constexpr std::string_view declinedMarker = "migrate-elevation-declined";

// A migration error: text code, or code + ": " + err's text when err is set; cause() is err,
// so is() and the kind tests see through it.
Error migrateError(std::string_view code, Error err = {});
// The code of the innermost migration error in err's chain; none when there is none.
std::optional<std::string> migrateCode(const Error& err);

// A program that ended with a non-zero exit code: "%s exited with %d" with its base name.
Error exitCodeErr(std::string_view file, uint32_t code);
// True when err is or wraps an exit-code error (a non-zero exit, or a tool that outlived the
// wait).
bool isExitCodeErr(const Error& err);
// The dismissed consent prompt (pkexec's exit 126); its text is "the request was declined".
extern const Error ErrElevationDeclined;

// Whether err is a migration's failure to change its folder that a grant of rights to this
// user repairs (accessFixCommand): the folder was refused for lack of rights and the grant was
// not tried (readonly), was declined (readonly-declined) or could not start (grant). Never as
// root, who needs no grant; never after a grant that ran (readonly-after-grant) nor for a
// probe that failed for another reason (a read-only file system, a file in use).
bool grantRepairs(const Error& err);

// The reason reported for err: the migration error's code, with "-denied" appended when its
// cause is a permission error and "-missing" when it is a does-not-exist error; "other" for
// an error that is not a migration error (and for no error).
std::string reasonCode(const Error& err);

// The probe: renames folder/name to name + ".migrate-probe" and back. Returns the first
// rename's error, else the second's (which leaves the file under the probe name; see
// restoreProbe).
Error canRename(const std::string& folder, std::string_view name);
// Undoes a probe cut off between its renames: when folder/name is missing and the probe name
// exists, renames it back. Errors are ignored.
void restoreProbe(const std::string& folder, std::string_view name);

// The tool that grants the rights: "/usr/bin/setfacl", fixed.
std::string setfaclPath();
// Its arguments after the program for this uid and folder (the folder's real path):
// "-R", "-P", "-m", "u:UID:rwX,d:u:UID:rwX", "--", folder.
std::vector<std::string> grantArguments(uint32_t uid, const std::string& folder);
// The whole elevated command for folder: setfaclPath() and grantArguments of this process's
// real uid and the folder's real path. Fails when setfacl is missing or the folder cannot be
// resolved.
Result<std::vector<std::string>> grantCommand(const std::string& folder);
// The same grant as a command for the player to run in a terminal, with the folder in single
// quotes: "sudo setfacl -R -P -m u:UID:rwX,d:u:UID:rwX -- 'FOLDER'". For display only.
std::string accessFixCommand(const std::string& folder);

// The launcher's state folder: userConfigDir() + "/LumoQuelta", the temporary folder when
// the system names no configuration folder.
std::string stateDir();

// Runs program (pkexec) with arguments and waits at most wait for it. Its standard streams
// are ours, so a terminal shows its text prompt. Returns no error for exit 0,
// ErrElevationDeclined for 126, an error of its own for 127 (not authorised or no
// authentication agent) and for a program that cannot be started, and exitCodeErr for any
// other non-zero exit or a program still running after wait (it may run as root and cannot
// be killed; a thread of its own reaps it).
Error runElevated(const std::string& program, const std::vector<std::string>& arguments,
                  std::chrono::milliseconds wait);

// Whether a folder tree can be changed by this process: the probe (the rename probe when
// "LUpdater.exe" is there, else creating and removing a ".migrate-probe-*.tmp" file) and a
// write-access check of every folder in the tree, links not followed.
struct AccessReport {
  std::string folder;
  bool writable = false;
  int64_t blocked = 0;  // folders this process cannot change
  std::string first;    // the first of them (the folder, then subfolders depth first by name)
  Error reason;         // why the first of them cannot be changed: the check's or the probe's error

  // Whether a grant of rights to this user (grantCommand, accessFixCommand) can make the tree
  // writable: the folders are refused for lack of permission and this process is not root,
  // who needs no grant. Never for a read-only file system, which no access list changes.
  bool grantCanFix() const;
  // The system's word for reason: "permission denied", "read-only file system".
  std::string why() const;
};
// Fails only when the folder itself cannot be looked up.
Result<AccessReport> checkAccess(const std::string& folder);

// Proves with the rename probe of "LUpdater.exe" that folder can be changed. When it cannot
// for lack of rights, grants this user modify rights on the tree through App::ElevationProgram,
// unless elevation is not allowed (App::AllowElevation) or the player dismissed the prompt
// before (the marker in stateDir(), written when the prompt is dismissed), and probes again.
// Already running as root, the probe alone decides. Returns no error, or a migrateError coded
// "probe", "readonly", "readonly-declined", "grant" or "readonly-after-grant".
Error ensureWritable(const App& a, const std::string& folder);

}  // namespace quelta::app
