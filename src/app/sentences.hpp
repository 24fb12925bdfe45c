// The texts src/app makes for the player, as patterns, so that a front end can show them in
// the player's language. English is the source: src/app composes its texts from these
// patterns ("{}" stands for a value: an account, an error's text, a count, a machine name),
// and the translation catalogues of the window and of lumo-cli use each pattern as the key of
// its translation. A text made from no pattern (an error's own lower-case text) stays English.
//
// QUELTA_SENTENCE marks a pattern for the tools that collect the catalogues' English (lupdate,
// xgettext); it is the pattern itself.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#define QUELTA_SENTENCE(context, pattern) pattern

namespace quelta::app::sentences {

// Sign-in and play.
inline constexpr const char* AlreadyPlaying = QUELTA_SENTENCE("app", "{} is already playing.");
inline constexpr const char* GameRunning = QUELTA_SENTENCE("app", "The game is already running.");
inline constexpr const char* LaunchFailed = QUELTA_SENTENCE("app", "Could not start the game: {}");
inline constexpr const char* InGameMulti =
    QUELTA_SENTENCE("app", "{} is in game. Sign in again to play another account.");
inline constexpr const char* Playing = QUELTA_SENTENCE("app", "Playing - close the game to play again.");
inline constexpr const char* CheckingCredentials = QUELTA_SENTENCE("app", "Checking credentials...");
inline constexpr const char* SignedIn = QUELTA_SENTENCE("app", "Signed in - launching Lumo Quelta...");
// The account service's answers (auth::Message).
inline constexpr const char* BadCredentials = QUELTA_SENTENCE("app", "Unknown user or wrong password.");
inline constexpr const char* Banned = QUELTA_SENTENCE("app", "This account is banned.");
inline constexpr const char* HardwareBanned = QUELTA_SENTENCE("app", "This machine is banned.");
inline constexpr const char* EmailUnverified =
    QUELTA_SENTENCE("app", "Verify your email address before logging in.");
inline constexpr const char* Investigation = QUELTA_SENTENCE("app", "This account is under investigation.");
inline constexpr const char* Maintenance =
    QUELTA_SENTENCE("app", "The server is in maintenance. Please try again soon.");
inline constexpr const char* NotAuthorized = QUELTA_SENTENCE("app", "This account is not authorized.");
inline constexpr const char* ServerError = QUELTA_SENTENCE("app", "Server error. Please try again.");
inline constexpr const char* Unreachable = QUELTA_SENTENCE("app", "Could not reach the server.");

// Saved accounts.
inline constexpr const char* NoKeyring =
    QUELTA_SENTENCE("app", "No keyring is available: the password is not saved.");
inline constexpr const char* PasswordNotSaved = QUELTA_SENTENCE("app", "The password is not saved: {}");
inline constexpr const char* AccountNotSaved = QUELTA_SENTENCE("app", "The account is not saved: {}");
inline constexpr const char* NoSavedPassword =
    QUELTA_SENTENCE("app", "No password is saved for {}: type it to sign in.");

// Saving the options.
inline constexpr const char* SettingNotSaved = QUELTA_SENTENCE("app", "Could not save the setting: {}");
inline constexpr const char* GraphicsNotSaved =
    QUELTA_SENTENCE("app", "Could not save the graphics settings: {}");
inline constexpr const char* DisplayNotInstalled = QUELTA_SENTENCE(
    "app",
    "Resolution and fullscreen live in a game file, so they can only be saved once the game has "
    "finished downloading.");
inline constexpr const char* VideoNotSaved = QUELTA_SENTENCE("app", "Could not save the video settings: {}");
inline constexpr const char* LauncherSettingsNotSaved =
    QUELTA_SENTENCE("app", "Could not save the launcher settings: {}");
inline constexpr const char* EnvironmentNotSaved =
    QUELTA_SENTENCE("app", "Could not save the environment: {}");

// The servers to choose from.
inline constexpr const char* LiveLabel = QUELTA_SENTENCE("app", "Live server");
inline constexpr const char* LiveDescription =
    QUELTA_SENTENCE("app", "Live server: the real game, your characters and progress.");
inline constexpr const char* TestLabel = QUELTA_SENTENCE("app", "Test server");
inline constexpr const char* TestDescription = QUELTA_SENTENCE(
    "app",
    "Test server: try new patches before they go live. Separate accounts and characters, data may "
    "be wiped, bugs expected. Your live account and characters are not affected.");
inline constexpr const char* DevLabel = QUELTA_SENTENCE("app", "Dev ({}, VPN)");
inline constexpr const char* DevDescription =
    QUELTA_SENTENCE("app", "Dev server ({}): development only, needs the VPN.");
inline constexpr const char* DevName = QUELTA_SENTENCE("app", "Dev server");

// Progress of an update run.
inline constexpr const char* CheckingForUpdates = QUELTA_SENTENCE("app", "Checking for updates...");
inline constexpr const char* PreparingFiles = QUELTA_SENTENCE("app", "Preparing game files...");
inline constexpr const char* VerifyingFiles = QUELTA_SENTENCE("app", "Verifying game files...");
inline constexpr const char* VerifyingFilesCounted = QUELTA_SENTENCE("app", "Verifying game files");
inline constexpr const char* RemovedOptional = QUELTA_SENTENCE("app", "Removed {} optional file(s)");
inline constexpr const char* UpToDate = QUELTA_SENTENCE("app", "Up to date.");
inline constexpr const char* Downloading = QUELTA_SENTENCE("app", "Downloading {} update(s)...");
inline constexpr const char* RepairedPermissions =
    QUELTA_SENTENCE("app", "Repaired the permissions of {} file(s)");
inline constexpr const char* RepairingPermissions = QUELTA_SENTENCE("app", "Repairing permissions");
inline constexpr const char* Republished =
    QUELTA_SENTENCE("app", "A new game version was just published - getting the new file list...");
inline constexpr const char* Updating = QUELTA_SENTENCE("app", "Updating");
inline constexpr const char* DownloadingFiles = QUELTA_SENTENCE("app", "Downloading");
inline constexpr const char* Installing = QUELTA_SENTENCE("app", "Installing");
inline constexpr const char* UpdateComplete = QUELTA_SENTENCE("app", "Update complete.");
inline constexpr const char* RemovingOldLauncher = QUELTA_SENTENCE("app", "Removing the old launcher...");

// Pre-loading the next version.
inline constexpr const char* CheckingNextVersion = QUELTA_SENTENCE("app", "Checking for the next version...");
inline constexpr const char* VerifyingPreloaded = QUELTA_SENTENCE("app", "Verifying pre-loaded files");
inline constexpr const char* Preloading = QUELTA_SENTENCE("app", "Pre-loading");
inline constexpr const char* PreloadingFiles = QUELTA_SENTENCE("app", "Pre-loading {} file(s) of version {}...");
inline constexpr const char* PreloadedShare = QUELTA_SENTENCE("app", "Next version: {} % pre-loaded");
inline constexpr const char* PreloadPaused =
    QUELTA_SENTENCE("app", "Pre-loading paused while the game files are updated");

// The crash notice.
inline constexpr const char* CrashTitle =
    QUELTA_SENTENCE("app", "The launcher stopped unexpectedly last time");
inline constexpr const char* CrashText = QUELTA_SENTENCE(
    "app",
    "A crash report was saved on this computer. Nothing was sent anywhere. You can look at it, or "
    "copy it to paste it where you ask for help.");

// The graphics options' choices.
inline constexpr const char* QualityLow = QUELTA_SENTENCE("app", "Low");
inline constexpr const char* QualityMedium = QUELTA_SENTENCE("app", "Medium");
inline constexpr const char* QualityHigh = QUELTA_SENTENCE("app", "High");
inline constexpr const char* QualityUltra = QUELTA_SENTENCE("app", "Ultra");
inline constexpr const char* CounterOff = QUELTA_SENTENCE("app", "Off");
inline constexpr const char* CounterCompact = QUELTA_SENTENCE("app", "Compact");
inline constexpr const char* CounterDetailed = QUELTA_SENTENCE("app", "Detailed");

// Every pattern above.
std::span<const char* const> All();

// pattern with each "{}" replaced by the next value; a missing value leaves "{}".
std::string FillAll(std::string_view pattern, std::span<const std::string> values);
template <class... Values>
std::string Fill(std::string_view pattern, const Values&... values) {
  const std::array<std::string, sizeof...(Values)> all{std::string(values)...};
  return FillAll(pattern, all);
}

// The pattern a text was made from, and its values in order.
struct Made {
  const char* pattern;
  std::vector<std::string> values;
};
// The pattern that text was made from, when one fits: a pattern without values matches only
// itself; "{}" matches one or more characters. None for any other text.
std::optional<Made> MadeFrom(std::string_view text);

}  // namespace quelta::app::sentences
