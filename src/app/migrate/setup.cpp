/*
 * Fetches the launcher's build into a temporary file, puts it in place as a program and writes
 * desktop entries that start it. downloadSetup hands the file back only after its size and digest
 * have passed; installSetup then makes it executable, commits it under its final name and calls
 * addDesktopEntries. Failures up to the commit are returned to the caller, while trouble with the
 * desktop entries is dropped.
 */
#include <sys/stat.h>

#include "app/app.hpp"
#include "app/migrate/migrate.hpp"
#include "core/files.hpp"
#include "core/io.hpp"
#include "core/sha256.hpp"
#include "core/text.hpp"
#include "platform/platform.hpp"
#include "selfupdate/selfupdate.hpp"

namespace quelta::app {

namespace {

Error requireHttps(const std::string& url) {
  if (toLower(url).starts_with("https://")) return {};
  return errorf("{}: only https is accepted for the launcher's build", url);
}

// A value for a desktop entry's Exec key: the argument in double quotes, with the characters
// that are special inside them escaped, and '%' doubled for the field-code rule.
std::string execQuoted(std::string_view path) {
  std::string out = "\"";
  for (char c : path) {
    // Two backslashes, because the value is unescaped twice, first as an entry string and then as
    // a quoted argument: a$b is written "a\\$b", becomes "a\$b" and ends as a$b.
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += "\\\\";
    if (c == '%') out += '%';
    out += c;
  }
  return out + "\"";
}

// A string value of a desktop entry: backslash, newline, tab and return escaped.
std::string entryValue(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else if (c == '\r') out += "\\r";
    else out += c;
  }
  return out;
}

std::string desktopEntry(const std::string& program, const std::string& folder) {
  return fmt::format(
      "[Desktop Entry]\nType=Application\nName=Lumo Quelta\nComment=Lumo Quelta launcher\n"
      "Exec={}\nPath={}\nTerminal=false\nCategories=Game;\n",
      execQuoted(program), entryValue(folder));
}

}  // namespace

Result<files::TempFile> downloadSetup(App& a, const Context& ctx, const std::string& folder) {
  std::string channel = selfupdate::channelNow(a.LauncherChannel);
  if (Error err = requireHttps(selfupdate::ManifestURL(a.Config.SelfUpdateBase, channel))) return Unexpected(err);
  auto info = signedSelfUpdateInfo(a, ctx, channel);
  if (!info) return Unexpected(info.error());
  // The build's URL comes from the fetched info, so the check on the manifest's URL does not cover
  // it.
  if (Error err = requireHttps(info->URL)) return Unexpected(err);

  http::Request req;
  req.url = info->URL;
  req.ctx = ctx;
  auto resp = a.Download->send(req);
  if (!resp) return Unexpected(resp.error());
  if ((*resp)->status() != 200) return Unexpected(Error::httpStatus(fmt::format("{}: http {}", info->URL, (*resp)->status()), (*resp)->status()));
  auto tmp = files::TempFile::create(folder, ".migrate-setup-*.tmp");
  if (!tmp) return Unexpected(tmp.error());
  Sha256 hash;
  // One byte past the limit may be read: a build of exactly MaxBuildSize passes, and a longer one
  // gives a larger count instead of being cut unnoticed.
  LimitReader limited(**resp, selfupdate::MaxBuildSize + 1);
  HashingReader hashing(limited, hash);
  auto copied = copy(*tmp, hashing);
  if (!copied) return Unexpected(copied.error());
  if (*copied > selfupdate::MaxBuildSize) return Unexpected(errorf("{}: the build is larger than {} bytes", info->URL, selfupdate::MaxBuildSize));
  std::string got = hash.hexDigest();
  if (!digestEqual(got, info->SHA256))
    return Unexpected(errorf("{}: downloaded hash {} != expected {}", info->URL, got, info->SHA256));
  if (Error err = tmp->sync()) return Unexpected(err);
  return std::move(*tmp);
}

Result<std::string> installSetup(files::TempFile& setup, const std::string& folder) {
  // Set before the commit, so the program does not appear under its final name without its execute
  // bits; fchmod is not subject to the umask.
  if (::fchmod(setup.fd(), 0755) != 0) return Unexpected(Error::system(errno, "chmod", setup.path()));
  std::string program = files::join(folder, installedLauncher);
  if (Error err = setup.commit(program)) return Unexpected(err);
  addDesktopEntries(program, folder);
  return program;
}

void addDesktopEntries(const std::string& program, const std::string& folder) {
  std::string entry = desktopEntry(program, folder);
  for (const std::string& dir : {platform::userDesktopDir(), applicationsDir()}) {
    // mkdirAll yields an error on failure, which counts as true here: that folder is skipped and
    // the other still gets its entry.
    if (dir.empty() || files::mkdirAll(dir, 0755)) continue;
    ignoreError(files::writeAtomic(files::join(dir, "lumo-quelta.desktop"), entry, ".lumo-quelta-*.tmp",
                                   files::Sync::Now, 0755),
                "a missing menu entry does not stop the launcher");
  }
}

}  // namespace quelta::app
