// Signing a tree: the release and timestamp documents, the roots, the keys.
#include <filesystem>
#include <limits>
#include <map>
#include <regex>

#include "core/files.hpp"
#include "core/sha256.hpp"
#include "core/text.hpp"
#include "manifest/manifest.hpp"
#include "publish/publish.hpp"
#include "trust/trust.hpp"

namespace quelta::publish {

namespace {

namespace fs = std::filesystem;

// Signs a publish tree in a chain: release.json covers the manifest and further documents, and
// timestamp.json is built from the bytes of release.json. SignTree writes both into a staged tree,
// while Timestamp renews only the second in a published one; both end in writeTimestamp, so
// release.json must already be on disk by then. Versions are kept nowhere but in the documents
// themselves: the old number is read back and raised by one. Keygen and NextRoot provide the key
// files and the root documents, and parseSize and parseDuration turn option text into numbers.
Error badOption(std::string text) { return Error::wrapping(std::move(text), ErrBadOption); }

// All or nothing: the first key that fails to load ends the call with its error. An empty list is
// refused here, with the role in the message, so callers that get a result hold at least one key.
Result<std::vector<trust::KeyPair>> loadKeys(const std::vector<std::string>& paths, std::string_view role) {
  if (paths.empty()) return Unexpected(badOption(fmt::format("no {} key given", role)));
  std::vector<trust::KeyPair> keys;
  for (const auto& p : paths) {
    auto k = trust::loadKey(p);
    if (!k) return Unexpected(k.error());
    keys.push_back(std::move(*k));
  }
  return keys;
}

// The version in the body of a published document, read without checking (this is our tree).
int64_t versionOf(const std::string& path) {
  auto text = files::readFile(path, trust::MaxDocumentSize);
  // A missing document counts as version 0, so the callers' "+ 1" gives the first one version 1.
  if (!text) return 0;
  auto doc = trust::parseSigned(*text);
  if (!doc) return 0;
  return doc->body.value("version", int64_t{0});
}

// root-N.json files of a tree, by N.
std::map<int64_t, std::string> rootsIn(const std::string& tree) {
  std::map<int64_t, std::string> roots;
  // Nine digits at most keep std::stoll within range. The whole name has to match, so the
  // temporary files of writeDocument, which begin with a dot, are not taken for roots.
  static const std::regex name(R"(root-([0-9]{1,9})\.json)");
  std::error_code ec;
  // With the error code passed in, a folder that cannot be opened gives an empty range instead of
  // an exception, so a first publish without an old tree simply finds no roots.
  for (const auto& e : fs::directory_iterator(tree, ec)) {
    std::smatch m;
    std::string base = e.path().filename().string();
    if (std::regex_match(base, m, name)) roots[std::stoll(m[1])] = e.path().string();
  }
  return roots;
}

Error writeDocument(const std::string& path, std::string_view text) {
  return files::writeAtomic(path, text, "." + files::baseName(path) + "-*.tmp", files::Sync::Now);
}

Error writeTimestamp(const std::string& tree, int64_t version, const std::vector<trust::KeyPair>& keys,
                     std::chrono::seconds expires) {
  auto release = files::readFile(files::join(tree, std::string(trust::ReleaseName)), trust::MaxDocumentSize);
  if (!release) return release.error();
  auto roots = rootsIn(tree);
  // The map is ordered by number, not by name, so its last entry is the newest root: root-10 comes
  // after root-9. A tree without root files is stamped with root version 1.
  int64_t rootVersion = roots.empty() ? 1 : roots.rbegin()->first;
  auto body = trust::timestampBody(version, std::chrono::system_clock::now() + expires, *release,
                                   versionOf(files::join(tree, std::string(trust::ReleaseName))), rootVersion);
  auto doc = trust::signDocument(body, keys);
  if (!doc) return doc.error();
  return writeDocument(files::join(tree, std::string(trust::TimestampName)), *doc);
}

// A key named for the root: a private key file (its public half) or a .pub file of hex.
Result<std::string> publicKeyFrom(const std::string& path) {
  if (path.ends_with(".pub")) {
    auto hex = files::readFile(path, 4096);
    if (!hex) return Unexpected(hex.error());
    std::string h(trimSpace(*hex));
    auto raw = trust::checkedPublicKey(h);
    if (!raw) return Unexpected(badOption(fmt::format("{}: not an Ed25519 public key in hexadecimal", path)));
    return *raw;
  }
  auto key = trust::loadKey(path);
  if (!key) return Unexpected(key.error());
  return key->publicKey;
}

std::optional<std::pair<std::string, std::string>> roleValue(const std::string& s) {
  // Only the first "=" splits, so a file path may contain more of them: "release=a=b.pub" gives
  // the role "release" and the value "a=b.pub".
  size_t eq = s.find('=');
  if (eq == std::string::npos) return std::nullopt;
  std::string role = s.substr(0, eq);
  if (role != "root" && role != "release" && role != "timestamp") return std::nullopt;
  return std::pair{role, s.substr(eq + 1)};
}

// Any other name falls through to the timestamp role, so the name must have passed roleValue
// first. The reference points into root, and callers change the role through it.
trust::Role& roleOf(trust::Root& root, const std::string& name) {
  return name == "root" ? root.root : name == "release" ? root.release : root.timestamp;
}

}  // namespace

std::optional<int64_t> parseSize(std::string_view text) {
  // "iB" has to be tried before "B": "64KiB" also ends in "B", and cutting only that would leave
  // "64Ki", whose last letter is no unit.
  for (std::string_view suffix : {"iB", "B"})
    if (text.size() > suffix.size() && text.ends_with(suffix)) {
      text.remove_suffix(suffix.size());
      break;
    }
  if (text.empty()) return std::nullopt;
  int shift = 0;
  switch (text.back()) {
    case 'K': case 'k': shift = 10; break;
    case 'M': case 'm': shift = 20; break;
    case 'G': case 'g': shift = 30; break;
    case 'T': case 't': shift = 40; break;
  }
  auto n = parseInt(shift ? text.substr(0, text.size() - 1) : text);
  // Comparing with the maximum shifted down catches overflow before the shift below. For "T" the
  // limit is 8388607, while "4G" passes and gives 4 << 30 = 4294967296.
  if (!n || *n <= 0 || *n > (std::numeric_limits<int64_t>::max() >> shift)) return std::nullopt;
  return *n << shift;
}

std::optional<std::chrono::seconds> parseDuration(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int64_t unit = 1;
  switch (text.back()) {
    case 'd': unit = 86400; break;
    case 'h': unit = 3600; break;
    case 'm': unit = 60; break;
    case 's': unit = 1; break;
    // Zero marks text without a unit letter: the last character then stays part of the number, and
    // the factor becomes 1. "90" gives 90 seconds, "7d" gives 7 * 86400 = 604800.
    default: unit = 0;
  }
  auto n = parseInt(unit ? text.substr(0, text.size() - 1) : text);
  if (!n || *n <= 0) return std::nullopt;
  return std::chrono::seconds(*n * (unit ? unit : 1));
}

Error SignTree(const std::string& staging, const std::string& previous, const Signing& signing) {
  // Both key sets are loaded before anything is written, so a missing or unreadable key leaves the
  // staging folder untouched.
  auto releaseKeys = loadKeys(signing.releaseKeys, "release");
  if (!releaseKeys) return releaseKeys.error();
  auto timestampKeys = loadKeys(signing.timestampKeys, "timestamp");
  if (!timestampKeys) return timestampKeys.error();

  // The roots must be in staging before writeTimestamp runs, because it takes the root version
  // from the files it finds there.
  for (const auto& [n, path] : rootsIn(previous)) {
    auto text = files::readFile(path, trust::MaxDocumentSize);
    if (!text) return text.error();
    if (Error err = writeDocument(files::join(staging, files::baseName(path)), *text)) return err;
  }
  auto manifestText = files::readFile(files::join(staging, std::string(trust::ManifestName)));
  if (!manifestText) return manifestText.error();
  auto m = manifest::Parse(*manifestText);
  if (!m) return m.error();
  // The entry is made from the same text that was parsed above, so the version in the release and
  // the covered manifest belong together.
  std::vector<trust::Covered> covered{trust::coveredOf(std::string(trust::ManifestName), *manifestText)};
  for (const auto& doc : signing.documents) {
    auto text = files::readFile(doc, trust::MaxDocumentSize);
    if (!text) return text.error();
    std::string name = files::baseName(doc);
    if (Error err = writeDocument(files::join(staging, name), *text)) return err;
    covered.push_back(trust::coveredOf(name, *text));
  }

  // Counted from the published tree, not from staging: if the old release is version 7, this one
  // is 8.
  int64_t releaseVersion = versionOf(files::join(previous, std::string(trust::ReleaseName))) + 1;
  auto release = trust::signDocument(trust::releaseBody(releaseVersion, m->Version, covered), *releaseKeys);
  if (!release) return release.error();
  if (Error err = writeDocument(files::join(staging, std::string(trust::ReleaseName)), *release)) return err;
  int64_t timestampVersion = versionOf(files::join(previous, std::string(trust::TimestampName))) + 1;
  return writeTimestamp(staging, timestampVersion, *timestampKeys, signing.expires);
}

Error Timestamp(const std::string& tree, const std::vector<std::string>& keyFiles, std::chrono::seconds expires) {
  auto keys = loadKeys(keyFiles, "timestamp");
  if (!keys) return keys.error();
  // The version comes from the very file that is about to be replaced. release.json is only read,
  // so its version and content stay as they are.
  int64_t version = versionOf(files::join(tree, std::string(trust::TimestampName))) + 1;
  return writeTimestamp(tree, version, *keys, expires);
}

Result<std::string> Keygen(const std::string& out) {
  if (files::exists(out)) return Unexpected(badOption(fmt::format("{} exists; a key is never overwritten", out)));
  auto key = trust::generateKey();
  if (!key) return Unexpected(key.error());
  if (Error err = trust::saveKey(*key, out)) return Unexpected(err);
  // The public key is held as raw bytes; the .pub file carries them as hex with a line break,
  // which publicKeyFrom trims off again.
  std::string pub = toHex({reinterpret_cast<const unsigned char*>(key->publicKey.data()), key->publicKey.size()});
  if (Error err = files::writeAtomic(out + ".pub", pub + "\n", ".pub-*.tmp", files::Sync::Now)) return Unexpected(err);
  return key->keyid;
}

Result<std::string> NextRoot(const RootChange& change) {
  trust::Root root;
  if (!change.current.empty()) {
    auto text = files::readFile(change.current, trust::MaxDocumentSize);
    if (!text) return Unexpected(text.error());
    auto current = trust::selfSignedRoot(*text);
    if (!current) return Unexpected(current.error());
    root = *current;
  }
  // Additions come before removals, and the key counts are checked only at the end, so one call
  // can swap a role's only key: one key, then two, then one again.
  for (const auto& item : change.add) {
    auto rv = roleValue(item);
    if (!rv) return Unexpected(badOption(fmt::format("--add-key {}: want ROLE=FILE (root, release, timestamp)", item)));
    auto pub = publicKeyFrom(rv->second);
    if (!pub) return Unexpected(pub.error());
    std::string id = trust::keyIdOf(*pub);
    root.keys[id] = *pub;
    auto& ids = roleOf(root, rv->first).keyids;
    // Adding a key the role already has changes nothing; a second entry would count twice against
    // the threshold below.
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  }
  for (const auto& item : change.remove) {
    auto rv = roleValue(item);
    if (!rv) return Unexpected(badOption(fmt::format("--remove-key {}: want ROLE=KEYID", item)));
    auto& ids = roleOf(root, rv->first).keyids;
    auto it = std::find(ids.begin(), ids.end(), rv->second);
    if (it == ids.end()) return Unexpected(badOption(fmt::format("--remove-key {}: the {} role has no such key", item, rv->first)));
    ids.erase(it);
  }
  for (const auto& item : change.thresholds) {
    auto rv = roleValue(item);
    // A malformed item leaves n empty as well, so the one check below covers both cases and rv is
    // only used when it holds a value.
    auto n = rv ? parseInt(rv->second) : std::nullopt;
    if (!n || *n < 1) return Unexpected(badOption(fmt::format("--threshold {}: want ROLE=N", item)));
    roleOf(root, rv->first).threshold = *n;
  }
  // Keys no role names any more are left out of the new root.
  for (auto it = root.keys.begin(); it != root.keys.end();) {
    bool used = false;
    for (const auto* r : {&root.root, &root.release, &root.timestamp})
      used = used || std::find(r->keyids.begin(), r->keyids.end(), it->first) != r->keyids.end();
    // erase returns the following entry, which keeps the loop valid while it deletes. A key shared
    // by two roles stays until neither lists it.
    it = used ? std::next(it) : root.keys.erase(it);
  }
  for (const auto* r : {&root.root, &root.release, &root.timestamp}) {
    // The empty check stands on its own, so a first root needs at least one added key for each of
    // the three roles, whatever the thresholds are.
    if (r->keyids.empty() || r->threshold > static_cast<int64_t>(r->keyids.size()))
      return Unexpected(badOption("every role needs at least as many keys as its threshold"));
  }
  std::vector<trust::KeyPair> signers;
  for (const auto& path : change.sign) {
    auto k = trust::loadKey(path);
    if (!k) return Unexpected(k.error());
    signers.push_back(std::move(*k));
  }
  // The number follows from the current root, so changing root 3 gives root 4. The signed text is
  // only returned; storing it is left to the caller.
  return trust::signDocument(trust::rootBodyOf(root.version + 1, root), signers);
}

}  // namespace quelta::publish
