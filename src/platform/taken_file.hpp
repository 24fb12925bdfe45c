// Which file a program that was started with a file's name has taken (Linux). Wine opens the
// game client by its path some time after it starts, so a rename in between would hand it
// another file than the one checked: the launcher watches the name from before its check and
// holds the checked file until the program has it mapped.
//
//   auto watch = NameWatch::start(exe);                 // before the name is checked
//   auto checked = MappedIdentity::of(fd);              // fd: the checked file
//   ... start the program with exe as its argument ...
//   while (mappingOf(pid, *checked) == Mapping::None && !watch->changed()) wait a little;
#pragma once

#include <sys/types.h>

#include <string>

#include "core/error.hpp"
#include "core/files.hpp"

namespace quelta::platform {

// Watches one name in a folder (inotify) for anything that could make it name another file.
class NameWatch {
 public:
  // Watches the name and folder of path. Fails with "watch FOLDER: reason" when the system
  // gives no watch (its limits on watches reached, for one).
  static Result<NameWatch> start(const std::string& path);
  // True once, since start, a file was renamed to or from the name, created or removed under
  // it, the folder itself was moved or removed, or the system lost events.
  bool changed();

 private:
  NameWatch(files::Fd fd, std::string name) : fd_(std::move(fd)), name_(std::move(name)) {}
  files::Fd fd_;
  std::string name_;
  bool changed_ = false;
};

// One file as the kernel shows it among a process's mappings (/proc/PID/maps): its device and
// inode as printed there, which on some file systems (btrfs subvolumes, overlayfs) differ from
// what stat gives, and the path shown for it.
struct MappedIdentity {
  std::string device;
  std::string inode;
  std::string path;
  // Learned from a one-page mapping of the file open on fd, made in this process for a moment.
  static Result<MappedIdentity> of(int fd);
};

enum class Mapping {
  None,   // no mapping of the file or of its path
  Same,   // a mapping of the file itself
  Other,  // none of the file, but one of another file shown by the same path
};

// How process pid maps the file. None also when the process has ended or its mappings cannot
// be read.
Mapping mappingOf(pid_t pid, const MappedIdentity& file);
// The same over pid and every process below it (children, their children, ...), for a
// program started under wrappers that fork (gamescope): Same when one maps the file itself,
// else Other when one maps another file by its path, else None.
Mapping mappingBelow(pid_t pid, const MappedIdentity& file);

}  // namespace quelta::platform
