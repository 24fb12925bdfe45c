#include <sys/stat.h>

#include "app/app.hpp"
#include "app/migrate.hpp"
#include "core/files.hpp"
#include "core/io.hpp"
#include "core/sha256.hpp"
#include "core/text.hpp"
#include "platform/platform.hpp"

namespace quelta::app {

namespace {

// The most bytes of a published build accepted; a longer one fails.
constexpr int64_t maxSetupBytes = 134217728;

[[maybe_unused]] Error requireHttps(const std::string& url) {
  if (hasPrefix(toLower(url), "https://")) return {};
  return errorf("{}: only https is accepted for the launcher's build", url);
}

// A value for a desktop entry's Exec key: the argument in double quotes, with the characters
// that are special inside them escaped, and '%' doubled for the field-code rule.
std::string execQuoted(std::string_view path) {
  // A $ comes out as two backslashes and $: reading the entry's string takes one backslash away,
  // and the one left escapes the $ inside the quotes.
  std::string out = "\"";
  for (char c : path) {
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

Result<files::TempFile> App::downloadSetup(const Context&, const std::string&) {
  return Unexpected(Error::make("pending"));
}

Result<std::string> installSetup(files::TempFile& setup, const std::string& folder) {
  // The mode is set before the commit, so the program does not appear under its final name without
  // execute bits.
  if (::fchmod(setup.fd(), 0755) != 0) return Unexpected(Error::system(errno, "chmod", setup.path()));
  std::string program = files::join(folder, installedLauncher);
  if (Error err = setup.commit(program)) return Unexpected(err);
  addDesktopEntries(program, folder);
  return program;
}

void addDesktopEntries(const std::string& program, const std::string& folder) {
  std::string entry = desktopEntry(program, folder);
  for (const std::string& dir : {platform::userDesktopDir(), applicationsDir()}) {
    // A set Error counts as true here, so a folder that can't be made is skipped and the other
    // still gets its entry.
    if (dir.empty() || files::mkdirAll(dir, 0755)) continue;
    ignoreError(files::writeAtomic(files::join(dir, "lumo-quelta.desktop"), entry, ".lumo-quelta-*.tmp",
                                   files::Sync::Now, 0755),
                "a missing menu entry does not stop the launcher");
  }
}

}  // namespace quelta::app
