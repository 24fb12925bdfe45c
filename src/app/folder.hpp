// The game folder as the engine guards it: the lock every writer takes, the paths it never
// touches, and what killed or unfinished runs leave behind.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/files.hpp"
#include "manifest/manifest.hpp"

namespace quelta::app {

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
class FolderLock {
 public:
  static Result<FolderLock> take(const std::string& gameDir);

 private:
  explicit FolderLock(files::Fd fd) : fd_(std::move(fd)) {}
  files::Fd fd_;
};

// Deletes the ".dl-*" folders directly inside the game folder, but the one named keep.
void removeStaleDownloads(const std::string& gameDir, std::string_view keep = "");
// Deletes what a run that was killed left in the game folder: the ".dl-*" folders but the one
// of current's archive and, below any folder that is not protected, the temporary files of
// installs and extraction (".patch-*.tmp", ".unpack-*.tmp") and the partial downloads
// (".patch-" + digest + ".partial") that no entry of current (packs included) names beside
// its own path. True when it left a partial download in place.
bool removeLeftovers(const std::string& gameDir, const manifest::Manifest& current);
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
