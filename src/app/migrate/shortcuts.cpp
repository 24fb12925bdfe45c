// The old launcher ran under Wine, so its shortcuts are Windows shortcut files (".lnk") in the
// Wine prefix and the menu and desktop entries Wine made from them (".desktop", which name the
// shortcut file rather than the program).
#include <filesystem>
#include <set>

#include "app/migrate/migrate.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "platform/platform.hpp"

namespace quelta::app {

namespace {

namespace fs = std::filesystem;

constexpr int64_t maxShortcutBytes = 1 << 20;

// UTF-16 little-endian bytes of UTF-8 text; bytes that are not UTF-8 stand for themselves.
std::string utf16le(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    auto b = static_cast<unsigned char>(text[i]);
    uint32_t cp = b;
    size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
    if (len > 1 && i + len <= text.size()) {
      cp = b & (0xFF >> (len + 1));
      for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    } else {
      len = 1;
    }
    auto unit = [&out](uint32_t u) {
      out += static_cast<char>(u & 0xFF);
      out += static_cast<char>((u >> 8) & 0xFF);
    };
    if (cp >= 0x10000) {
      cp -= 0x10000;
      unit(0xD800 + (cp >> 10));
      unit(0xDC00 + (cp & 0x3FF));
    } else {
      unit(cp);
    }
    i += len;
  }
  return out;
}

std::string backslashed(std::string_view path) {
  std::string out(path);
  for (char& c : out)
    if (c == '/') c = '\\';
  return out;
}

// The Wine prefix that path lies in: the folder above an ancestor "drive_c" that has
// "system.reg" beside it; empty when there is none.
std::pair<std::string, std::string> winePrefixOf(const std::string& path) {
  fs::path p = fs::path(path).lexically_normal();
  for (fs::path dir = p.parent_path(); !dir.empty() && dir != dir.root_path(); dir = dir.parent_path()) {
    if (dir.filename() == "drive_c" && files::exists((dir.parent_path() / "system.reg").string()))
      return {dir.parent_path().string(), p.lexically_relative(dir).string()};
  }
  return {};
}

// The names of a file under Wine, lower-cased: its Unix path, "z:" + it with backslashes, and
// "c:\..." when it lies on a prefix's drive C.
std::vector<std::string> pathForms(const std::string& path) {
  std::string unix = toLower(path);
  std::vector<std::string> forms = {unix, "z:" + backslashed(unix)};
  if (auto [prefix, onDriveC] = winePrefixOf(path); !prefix.empty())
    forms.push_back("c:\\" + backslashed(toLower(onDriveC)));
  return forms;
}

// Desktop Entry string escapes undone ("\\s", "\\n", "\\t", "\\r", "\\\\"), and then once more
// for the quoting inside an Exec value.
std::string unescapeEntry(std::string_view text, bool execLevel) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    char next = text[++i];
    if (execLevel) out += next;
    else if (next == 's') out += ' ';
    else if (next == 'n') out += '\n';
    else if (next == 't') out += '\t';
    else if (next == 'r') out += '\r';
    else if (next == '\\') out += '\\';
    else (out += '\\') += next;
  }
  return out;
}

bool containsAny(std::string_view text, const std::vector<std::string>& patterns) {
  for (const auto& p : patterns)
    if (!p.empty() && text.find(p) != std::string_view::npos) return true;
  return false;
}

// Regular files below dir (links neither followed nor listed) whose extension is one of exts.
std::vector<std::string> filesBelow(const std::string& dir, std::initializer_list<std::string_view> exts) {
  std::vector<std::string> out;
  std::error_code ec;
  fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code typeEc;
    if (!it->is_regular_file(typeEc) || it->is_symlink(typeEc)) continue;
    std::string ext = toLower(it->path().extension().string());
    for (auto want : exts)
      if (ext == want) out.push_back(it->path().string());
  }
  return out;
}

// Reads path when it is a regular file (not a link) of reasonable size; lower-cased.
std::optional<std::string> shortcutText(const std::string& path) {
  auto info = files::lstat(path);
  if (!info || !info->isRegular || info->isSymlink) return std::nullopt;
  auto text = files::readFile(path, maxShortcutBytes);
  if (!text) return std::nullopt;
  return toLower(*text);
}

// The shortcut folders of a Wine prefix: every user's desktop, the public desktop, every
// user's start menu (old and new layouts) and the common one.
std::vector<std::string> prefixShortcutFolders(const std::string& prefix) {
  fs::path users = fs::path(prefix) / "drive_c" / "users";
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::directory_iterator(users, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code typeEc;
    if (!it->is_directory(typeEc) || it->is_symlink(typeEc)) continue;
    out.push_back((it->path() / "Desktop").string());
  }
  out.push_back((users / "Public" / "Desktop").string());
  for (auto it = fs::directory_iterator(users, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code typeEc;
    if (!it->is_directory(typeEc) || it->is_symlink(typeEc)) continue;
    out.push_back((it->path() / "AppData/Roaming/Microsoft/Windows/Start Menu/Programs").string());
    out.push_back((it->path() / "Start Menu/Programs").string());
  }
  out.push_back((fs::path(prefix) / "drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs").string());
  return out;
}

}  // namespace

std::string applicationsDir() {
  std::string data = platform::userDataDir();
  return data.empty() ? "" : files::join(data, "applications");
}

void removeLegacyShortcuts(const std::string& launcherPath) {
  std::vector<std::string> utf8 = pathForms(launcherPath);
  std::vector<std::string> patterns = utf8;
  for (const auto& form : utf8) patterns.push_back(utf16le(form));

  std::vector<std::string> entryPatterns = utf8;  // what a desktop entry may name
  std::set<std::string> gone;
  auto removeWhenNamed = [&](const std::string& path, const std::vector<std::string>& wanted) {
    if (gone.contains(path)) return;
    auto text = shortcutText(path);
    if (!text || !containsAny(*text, wanted)) return;
    std::error_code ec;
    if (fs::remove(path, ec) && !ec) {
      gone.insert(path);
      for (auto& form : pathForms(path)) entryPatterns.push_back(std::move(form));
    }
  };

  if (auto [prefix, onDriveC] = winePrefixOf(launcherPath); !prefix.empty()) {
    for (const auto& dir : prefixShortcutFolders(prefix))
      for (const auto& lnk : filesBelow(dir, {".lnk"})) removeWhenNamed(lnk, patterns);
  }
  std::vector<std::string> userFolders = {platform::userDesktopDir(), applicationsDir()};
  for (const auto& dir : userFolders) {
    if (dir.empty()) continue;
    for (const auto& lnk : filesBelow(dir, {".lnk"})) removeWhenNamed(lnk, patterns);
  }
  for (const auto& dir : userFolders) {
    if (dir.empty()) continue;
    for (const auto& entry : filesBelow(dir, {".desktop"})) {
      if (gone.contains(entry)) continue;
      auto text = shortcutText(entry);
      if (!text) continue;
      std::string once = unescapeEntry(*text, false);
      std::string twice = unescapeEntry(once, true);
      if (containsAny(*text, entryPatterns) || containsAny(once, entryPatterns) || containsAny(twice, entryPatterns)) {
        std::error_code ec;
        fs::remove(entry, ec);
      }
    }
  }
}

}  // namespace quelta::app
