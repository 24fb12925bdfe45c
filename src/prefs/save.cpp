#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "core/files.hpp"
#include "prefs/prefs.hpp"

namespace quelta::prefs {

namespace {

using namespace std::chrono_literals;

// Waits before each further rename attempt; something may hold the file for a moment.
constexpr std::chrono::milliseconds renameRetryDelays[] = {20ms, 40ms, 60ms, 80ms};

// Built by hand to keep the two empty cases apart: a missing list becomes null, an empty one [].
json::Value encodeAccounts(const Prefs& r) {
  json::Value accounts = json::Value::object();
  for (const auto& [name, list] : r.Accounts) {
    json::Value value;  // null for a missing list
    if (list) {
      value = json::Value::array();
      for (const auto& item : *list) value.push_back(item);
    }
    accounts[name] = std::move(value);
  }
  return accounts;
}

// Opening truncates the existing file before the new text is written, so this is the fallback and
// not the first choice.
Error writeDirect(const std::string& path, std::string_view text) {
  files::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd) return Error::system(errno, "open", path);
  if (auto err = files::FdWriter(fd.get(), path).write(text)) return err;
  if (auto err = fd.close()) return Error::system(err.code(), "close", path);
  return {};
}

Error writeTemp(files::TempFile& tmp, std::string_view text) {
  if (auto err = tmp.write(text)) return err;
  // Flushed before the rename, so that the final name does not come to stand for data still
  // unwritten after a crash.
  if (auto err = tmp.sync()) return err;
  if (auto err = tmp.close()) return err;
  if (::chmod(tmp.path().c_str(), 0644) != 0) return Error::system(errno, "chmod", tmp.path());
  return {};
}

// Tries at once, then up to four more times after waits of 20 + 40 + 60 + 80 = 200 ms in all; the
// result is the last attempt's error, or none.
Error renameWithRetries(files::TempFile& tmp, const std::string& target) {
  Error err = tmp.commit(target);
  for (auto delay : renameRetryDelays) {
    if (!err) break;
    std::this_thread::sleep_for(delay);
    err = tmp.commit(target);
  }
  return err;
}

// Keys in record order, two blanks of indentation, a final line end.
std::string encode(const Prefs& r) {
  json::Value doc = json::encode(r);
  // An empty map was omitted by the encoder and stays omitted.
  if (doc.contains("accounts")) doc["accounts"] = encodeAccounts(r);
  return json::dump(doc, 2) + "\n";
}

}  // namespace

Error Store::save(Prefs r) const {
  r.Environment = r.Environment.Normalize();
  const std::string& path = path_;
  if (auto info = files::lstat(path); !info && isNotExist(info.error())) r.Migrated = true;
  std::string dir = files::parentDir(path);
  if (auto err = files::mkdirAllDurably(dir, 0755)) return err;
  std::string text = encode(r);

  auto tmp = files::TempFile::create(dir, "launcher.json.*.tmp");
  if (!tmp) return writeDirect(path, text);
  if (auto err = writeTemp(*tmp, text)) return err;  // the temporary file goes with tmp
  if (!renameWithRetries(*tmp, path)) return files::syncPath(dir);  // the new file stays after a power cut
  tmp->discard();
  return writeDirect(path, text);
}

}  // namespace quelta::prefs
