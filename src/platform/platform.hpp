// What the launcher asks of the operating system. Each system has its own implementation
// folder (linux/ here); callers see only these declarations.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/files.hpp"

namespace quelta::platform {

// Absolute path of the running executable: where it was started from, also after that file
// was replaced (the path then names the new file).
Result<std::string> executablePath();

// The user's home folder: $HOME, else the account database; empty when neither tells.
std::string homeDir();

// Per-user folders after the system's conventions (on Linux the XDG base directories, whose
// relative values are ignored). Empty when the system cannot tell.
std::string userConfigDir();
std::string userCacheDir();

// The user's data folder ($XDG_DATA_HOME, else ~/.local/share); empty when the system cannot
// tell.
std::string userDataDir();
// The user's desktop: $XDG_DESKTOP_DIR, else ~/Desktop; empty when the system cannot tell.
std::string userDesktopDir();
// The user's state folder, for what the launcher keeps about its own runs (its logs):
// $XDG_STATE_HOME, else ~/.local/state (on Windows the local application data folder); empty
// when the system cannot tell.
std::string userStateDir();

// The folder for temporary files; never empty.
std::string tempDir();

// The folder for this user's live markers (locks, sockets), created when missing:
// $XDG_RUNTIME_DIR/LumoQuelta when that variable names an absolute folder of this user that
// group and others cannot write, else "LumoQuelta-" + uid in the temporary folder. Either is
// made 0700 and used only when it is a real folder (not a link) of this user that group and
// others cannot write; anything else is an error, so another user can neither pre-create it
// nor redirect it.
Result<std::string> runtimeDir();

// The system and processor names used in channel names and the agent string:
// "linux", "windows", "darwin"; "amd64", "arm64", "386".
std::string_view systemName();
std::string_view archName();

struct ScreenSize {
  int width = 0;
  int height = 0;
};

// The primary screen's size in physical pixels, as the X server (which the game draws
// through) has it: the primary output's mode, else the output at 0,0, else the first active
// one, else the X screen's size. Without DISPLAY, the Wayland compositor's output at 0,0 (else
// its first one). 0x0 (unknown) without either display or on any failure.
ScreenSize primaryScreenSize();

// The machine's host name; empty when it cannot be read.
std::string hostName();

// One network interface as the system lists it, whatever its state.
struct NetworkInterface {
  std::string name;
  std::string hardwareAddress;  // raw bytes, as long as the link type makes them; may be empty
  bool loopback = false;
};

// Every network interface with a link layer, up or down, in the system's order. Empty when
// the list cannot be read.
std::vector<NetworkInterface> networkInterfaces();

// Opens an existing file for reading and keeps writers out while the descriptor is open: a
// read lease, so that a writer's open waits until the descriptor closes (a non-blocking one
// fails with EWOULDBLOCK). While some process has the file open for writing, fails with
// "open PATH: text file busy". Where the system grants no lease (another user's file, a
// network file system, leases switched off) the file is opened without one. The lease stops
// neither a rename nor a deletion: check sameFile before relying on the name. Other failures
// are "open PATH: reason".
Result<files::Fd> openDenyingWriters(const std::string& path);

// Whether path names the file open on fd (same device and inode); false when either cannot be
// examined.
bool sameFile(int fd, const std::string& path);

}  // namespace quelta::platform
