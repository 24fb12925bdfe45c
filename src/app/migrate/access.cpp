/*
 * Proves that a folder can be changed, has an elevated setfacl grant the rights when they are
 * lacking, and reports failures as coded errors. ensureWritable drives the repair: probe by
 * renaming, run the grant command, probe again, so the outcome rests on a probe and not on what
 * the tool says. checkAccess only looks, walking the whole tree and keeping the first refusal it
 * meets. The errors carry their reason code as a number from one process-wide table, which
 * migrateCode and reasonCode turn back into text. A marker file in the state folder carries a
 * declined prompt over to later runs.
 */
#include "app/migrate/access.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "app/app.hpp"
#include "core/files.hpp"
#include "platform/platform.hpp"

namespace quelta::app {

namespace {

const Error errMigrateKind = Error::make("migration error");

// A migration error carries its reason code as code(): first plus the code's place in this
// table, which only grows (the codes are the few constants of the migration and its callers).
// The numbers lie above every errno value and exit status, which other readers of code()
// look for along a chain of causes.
class ReasonCodes {
 public:
  // Looks the code up and appends it when new, so a code keeps one number for the life of the
  // process. The first code registered gets 65536, the second 65537, and asking for the first
  // again gives 65536. The numbers follow the order of use, so they mean nothing in another run.
  int number(std::string_view code) {
    std::lock_guard lock(mu_);
    auto at = std::find(codes_.begin(), codes_.end(), code);
    if (at == codes_.end()) at = codes_.emplace(codes_.end(), code);
    return first + static_cast<int>(at - codes_.begin());
  }
  // Takes only numbers that number() handed out; at() throws for others. The text is returned as a
  // copy because a later number() may reallocate the vector once the lock is released.
  std::string text(int number) {
    std::lock_guard lock(mu_);
    return codes_.at(static_cast<size_t>(number - first));
  }

