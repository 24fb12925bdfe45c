// The user's own choices in launcher.json: environment, single client, optional packs.
// Every read goes to the file; nothing is cached.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "core/error.hpp"
#include "core/json.hpp"

namespace quelta::prefs {

// An account the player saved: the sign-in card offers it. Its password is never here; with
// RememberPassword it is in the desktop's keyring.
struct SavedAccount {
  std::string Name;         // as the player typed it, surrounding white space removed
  std::string Environment;  // the environment it was saved in
  bool RememberPassword = false;
  int64_t LastUsed = 0;     // seconds since 1970 (UTC) of its last sign-in; 0: never

  template <class S, class V>
  static void describe(S& self, V& v) {
    v("name", self.Name);
    v("environment", self.Environment);
    v("rememberPassword", self.RememberPassword, json::omitEmpty);
    v("lastUsed", self.LastUsed, json::omitEmpty);
  }
};

struct Prefs {
  config::Environment Environment{"production"};
  // Carried through unchanged; nothing in the launcher sets or reads these two.
  std::map<std::string, bool> Remembered;
  bool Migrated = false;  // set when the file is first created
  bool SingleClient = false;
  // A missing list (null) and an empty one are kept apart so both are written back as read.
  std::map<std::string, std::optional<std::vector<std::string>>> Accounts;
  // Ids of the switched-on optional packs: present with true, or absent.
  std::map<std::string, bool> Optional;
  // The cap on all downloads together in bytes per second; 0: none.
  int64_t DownloadLimit = 0;
  // Pre-loading of the next version when one is announced; absent: on.
  std::optional<bool> Predownload;
  // The cap on pre-loading in bytes per second; 0: half of DownloadLimit, or the launcher's default.
  int64_t PredownloadLimit = 0;
  // The debug lines in the launcher log, as QUELTA_DEBUG gives them for one run.
  bool DebugLog = false;
  // The window's language, such as "de"; "" follows the system.
  std::string Language;
  // In the order they were first saved.
  std::vector<SavedAccount> SavedAccounts;

  template <class S, class V>
  static void describe(S& self, V& v) {
    v("environment", self.Environment.name, json::omitEmpty);
    v("remembered", self.Remembered, json::omitEmpty);
    v("migrated", self.Migrated, json::omitEmpty);
    v("singleClient", self.SingleClient, json::omitEmpty);
    v("accounts", self.Accounts, json::omitEmpty);
    v("optional", self.Optional, json::omitEmpty);
    v("downloadLimit", self.DownloadLimit, json::omitEmpty);
    v("predownload", self.Predownload, json::omitEmpty);
    v("predownloadLimit", self.PredownloadLimit, json::omitEmpty);
    v("debugLog", self.DebugLog, json::omitEmpty);
    v("language", self.Language, json::omitEmpty);
    v("savedAccounts", self.SavedAccounts, json::omitEmpty);
  }
};

// <user config folder>/LumoQuelta/launcher.json, or launcher.json beside the launcher when
// the system has no config folder.
std::string Path();

// One launcher.json and how this process reads it: the default file (Path()) or the one in a
// folder the player named, and the environment the player chose for this run over the stored
// one, if any (launcher.json unchanged). A plain value: copies work on the same file.
class Store {
 public:
  // folder "": the default file; environment absent: the stored one decides.
  explicit Store(std::string folder = "", std::optional<config::Environment> environment = std::nullopt);

  const std::string& path() const { return path_; }

  // The file's record; a missing, unreadable or damaged file gives the default record.
  Prefs Load() const;
  // Read, change, write back, exclusive against every other Load and update of this process.
  Error update(const std::function<void(Prefs&)>& change) const;
  // The environment given to the constructor; else the stored one, with "dev" turned into
  // "production" where IsDev() is false.
  config::Environment EffectiveEnvironment() const;
  bool PackEnabled(const std::string& id) const;
  Error SetPackEnabled(const std::string& id, bool on) const;
  // Stores SingleClient = !multi.
  Error SetMultiClient(bool multi) const;
  // Writes r to path() through a temporary file renamed over it; used by update.
  Error save(Prefs r) const;

 private:
  std::string path_;
  std::optional<config::Environment> environment_;
};

// The developer environment is allowed: QUELTA_DEV reads as true, or the marker file
// ".quelta-dev" is beside the launcher.
bool IsDev();

// The same operations on the default file, for the programs that name no other.
Prefs Load();
Error update(const std::function<void(Prefs&)>& change);
config::Environment EffectiveEnvironment();
bool PackEnabled(const std::string& id);
Error SetPackEnabled(const std::string& id, bool on);
Error SetMultiClient(bool multi);
Error save(Prefs r);

}  // namespace quelta::prefs
