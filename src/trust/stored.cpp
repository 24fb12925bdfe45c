// What the launcher keeps between runs: the newest root, the versions seen and the release.
#include "core/files.hpp"
#include "trust/trust.hpp"

namespace quelta::trust {

Result<Stored> loadStored(const std::string& path) {
  auto text = files::readFile(path, 4 * MaxDocumentSize);
  if (!text) {
    if (isNotExist(text.error())) return Stored{};
    return Unexpected(text.error());
  }
  nlohmann::json v = nlohmann::json::parse(*text, nullptr, false);
  Stored s;
  try {
    if (!v.is_object()) throw std::runtime_error("not an object");
    s.root = v.value("root", "");
    s.timestampVersion = v.value("timestampVersion", int64_t{0});
    s.timestampExpires = v.value("timestampExpires", "");
    s.releaseVersion = v.value("releaseVersion", int64_t{0});
    s.release = v.value("release", "");
  } catch (const std::exception&) {
    return Unexpected(Error::ofType(ErrBadSignature, fmt::format("signature check failed: {} is damaged", path), {}));
  }
  return s;
}

Error saveStored(const std::string& path, const Stored& s) {
  nlohmann::json v = {{"root", s.root},
                      {"timestampVersion", s.timestampVersion},
                      {"timestampExpires", s.timestampExpires},
                      {"releaseVersion", s.releaseVersion},
                      {"release", s.release}};
  if (Error err = files::mkdirAll(files::parentDir(path), 0700)) return err;
  return files::writeAtomic(path, v.dump(1) + "\n", files::baseName(path) + ".*.tmp", files::Sync::Now, 0600);
}

}  // namespace quelta::trust
