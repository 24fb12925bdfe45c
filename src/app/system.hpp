// What the front ends need of the system around them: the screen, how a process ended, this
// build's version and file, web addresses and the desktop's opener, and the network errors a
// hint is given for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "platform/platform.hpp"
#include "platform/process.hpp"

namespace quelta::app {

// The primary screen's size in physical pixels, as the X server the game draws through has
// it, else the Wayland compositor's output; 0x0 when unknown (neither display, any failure).
using ScreenSize = platform::ScreenSize;
ScreenSize PrimaryScreenSize();

// How a process ended: the exit code, or the signal that ended it.
using ExitStatus = platform::ExitStatus;
// The status a game client's exit error was made from; nullopt for any other error.
std::optional<ExitStatus> ExitStatusOf(const Error& exitErr);

// This build's version as shown ("dev" for a development build, else "v1.2.3" and the like).
std::string LauncherVersion();
// Any version in the same form: trimmed, "dev" when empty, a "v" in front of a leading digit.
std::string VersionLabel(std::string_view version);

// The launcher file that a self-update started from this program checks and replaces: the
// AppImage it runs in, else "lumo-launcher" beside it ("lumo-launcher" when its own path is
// unknown).
std::string LauncherFileBeside();

// An absolute http or https address with a host, without space around it: the only kind of
// address a link hands to the desktop.
bool IsWebAddress(std::string_view address);
// Hands address to the desktop's opener (xdg-open) without a shell and without waiting; the
// caller decides which addresses may go (IsWebAddress).
Error OpenWithDesktop(const std::string& address);

// The address with any password replaced by "xxxxx", fit to be shown.
std::string RedactedAddress(std::string_view address);

// Whether err is one of a server that was never reached (no such host, refused, timed out
// while connecting).
bool Unreachable(const Error& err);
// Whether err is one of a TLS handshake that a server speaking another protocol (plain HTTP,
// most often) answered.
bool AnsweredWithoutTls(const Error& err);

// A download rate cap as curl's --limit-rate reads it ("800k", "5M": 1024 steps, "0" none), in
// bytes per second; nullopt for anything else.
std::optional<int64_t> ParseRate(std::string_view text);

}  // namespace quelta::app
