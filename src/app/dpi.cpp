/*
 * Decides whether the client executable should carry the high-DPI layer and rewrites its stored
 * value to match. syncDPICompat derives the wish from the wrapper's presence, setDPILayer reads
 * the value and writes it back, and dpiLayers between them works on text alone. The store is
 * touched only when the rewrite reports a change.
 */
#include "app/dpi.hpp"

#include <vector>

#include "app/app.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "platform/compat_layers.hpp"
#include "prefs/prefs.hpp"
#include "qxd9/qxd9.hpp"

namespace quelta::app {

namespace {

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The tokens are views into s and must not outlive it. White space at the end leaves start at
// s.size(), so no empty token is added.
std::vector<std::string_view> fields(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && isSpace(s[i])) ++i;
    size_t start = i;
    while (i < s.size() && !isSpace(s[i])) ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

// The store in folder, or beside the default launcher.json.
platform::CompatLayers compatLayers(const std::string& folder) {
  return platform::CompatLayers(folder.empty() ? files::parentDir(prefs::Path()) : folder);
}

}  // namespace

// For example, "~ WIN7RTM HIGHDPIAWARE" with want false becomes "~ WIN7RTM", "HIGHDPIAWARE" alone
// is erased, and an empty value with want true becomes "~ HIGHDPIAWARE".
DpiRewrite dpiLayers(std::string_view value, bool want) {
  std::vector<std::string_view> kept;
  bool had = false;
  bool ownChoice = false;
  for (std::string_view token : fields(value)) {
    // The leading mark is dropped here and put back once below, so it never counts as a layer that
    // would keep the value alive.
    if (token == "~") continue;
    if (equalFold(token, HighDPIAware)) {
      had = true;
      continue;
    }
    if (equalFold(token, "DPIUNAWARE") || equalFold(token, "GDIDPISCALING")) ownChoice = true;
    kept.push_back(token);
  }
  if (want && (had || ownChoice)) return {};
  if (!want && !had) return {};
  if (want) kept.push_back(HighDPIAware);
  if (kept.empty()) return {.erase = true, .changed = true};
  std::string out = "~";
  for (std::string_view token : kept) (out += ' ') += token;
  return {.value = std::move(out), .changed = true};
}

Result<bool> setDPILayer(const std::string& exe, bool want, const std::string& folder) {
  platform::CompatLayers store = compatLayers(folder);
  auto value = store.get(exe);
  if (!value) return Unexpected(value.error());
  DpiRewrite next = dpiLayers(value->value_or(""), want);
  if (!next.changed) return false;
  Error err = next.erase ? store.remove(exe) : store.set(exe, next.value);
  if (err) return Unexpected(err);
  return true;
}

void App::syncDPICompat(const std::string& exe) {
  bool wrapper = qxd9::Installed(Config.GameDir);
  auto changed = setDPILayer(exe, !wrapper, files::parentDir(Preferences.path()));
  // A failure ends in a note and does not reach the caller.
  if (!changed) return note("dpi: compatibility layer for {}: {}", exe, changed.error());
  if (!*changed) return;
  if (wrapper)
    note("dpi: {} removed for {} (the shim handles DPI itself)", HighDPIAware, exe);
  else
    note("dpi: {} set for {} (sharp, native resolutions with Windows scaling)", HighDPIAware, exe);
}

}  // namespace quelta::app