 private:
  static constexpr int first = 1 << 16;
  std::mutex mu_;
  std::vector<std::string> codes_;
};

ReasonCodes& reasonCodes() {
  static ReasonCodes codes;
  return codes;
}

Result<std::string> realPath(const std::string& path) {
  // With a null buffer realpath allocates the result itself, hence the free below.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return Unexpected(Error::system(errno, "realpath", path));
  std::string out(resolved);
  std::free(resolved);
  return out;
}

// Inside single quotes the shell leaves every character alone except the quote itself, which is
// written as close, escaped quote, reopen: it's becomes 'it'\''s'.
std::string shellQuote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

void writeDeclinedMarker() {
  std::string dir = stateDir();
  // The marker is a courtesy (no prompt next time): failing to write it changes no outcome.
  if (Error err = files::mkdirAll(dir, 0755)) return ignoreError(err, "declined marker folder");
  ignoreError(files::writeAtomic(files::join(dir, declinedMarker), "", ".declined-*.tmp",
                                 files::Sync::Now, 0644),
              "declined marker");
}

// is() looks down the whole chain, so an outer migration error matches too. The one wanted is the
// last that matches while its cause no longer does: for grant wrapping probe wrapping a system
// error, that is probe.
Error innermostMigrateError(const Error& err) {
  for (Error e = err; e; e = e.cause())
    if (is(e, errMigrateKind) && !is(e.cause(), errMigrateKind)) return e;
  return {};
}

bool declinedBefore() { return files::exists(files::join(stateDir(), declinedMarker)); }

// The probe of checkAccess: the rename probe when the updater file is there, else a
// temporary file created and removed.
Error probeFolder(const std::string& folder) {
  if (files::lstat(files::join(folder, probeFile))) return canRename(folder, probeFile);
  auto tmp = files::TempFile::create(folder, ".migrate-probe-*.tmp");
  if (!tmp) return tmp.error();
  tmp->discard();
  return {};
}

// Every folder below dir (links not followed), in name order.
void collectFolders(const std::string& dir, std::vector<std::string>& out) {
  std::error_code ec;
  std::vector<std::string> children;
  for (auto it = std::filesystem::directory_iterator(dir, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::error_code typeEc;
    // is_directory follows links, so a link to a folder passes it; the second test keeps the walk
    // inside the tree and out of link cycles.
    if (it->is_directory(typeEc) && !it->is_symlink(typeEc))
      children.push_back(it->path().string());
  }
  std::sort(children.begin(), children.end());
  for (const auto& child : children) {
    out.push_back(child);
    collectFolders(child, out);
  }
}

}  // namespace

const Error ErrElevationDeclined = Error::make("the request was declined");

// The text is built before err is moved into the new error as its cause.
Error migrateError(std::string_view code, Error err) {
  std::string text(code);
  if (err) text.append(": ").append(err.text());
  return Error::ofType(errMigrateKind, std::move(text), std::move(err), reasonCodes().number(code));
}

std::optional<std::string> migrateCode(const Error& err) {
  Error e = innermostMigrateError(err);
  if (!e) return std::nullopt;
  return reasonCodes().text(e.code());
}

// A readonly-declined error from ensureWritable has the permission error of the first probe as its
// cause, so it is reported as "readonly-declined-denied".
std::string reasonCode(const Error& err) {
  auto code = migrateCode(err);
  if (!code) return "other";
  Error cause = innermostMigrateError(err).cause();
  if (isPermission(cause)) return *code + "-denied";
  if (isNotExist(cause)) return *code + "-missing";
  return *code;
}

Error canRename(const std::string& folder, std::string_view name) {
  std::string path = files::join(folder, name);
  std::string moved = path + std::string(probeSuffix);
  if (::rename(path.c_str(), moved.c_str()) != 0) return Error::system(errno, "rename", path);
  if (::rename(moved.c_str(), path.c_str()) != 0) return Error::system(errno, "rename", moved);
  return {};
}

void restoreProbe(const std::string& folder, std::string_view name) {
  std::string path = files::join(folder, name);
  std::string moved = path + std::string(probeSuffix);
  // When both names exist nothing is moved, since rename would replace the file at path.
  if (files::lstat(path) || !files::lstat(moved)) return;
  if (::rename(moved.c_str(), path.c_str()) != 0)
    ignoreError(Error::system(errno, "rename", moved), "undo a cut-off probe; the next probe tells");
}

std::string setfaclPath() { return "/usr/bin/setfacl"; }

// The capital X gives execute only to folders and to files that already have it for someone. The
// folder must stay last: accessFixCommand drops the last argument to quote it.
std::vector<std::string> grantArguments(uint32_t uid, const std::string& folder) {
  return {"-R", "-P", "-m", fmt::format("u:{0}:rwX,d:u:{0}:rwX", uid), "--", folder};
}

Result<std::vector<std::string>> grantCommand(const std::string& folder) {
  if (!files::exists(setfaclPath()))
    return Unexpected(errorf("{} is missing (install the acl package)", setfaclPath()));
  // With -P setfacl also skips a link given as its argument, so a linked game folder has to be
  // resolved first.
  auto real = realPath(folder);
  if (!real) return Unexpected(real.error());
  std::vector<std::string> command = {setfaclPath()};
  for (auto& arg : grantArguments(::getuid(), *real)) command.push_back(std::move(arg));
  return command;
}

std::string accessFixCommand(const std::string& folder) {
  auto real = realPath(folder);
  std::string command = "sudo setfacl";
  auto args = grantArguments(::getuid(), real ? *real : folder);
  args.pop_back();
  for (const auto& arg : args) command += " " + arg;
  return command + " " + shellQuote(real ? *real : folder);
}

std::string stateDir() {
  std::string config = platform::userConfigDir();
  if (config.empty()) return platform::tempDir();
  return files::join(config, "LumoQuelta");
}

Error ensureWritable(const App& a, const std::string& folder) {
  Error probe = canRename(folder, probeFile);
  if (::geteuid() == 0) {
    // Root needs no entry of its own: only the probe can tell (a read-only mount, say).
    if (probe) return migrateError(codeReadonlyAfterGrant, probe);
    return {};
  }
  if (!probe) return {};
  if (!isPermission(probe)) return migrateError(codeProbe, probe);
  if (!a.AllowElevation || declinedBefore()) return migrateError(codeReadonly, probe);

  auto command = grantCommand(folder);
  if (!command) return migrateError(codeGrant, command.error());
  Error ran = runElevated(a.ElevationProgram, *command, a.Limits.elevationWait);
  if (!ran || isExitCodeErr(ran)) {
    // The tool's own exit code never decides: the second probe does.
    if (Error again = canRename(folder, probeFile))
      return migrateError(codeReadonlyAfterGrant, again);
    return {};
  }
  if (is(ran, ErrElevationDeclined)) {
    writeDeclinedMarker();
    // The cause is the first probe's refusal, not the dismissed prompt, so the reason the folder
    // is unwritable is kept.
    return migrateError(codeReadonlyDeclined, probe);
  }
  return migrateError(codeGrant, ran);
}

bool AccessReport::grantCanFix() const { return !writable && ::geteuid() != 0 && isPermission(reason); }

std::string AccessReport::why() const {
  if (!reason) return "";
  return reason.code() != 0 ? systemMessage(reason.code()) : reason.text();
}

bool grantRepairs(const Error& err) {
  auto code = migrateCode(err);
  if (!code || ::geteuid() == 0) return false;
  return *code == codeReadonly || *code == codeReadonlyDeclined || *code == codeGrant;
}

Result<AccessReport> checkAccess(const std::string& folder) {
  auto info = files::stat(folder);
  if (!info) return Unexpected(info.error());
  if (!info->isDir) return Unexpected(errorf("{} is not a folder", folder));
  AccessReport report{.folder = folder};
  std::vector<std::string> folders = {folder};
  collectFolders(folder, folders);
  for (const auto& dir : folders) {
    if (::access(dir.c_str(), W_OK | X_OK) == 0) continue;
    if (report.blocked++ == 0) {
      report.first = dir;
      report.reason = Error::system(errno, "access", dir);
    }
  }
  // Permission bits can look right where a real change still fails, so the probe runs once every
  // folder has passed. Its failure counts as one blocked folder, the top one.
  if (report.blocked == 0) {
    if (Error probe = probeFolder(folder)) {
      report.blocked = 1;
      report.first = folder;
      report.reason = probe;
    }
  }
  report.writable = report.blocked == 0;
  return report;
}

}  // namespace quelta::app
