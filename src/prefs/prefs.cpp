#include "prefs/prefs.hpp"

#include <optional>

#include <cstdlib>
#include <mutex>

#include "core/files.hpp"
#include "platform/platform.hpp"

namespace quelta::prefs {

namespace {

constexpr const char* fileName = "launcher.json";
constexpr const char* devMarker = ".quelta-dev";

std::mutex mu;  // every Load and read-change-write of this process

// damaged, when given, tells whether a file was there but could not be read as preferences.
Prefs load(bool* damaged = nullptr) {
  Prefs defaults;
  auto text = files::readFile(Path());
  if (!text) return defaults;
  auto r = json::decodeDocument<Prefs>(*text);
  if (!r) {
    if (damaged) *damaged = true;
    return defaults;
  }
  r->Environment = r->Environment.Normalize();
  return std::move(*r);
}

// Copies a damaged preferences file to "launcher.json.bad", replacing an older copy.
void keepDamaged(const std::string& path) {
  auto text = files::readFile(path);
  if (!text) return;
  ignoreError(files::writeAtomic(path + ".bad", *text, "launcher.json.bad.*.tmp", files::Sync::Now),
              "the copy of a damaged file is a courtesy; the defaults are used either way");
}

// The value reads as a boolean true; false, other words and "" do not.
bool parsesTrue(std::string_view value) {
  return value == "1" || value == "t" || value == "T" || value == "true" || value == "TRUE" || value == "True";
}

}  // namespace

std::string& chosenFolder() {
  static std::string dir;
  return dir;
}

void UseFolder(std::string dir) { chosenFolder() = std::move(dir); }

std::string Path() {
  if (!chosenFolder().empty()) return files::join(chosenFolder(), fileName);
  std::string dir = platform::userConfigDir();
  if (dir.empty()) return files::join(config::ExeDir(), fileName);
  return files::join(files::join(dir, "LumoQuelta"), fileName);
}

Prefs Load() {
  std::lock_guard lock(mu);
  return load();
}

Error update(const std::function<void(Prefs&)>& change) {
  std::lock_guard lock(mu);
  bool damaged = false;
  Prefs r = load(&damaged);
  // The change replaces a damaged file; the player may still want what was in it.
  // A copy, not a move: the file still exists for the save, which then adds nothing of its own.
  if (damaged) keepDamaged(Path());
  change(r);
  return save(std::move(r));
}

bool IsDev() {
  const char* value = std::getenv("QUELTA_DEV");
  if (value != nullptr && parsesTrue(value)) return true;
  return files::stat(files::join(config::ExeDir(), devMarker)).has_value();
}

std::optional<config::Environment>& chosenEnvironment() {
  static std::optional<config::Environment> env;
  return env;
}

void UseEnvironment(config::Environment env) { chosenEnvironment() = std::move(env); }

config::Environment EffectiveEnvironment() {
  if (chosenEnvironment()) return *chosenEnvironment();
  config::Environment e = Load().Environment;
  if (e == config::Dev && !IsDev()) return config::Production;
  return e;
}

bool PackEnabled(const std::string& id) {
  Prefs r = Load();
  auto it = r.Optional.find(id);
  return it != r.Optional.end() && it->second;
}

Error SetPackEnabled(const std::string& id, bool on) {
  return update([&](Prefs& r) {
    if (on) r.Optional[id] = true;
    else r.Optional.erase(id);
  });
}

Error SetMultiClient(bool multi) {
  return update([&](Prefs& r) { r.SingleClient = !multi; });
}

}  // namespace quelta::prefs
