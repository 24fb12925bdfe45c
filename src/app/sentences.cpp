/*
 * Composes the player's texts from patterns, and finds the pattern and values again from a
 * finished text so that a front end can translate it. FillAll does the first; MadeFrom does the
 * second by splitting each pattern of one constant table into its literal parts, matching these
 * against the text and keeping the best fit. The table never changes, so the calls need no order.
 */
#include "app/sentences.hpp"

#include <array>

namespace quelta::app::sentences {

namespace {

constexpr std::string_view place = "{}";

// MadeFrom recognises only what is listed here, so a new pattern in the header needs an entry too.
// The order matters just for fits with equally much literal text: the earlier one stays.
const auto all = std::to_array<const char*>({
    AlreadyPlaying, GameRunning, LaunchFailed, InGameMulti, Playing, CheckingCredentials, SignedIn,
    BadCredentials, Banned, HardwareBanned, EmailUnverified, Investigation, Maintenance, NotAuthorized,
    ServerError, Unreachable, NoKeyring, PasswordNotSaved, AccountNotSaved, NoSavedPassword,
    SettingNotSaved, GraphicsNotSaved, DisplayNotInstalled, VideoNotSaved, LauncherSettingsNotSaved,
    EnvironmentNotSaved, LiveLabel, LiveDescription, TestLabel, TestDescription, DevLabel,
    DevDescription, DevName, CheckingForUpdates, PreparingFiles, VerifyingFiles, VerifyingFilesCounted,
    RemovedOptional, UpToDate, Downloading, RepairedPermissions, RepairingPermissions, Republished, Updating, DownloadingFiles, Installing, UpdateComplete,
    RemovingOldLauncher, CheckingNextVersion, VerifyingPreloaded, Preloading,
    PreloadingFiles, PreloadedShare, PreloadPaused, CrashTitle, CrashText, QualityLow, QualityMedium, QualityHigh, QualityUltra,
    CounterOff, CounterCompact, CounterDetailed,
});

// The literal parts of a pattern, around its places.
std::vector<std::string_view> literals(std::string_view pattern) {
  // One more part than there are places, empty ones included: "{} is already playing." gives ""
  // and " is already playing.". The parts are views into pattern, which must outlive them.
  std::vector<std::string_view> out;
  for (size_t at = 0;;) {
    size_t next = pattern.find(place, at);
    out.push_back(pattern.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at));
    if (next == std::string_view::npos) return out;
    at = next + place.size();
  }
}

// The values between the literals, each at least one character long; none when text does
// not have the literals in their order.
std::optional<std::vector<std::string>> valuesOf(std::string_view text, const std::vector<std::string_view>& parts) {
  const std::string_view first = parts.front(), last = parts.back();
  if (parts.size() == 1) return text == first ? std::optional(std::vector<std::string>{}) : std::nullopt;
  // The length test keeps first and last from claiming the same characters of a short text.
  if (!text.starts_with(first) || !text.ends_with(last) || text.size() < first.size() + last.size())
    return std::nullopt;
  std::string_view rest = text.substr(first.size(), text.size() - first.size() - last.size());
  std::vector<std::string> values;
  for (size_t i = 1; i + 1 < parts.size(); ++i) {
    // Searching from 1 leaves the value at least one character. "12 file(s) of version 7" is cut
    // at 2, giving "12" and leaving "7" as the last value.
    size_t at = rest.find(parts[i], 1);
    if (rest.empty() || at == std::string_view::npos) return std::nullopt;
    values.emplace_back(rest.substr(0, at));
    rest.remove_prefix(at + parts[i].size());
  }
  if (rest.empty()) return std::nullopt;
  values.emplace_back(rest);
  return values;
}

}  // namespace

std::span<const char* const> All() { return all; }

std::string FillAll(std::string_view pattern, std::span<const std::string> values) {
  std::string out;
  size_t used = 0;
  for (size_t at = 0;;) {
    size_t next = pattern.find(place, at);
    if (next == std::string_view::npos) return out.append(pattern.substr(at));
    out.append(pattern.substr(at, next - at));
    // Only pattern is searched, so a "{}" inside a value stays plain text. Surplus values are
    // ignored.
    out.append(used < values.size() ? values[used++] : std::string(place));
    at = next + place.size();
  }
}

std::optional<Made> MadeFrom(std::string_view text) {
  // The most literal text first, so that "{} is already playing." never takes a text that a
  // longer pattern explains.
  std::optional<Made> best;
  size_t bestLiteral = 0;
  for (const char* pattern : all) {
    auto parts = literals(pattern);
    auto values = valuesOf(text, parts);
    if (!values) continue;
    size_t literal = 0;
    for (auto p : parts) literal += p.size();
    // "Could not start the game: X is already playing." fits two patterns: LaunchFailed wins with
    // 26 literal characters against 20.
    if (!best || literal > bestLiteral) {
      best = Made{pattern, std::move(*values)};
      bestLiteral = literal;
    }
  }
  return best;
}

}  // namespace quelta::app::sentences
