/*
 * Keeps the Wine settings of all environments in one JSON file, read afresh by each Load and
 * Update, with nothing cached in between. Both hold fileMu and go through read(), which turns a
 * missing file into an empty record. Update then edits one entry and rewrites the whole file.
 */
#include "wine/settings.hpp"

#include <mutex>

#include "core/files.hpp"

namespace quelta::wine {

namespace {

constexpr int64_t maxFileBytes = 1 << 20;

// Read-change-write of the file is exclusive within this process.
std::mutex fileMu;

}  // namespace

SettingsFile::SettingsFile(std::string folder) : path_(files::join(folder, "wine.json")) {}

Result<Stored> SettingsFile::read() const {
  auto text = files::readFile(path_, maxFileBytes);
  if (!text) {
    // No folder for it (or a file in the folder's place) holds no settings either.
    if (isNotExist(text.error()) || isKind(text.error(), ErrorKind::NotDir)) return Stored{};
    return Unexpected(text.error());
  }
  auto stored = json::decodeDocument<Stored>(*text);
  if (!stored) return Unexpected(Error::wrap(stored.error(), files::baseName(path_)));
  return stored;
}

Result<Settings> SettingsFile::Load(const std::string& environment) const {
  std::lock_guard lock(fileMu);
  auto stored = read();
  if (!stored) return Unexpected(stored.error());
  auto found = stored->Environments.find(environment);
  return found == stored->Environments.end() ? Settings{} : found->second;
}

Error SettingsFile::Update(const std::string& environment, const std::function<void(Settings&)>& change) const {
  std::lock_guard lock(fileMu);
  auto stored = read();
  if (!stored) return stored.error();
  // operator[] adds a default entry for an environment not stored yet, so change starts from the
  // same defaults Load gives. fileMu is held meanwhile, so change must not call Load or Update.
  change(stored->Environments[environment]);
  if (Error err = files::mkdirAll(files::parentDir(path_), 0755)) return err;
  return files::writeAtomic(path_, json::dump(json::encode(*stored), 2) + "\n", "wine.json.*.tmp", files::Sync::Now);
}

}  // namespace quelta::wine
