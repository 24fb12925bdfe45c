// The launcher replacing itself with the build published for its release channel: the
// channel in effect, the self-update document, and the download-verify-swap steps.
//
//   auto info = Check(ctx, client, ManifestURL(base));          // the published build
//   if (NeedsUpdate(exe, *info)) Apply(ctx, download, *info, exe);  // exe is now that build
//   Relaunch(exe, instance::MarkRestart());                    // the new one takes over
//
// Files beside the launcher file exe: exe + ".new" (a download in progress or awaiting the
// swap) and exe + ".old" (the build before the last swap). Killed or powered off at any
// moment, exe is the old or the new build, whole; CleanupOld at the next start removes the
// rest. Errors of the transport and the file system come back unchanged; the package's own
// texts are "selfupdate: manifest http %d", "selfupdate: incomplete manifest",
// "selfupdate: download http %d" and "selfupdate: downloaded hash %s != expected %s".
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "core/error.hpp"
#include "http/client.hpp"
#include "selfupdate/version.hpp"

namespace quelta::selfupdate {

// "selfupdate: incomplete manifest": the document lacks "url", or its "sha256" is not 64
// hexadecimal digits (such a digest could never match, and every start would download).
extern const Error ErrIncompleteManifest;
// Another process is replacing the same launcher file right now.
extern const Error ErrUpdateInProgress;

// The most bytes of the document read, and of a build downloaded (a longer build is cut
// there and then fails its digest check).
inline constexpr int64_t MaxDocumentSize = 1 << 20;
inline constexpr int64_t MaxBuildSize = 134217728;

// "win7-amd64" when the Windows major version is below 10, else "win10-amd64".
std::string detectChannel(int windowsMajor);

// The channel whose build this launcher installs, for the build channel `channel`:
//   "win-auto"     detectChannel of the system's Windows major version; a system without
//                  one (Linux) counts as Windows 10, so "win10-amd64"
//   "linux-amd64"  "linux-appimage" when APPIMAGE is set and not empty, else "linux-amd64"
//   anything else  itself ("dev" included: whether to update at all is the caller's choice)
std::string channelNow(std::string_view channel = Channel);

// base without its trailing '/' characters, then "/launcher-" + channel + ".json"; the
// channel defaults to channelNow().
std::string ManifestURL(std::string_view base, std::string_view channel);
std::string ManifestURL(std::string_view base);

// The self-update document.
struct Info {
  std::string Version;  // shown, never compared
  std::string SHA256;   // of the published build, letter case ignored
  std::string URL;      // absolute address of the published build
  template <class S, class V>
  static void describe(S& self, V& v) {
    v("version", self.Version);
    v("sha256", self.SHA256);
    v("url", self.URL);
  }
};

// GETs the document with client under ctx and decodes one JSON object from at most its first
// MaxDocumentSize bytes, ignoring whatever follows. Fails with the transport's error,
// "selfupdate: manifest http %d" for any status but 200, the decoding error, or
// ErrIncompleteManifest. The body is closed on every path.
// Checks the body before it is decoded (the signed release lists it); its error is Check's.
using BodyCheck = std::function<Error(std::string_view body)>;
Result<Info> Check(const Context& ctx, const http::Client& client, const std::string& url,
                   const BodyCheck& check = {});
// The decoding step of Check, on the bytes read.
Result<Info> parseInfo(std::string_view body);

// True when the file exe's SHA-256 differs from info.SHA256, letter case ignored. Versions
// are not compared: a published build older than the running one is installed too. Fails
// with the read error.
Result<bool> NeedsUpdate(const std::string& exe, const Info& info);

// Guards on the build's transfer, besides ctx.
struct Transfer {
  std::optional<std::chrono::milliseconds> stallTimeout;
  std::optional<http::Request::LowSpeed> lowSpeed;
};

// Downloads info.URL into exe + ".new" and puts it in place of exe:
//   - a stale ".new" is removed, then ".new" is created exclusively (never through a link,
//     0600 whatever the mask, so no one else can change it); the body streams through a few
//     fixed buffers (received on a thread of its own), at most MaxBuildSize bytes of it;
//   - a status other than 200: "selfupdate: download http %d", nothing created;
//   - the SHA-256 of ".new" as written, read back from it, other than info.SHA256:
//     "selfupdate: downloaded hash <got> != expected <want>";
//   - then ".new" is made 0755 and flushed, the running build is hard-linked as ".old" (left
//     out where the file system has no hard links), ".new" is renamed over exe in one step,
//     and the folder is flushed.
// On any failure exe is as it was and neither ".new" nor a fresh ".old" is left. While it
// runs, a second Apply or CleanupOld on the same exe (from another process) fails with
// ErrUpdateInProgress or leaves the files alone.
Error Apply(const Context& ctx, const http::Client& client, const Info& info, const std::string& exe,
            const Transfer& transfer = {});

// Removes exe + ".old" and exe + ".new", ignoring errors; leaves them while an Apply on exe
// runs in another process.
void CleanupOld(const std::string& exe);

// Starts exe with this process's arguments (from /proc/self/cmdline, without the program
// name), standard streams and environment plus restartMark (a "NAME=value" entry, such as
// instance::MarkRestart()), through the one process-start facility, and does not wait for
// it. This process's own environment is left as it is. Fails, with nothing started, when exe
// cannot be run.
Error Relaunch(const std::string& exe, std::string_view restartMark);

// The file to check and replace for the running executable at path: when APPIMAGE and APPDIR
// are both set and path lies inside the folder APPDIR names (it begins with that folder,
// cleaned, followed by "/"), the AppImage file APPIMAGE names; otherwise path itself.
std::string exeToReplace(const std::string& path);

// The running executable (platform::executablePath) passed through exeToReplace.
Result<std::string> launcherExe();

}  // namespace quelta::selfupdate
