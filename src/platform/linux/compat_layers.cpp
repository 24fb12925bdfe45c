#include "platform/compat_layers.hpp"

#include "core/files.hpp"
#include "core/json.hpp"
#include "core/text.hpp"

namespace quelta::platform {

const Error ErrCompatLayerNotString = Error::make("compatibility layer value is not a string");

namespace {

constexpr std::string_view StoreName = "compat-layers.json";

// The store's object; an empty one when the file is missing.
Result<json::Value> load(const std::string& path) {
  auto text = files::readFile(path);
  if (!text) {
    // Only absence counts as empty; if a permission or read error did too, set would replace the
    // whole file with a single entry.
    if (isNotExist(text.error())) return json::Value::object();
    return Unexpected(text.error());
  }
  auto doc = json::parse(*text);
  if (!doc) return Unexpected(wrapf(doc.error(), "damaged {}", path));
  if (!doc->is_object()) return Unexpected(errorf("damaged {}: not a JSON object", path));
  return std::move(*doc);
}

Error store(const std::string& path, const json::Value& doc) {
  if (Error err = files::mkdirAllDurably(files::parentDir(path), 0755)) return err;
  return files::writeAtomic(path, json::dump(doc, 2) + "\n", "compat-layers.json.*.tmp",
                            files::Sync::Now, 0644);
}

}  // namespace

CompatLayers::CompatLayers(const std::string& folder) : path_(files::join(folder, StoreName)) {}

Result<std::optional<std::string>> CompatLayers::get(const std::string& exe) const {
  auto doc = load(path_);
  if (!doc) return Unexpected(doc.error());
  auto it = doc->find(exe);
  if (it == doc->end()) return std::nullopt;
  if (!it->is_string())
    return Unexpected(Error::ofType(
        ErrCompatLayerNotString,
        fmt::format("{}: {} holds a {}, not a string", path_, quote(exe), json::typeName(*it)),
        {}));
  return it->get<std::string>();
}

Error CompatLayers::set(const std::string& exe, const std::string& value) const {
  auto doc = load(path_);
  if (!doc) return doc.error();
  (*doc)[exe] = value;
  return store(path_, *doc);
}

Error CompatLayers::remove(const std::string& exe) const {
  auto doc = load(path_);
  if (!doc) return doc.error();
  // erase returns how many names it removed, so 0 means the file, or its absence, can stay as it
  // is.
  if (doc->erase(exe) == 0) return {};
  return store(path_, *doc);
}

}  // namespace quelta::platform
