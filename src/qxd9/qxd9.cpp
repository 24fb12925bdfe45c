/*
 * Reads and edits options in an INI file. Both setters read the whole file, split it into lines,
 * change single keys in that image and pass it to publish, which makes the one-time backup before
 * replacing the file. No state is kept between calls, so each works from what is on disk.
 */
#include "qxd9/qxd9.hpp"

#include <cerrno>

#include "core/files.hpp"
#include "core/game_file.hpp"
#include "core/os.hpp"
#include "qxd9/ini.hpp"

namespace quelta::qxd9 {

const Error ErrNotInstalled = Error::make("the game is not installed yet");

namespace {

constexpr std::string_view fileName = "QXD9.ini";
constexpr std::string_view backupName = "QXD9.ini.bak";

// The file's content; nullopt when it does not exist.
Result<std::optional<std::string>> readCurrent(const std::string& dir) {
  return files::readWholeFile(Path(dir), maxFileSize);
}

// Writes the changed document: the one-time backup of an existing file first, then the file.
Saved publish(const std::string& dir, const std::optional<std::string>& before, const iniFile& doc,
              bool wrapBackupError) {
  if (before) {
    if (Error err = backupOnce(dir, *before)) {
      return {false, wrapBackupError ? wrapf(err, "back up {}", fileName) : err};
    }
  }
  return {true, writeAtomic(Path(dir), doc.bytes())};
}

// Publishes tmp as target unless target exists; an existing target is left alone.
Error publishIfAbsent(const files::TempFile& tmp, const std::string& target) {
  // link never replaces its target, so when two processes make the backup at once the first wins
  // and the other still succeeds.
  if (files::os::link(tmp.path(), target) == 0 || errno == EEXIST) return {};
  // File systems without hard links: a rename that refuses to replace.
  if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS)
    return Error::system(errno, "link", target);
  if (files::os::renameNoReplace(tmp.path(), target) == 0 ||
      errno == EEXIST) {
    return {};
  }
  return Error::system(errno, "rename " + tmp.path(), target);
}

}  // namespace

std::string Path(const std::string& dir) { return files::pathIgnoringCase(dir, fileName); }

bool Installed(const std::string& dir) {
  auto info = files::stat(files::pathIgnoringCase(dir, "d3d9.dll"));
  return info && !info->isDir;
}

Loaded Load(const std::string& dir) {
  auto data = readCurrent(dir);
  // The outer result holds a read failure, the inner optional a missing file; only the first
  // reports an error.
  if (!data) return {DefaultSettings, data.error()};
  if (!*data) return {DefaultSettings, {}};
  return {parse(splitLines(**data)), {}};
}

Saved Save(const std::string& dir, const Settings& s) {
  auto before = readCurrent(dir);
  if (!before) return {false, before.error()};
  // A missing file is accepted while its folder exists: content is then empty and the changed keys
  // form a new file.
  if (!*before && !files::stat(dir)) return {false, ErrNotInstalled};
  const std::string content = before->value_or("");
  iniFile doc = splitLines(content);
  // Comparing parsed values leaves a key alone when its text already means the wanted value.
  const Settings cur = parse(doc);

  // The order of these steps is the order in which missing keys and sections are added.
  if (std::string quality = normQuality(s.Quality); quality != cur.Quality)
    doc.set("Graphics", "Quality", quality);
  if (s.VSync != cur.VSync) doc.set("Graphics", "VSync", boolStr(s.VSync));
  if (s.FpsCounter != cur.FpsCounter)
    doc.set("Graphics", "FpsCounter", std::to_string(parseFps(std::to_string(s.FpsCounter))));
  // Auto wins over the number in s. Otherwise a scale outside 100 to 400 leaves the line
  // unchanged, and cur.UIAuto is tested because leaving auto needs a write even if the numbers
  // match.
  if (s.UIAuto) {
    if (!cur.UIAuto) doc.set("UIScale", "Scale", "auto");
  } else if (s.UIScale >= 100 && s.UIScale <= 400 && (s.UIScale != cur.UIScale || cur.UIAuto)) {
    doc.set("UIScale", "Scale", formatScale(s.UIScale));
  }
  if (s.ReShade != cur.ReShade) doc.set("ReShade", "Enabled", boolStr(s.ReShade));

  if (doc.bytes() == content) return {false, {}};
  return publish(dir, *before, doc, true);
}

Saved SetReShade(const std::string& dir, bool on) {
  auto before = readCurrent(dir);
  if (!before) return {false, before.error()};
  iniFile doc = splitLines(before->value_or(""));
  auto current = doc.get("ReShade", "Enabled");
  // This compares the stored text, not its meaning, so another spelling of the same value is
  // rewritten.
  if (current == boolStr(on)) return {false, {}};
  if (!on && !current) return {false, {}};  // a missing key already means off
  doc.set("ReShade", "Enabled", boolStr(on));
  return publish(dir, *before, doc, false);
}

Error backupOnce(const std::string& dir, std::string_view data) {
  const std::string target = files::join(dir, backupName);
  // Skips the work once a backup exists; publishIfAbsent covers one that appears after this test.
  if (files::exists(target)) return {};
  auto tmp = files::TempFile::create(dir, std::string(backupName) + ".tmp*", 0644);
  if (!tmp) return tmp.error();
  if (Error err = tmp->write(std::span<const char>(data.data(), data.size()))) return err;
  // Flushed before it gets its final name, because later calls take any existing backup as
  // complete.
  if (Error err = tmp->sync()) return err;
  if (Error err = tmp->close()) return err;
  return publishIfAbsent(*tmp, target);
}

Error writeAtomic(const std::string& path, std::string_view data) {
  return files::replaceGameFile(path, data);
}

}  // namespace quelta::qxd9
