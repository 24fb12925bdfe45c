#include "prefs/prefs.hpp"

#include <optional>

#include <cstdlib>
#include <mutex>

#include "core/env.hpp"
#include "core/files.hpp"
#include "platform/platform.hpp"

namespace quelta::prefs {

namespace {

constexpr const char* fileName = "launcher.json";
constexpr const char* devMarker = ".quelta-dev";

std::mutex mu;  // every Load and read-change-write of this process

// damaged, when given, tells whether a file was there but could not be read as preferences.
Prefs load(const std::string& path, bool* damaged = nullptr) {
  Prefs defaults;
  auto text = files::readFile(path);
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

std::string Path() {
  std::string dir = platform::userConfigDir();
  if (dir.empty()) return files::join(config::ExeDir(), fileName);
  return files::join(files::join(dir, "LumoQuelta"), fileName);
}

Store::Store(std::string folder, std::optional<config::Environment> environment)
    : path_(folder.empty() ? Path() : files::join(folder, fileName)), environment_(std::move(environment)) {}

Prefs Store::Load() const {
  std::lock_guard lock(mu);
  return load(path_);
}

Error Store::update(const std::function<void(Prefs&)>& change) const {
  std::lock_guard lock(mu);
  bool damaged = false;
  Prefs r = load(path_, &damaged);
  // The change replaces a damaged file; the player may still want what was in it.
  // A copy, not a move: the file still exists for the save, which then adds nothing of its own.
  if (damaged) keepDamaged(path_);
  change(r);
  return save(std::move(r));
}

bool IsDev() {
  if (parsesTrue(envValue("QUELTA_DEV"))) return true;
  return files::stat(files::join(config::ExeDir(), devMarker)).has_value();
}

config::Environment Store::EffectiveEnvironment() const {
  if (environment_) return *environment_;
  config::Environment e = Load().Environment;
  if (e == config::Dev && !IsDev()) return config::Production;
  return e;
}

bool Store::PackEnabled(const std::string& id) const {
  Prefs r = Load();
  auto it = r.Optional.find(id);
  return it != r.Optional.end() && it->second;
}

Error Store::SetPackEnabled(const std::string& id, bool on) const {
  return update([&](Prefs& r) {
    if (on) r.Optional[id] = true;
    else r.Optional.erase(id);
  });
}

Error Store::SetMultiClient(bool multi) const {
  return update([&](Prefs& r) { r.SingleClient = !multi; });
}

Prefs Load() { return Store().Load(); }
Error update(const std::function<void(Prefs&)>& change) { return Store().update(change); }
config::Environment EffectiveEnvironment() { return Store().EffectiveEnvironment(); }
bool PackEnabled(const std::string& id) { return Store().PackEnabled(id); }
Error SetPackEnabled(const std::string& id, bool on) { return Store().SetPackEnabled(id, on); }
Error SetMultiClient(bool multi) { return Store().SetMultiClient(multi); }
Error save(Prefs r) { return Store().save(std::move(r)); }

}  // namespace quelta::prefs
