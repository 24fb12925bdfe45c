// Making the documents: the bodies of each role and their signatures (the publisher's side).
#include <chrono>

#include "core/sha256.hpp"
#include "trust/keys.hpp"
#include "trust/trust.hpp"

namespace quelta::trust {

namespace {

// Each inner pair of a text and a value becomes an object member, so this gives {"keyids": [...],
// "threshold": n}, the shape roleFrom reads back.
nlohmann::json roleOf(const std::vector<std::string>& keyids, int64_t threshold) {
  return {{"keyids", keyids}, {"threshold", threshold}};
}

std::vector<std::string> idsOf(const std::vector<KeyPair>& keys) {
  std::vector<std::string> ids;
  for (const auto& k : keys) ids.push_back(k.keyid);
  return ids;
}

nlohmann::json coveredJson(const Covered& c) { return {{"name", c.name}, {"sha256", c.sha256}, {"size", c.size}}; }

}  // namespace

// Thresholds are written as given. A threshold below 1 or above the role's number of distinct keys
// is refused only when roleFrom reads the document.
nlohmann::json rootBody(int64_t version, const RootKeys& keys) {
  Root root;
  root.version = version;
  // The key table is shared by the three roles, so a key serving two of them is stored once under
  // its id and named in both roles.
  for (const auto* role : {&keys.root, &keys.release, &keys.timestamp})
    for (const auto& k : *role) root.keys[k.keyid] = k.publicKey;
  root.root = {idsOf(keys.root), keys.rootThreshold};
  root.release = {idsOf(keys.release), keys.releaseThreshold};
  root.timestamp = {idsOf(keys.timestamp), keys.timestampThreshold};
  return rootBodyOf(version, root);
}

// The version written is the argument; root.version is not looked at. Each map key must be keyIdOf
// of its raw key, or rootFrom refuses the document.
nlohmann::json rootBodyOf(int64_t version, const Root& root) {
  nlohmann::json keys = nlohmann::json::object();
  for (const auto& [id, pub] : root.keys) keys[id] = {{"keytype", "ed25519"}, {"public", toHex({reinterpret_cast<const unsigned char*>(pub.data()), pub.size()})}};
  return {{"type", "root"},
          {"version", version},
          {"keys", keys},
          {"roles",
           {{"root", roleOf(root.root.keyids, root.root.threshold)},
            {"release", roleOf(root.release.keyids, root.release.threshold)},
            {"timestamp", roleOf(root.timestamp.keyids, root.timestamp.threshold)}}}};
}

nlohmann::json releaseBody(int64_t version, int64_t manifestVersion, const std::vector<Covered>& documents) {
  // Starting from an explicit array keeps an empty release as [], where a default json value would
  // be null and checkRelease would refuse it.
  nlohmann::json list = nlohmann::json::array();
  for (const auto& d : documents) list.push_back(coveredJson(d));
  return {{"type", "release"}, {"version", version}, {"manifestVersion", manifestVersion}, {"documents", list}};
}

// The digest and size cover releaseText byte for byte, so the release must be signed and final
// first; even a changed space afterwards no longer matches.
nlohmann::json timestampBody(int64_t version, std::chrono::system_clock::time_point expires,
                             std::string_view releaseText, int64_t releaseVersion, int64_t rootVersion) {
  return {{"type", "timestamp"},
          {"version", version},
          {"expires", formatTime(expires)},
          {"release", coveredJson(coveredOf(std::string(ReleaseName), releaseText))},
          {"releaseVersion", releaseVersion},
          {"rootVersion", rootVersion}};
}

Covered coveredOf(std::string name, std::string_view data) {
  return {std::move(name), sha256Hex(data), static_cast<int64_t>(data.size())};
}

// Fractions of a second are dropped by rounding down: 07:08:09.9 on 5 March 2024 gives
// "2024-03-05T07:08:09Z", the 20-character layout parseTime demands.
std::string formatTime(std::chrono::system_clock::time_point t) {
  auto secs = std::chrono::floor<std::chrono::seconds>(t);
  auto days = std::chrono::floor<std::chrono::days>(secs);
  std::chrono::year_month_day date{days};
  std::chrono::hh_mm_ss time{secs - days};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), time.hours().count(),
                     time.minutes().count(), time.seconds().count());
}

// The signatures cover the canonical text of body, not the indented document returned. parseSigned
// rebuilds that text, so the outer layout is free. One key that fails to sign fails the whole
// call; with no keys the result parses but meets no threshold.
Result<std::string> signDocument(const nlohmann::json& body, const std::vector<KeyPair>& keys) {
  auto text = canonical(body);
  if (!text) return Unexpected(text.error());
  nlohmann::json sigs = nlohmann::json::array();
  for (const auto& k : keys) {
    auto sig = signMessage(k, *text);
    if (!sig) return Unexpected(sig.error());
    sigs.push_back({{"keyid", k.keyid}, {"sig", toHex({reinterpret_cast<const unsigned char*>(sig->data()), sig->size()})}});
  }
  nlohmann::json doc = {{"signed", body}, {"signatures", sigs}};
  return doc.dump(1) + "\n";
}

}  // namespace quelta::trust
