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

  template <class S, class V>
  static void describe(S& self, V& v) {
    v("environment", self.Environment.name, json::omitEmpty);
    v("remembered", self.Remembered, json::omitEmpty);
    v("migrated", self.Migrated, json::omitEmpty);
    v("singleClient", self.SingleClient, json::omitEmpty);
    v("accounts", self.Accounts, json::omitEmpty);
    v("optional", self.Optional, json::omitEmpty);
    v("downloadLimit", self.DownloadLimit, json::omitEmpty);
  }
};

// <user config folder>/LumoQuelta/launcher.json, or launcher.json beside the launcher when
// the system has no config folder; DIR/launcher.json after UseFolder(DIR).
std::string Path();
// Makes Path() name launcher.json in dir for the rest of the process ("" restores the default).
// Called once at start-up, before any other thread reads the preferences.
void UseFolder(std::string dir);

// The file's record; a missing, unreadable or damaged file gives the default record.
Prefs Load();

// Read, change, write back, exclusive against every other Load and update of this process.
Error update(const std::function<void(Prefs&)>& change);

// The developer environment is allowed: QUELTA_DEV reads as true, or the marker file
// ".quelta-dev" is beside the launcher.
bool IsDev();

// The stored environment, with "dev" turned into "production" where IsDev() is false; the one
// given to UseEnvironment instead, once it was called.
config::Environment EffectiveEnvironment();
// Makes EffectiveEnvironment answer env for the rest of the process, launcher.json unchanged
// (a command-line choice). Called once at start-up, before other threads read it.
void UseEnvironment(config::Environment env);

bool PackEnabled(const std::string& id);
Error SetPackEnabled(const std::string& id, bool on);
// Stores SingleClient = !multi.
Error SetMultiClient(bool multi);

// Writes r to Path() through a temporary file renamed over it; used by update.
Error save(Prefs r);

}  // namespace quelta::prefs
