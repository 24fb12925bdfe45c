// The tree's release.json and timestamp.json, signed by the server itself when it has keys:
// over the manifest as it is on disk and the documents the server makes, so a test that
// rewrites the manifest or answers with another client configuration stays on the signed path.
#include <array>

#include "core/files.hpp"
#include "devserver/state.hpp"

namespace quelta::devserver {

namespace {

// The channels whose self-update document the release lists (the document is the same for
// every channel; its name carries the channel).
constexpr std::array knownChannels{"win7-amd64", "win10-amd64", "linux-amd64", "linux-appimage"};

// The version a document of the tree states, or 1.
int64_t treeVersion(const std::string& root, std::string_view name) {
  auto text = files::readFile(files::join(root, std::string(name)), trust::MaxDocumentSize);
  auto doc = text ? trust::parseSigned(*text) : Result<trust::Signed>(Unexpected(Error::make("none")));
  int64_t v = doc ? doc->body.value("version", int64_t{0}) : 0;
  return v > 0 ? v : 1;
}

}  // namespace

Error Server::State::loadSigningKeys() {
  if (opts.signingKeys.empty()) return {};
  auto release = trust::loadKey(files::join(opts.signingKeys, "release.key"));
  if (!release) return release.error();
  auto timestamp = trust::loadKey(files::join(opts.signingKeys, "timestamp.key"));
  if (!timestamp) return timestamp.error();
  releaseKey = std::move(*release);
  timestampKey = std::move(*timestamp);
  return {};
}

Server::State::ManifestFacts Server::State::manifestFacts(std::string_view text) const {
  std::lock_guard lock(factsMu);
  if (lastManifest && lastManifestText == text) return *lastManifest;
  ManifestFacts facts;
  nlohmann::json m = nlohmann::json::parse(text, nullptr, false);
  if (m.is_object() && m.contains("version") && m["version"].is_number_integer()) facts.version = m["version"].get<int64_t>();
  facts.covered = trust::coveredOf(std::string(trust::ManifestName), text);
  lastManifestText.assign(text);
  lastManifest = facts;
  return facts;
}

Result<std::string> Server::State::releaseDocument() const {
  // Without a tree (or its manifest) the release covers the server's own documents only.
  std::vector<trust::Covered> covered;
  int64_t manifestVersion = 0;
  auto manifestText = opts.root.empty() ? Result<std::string>(Unexpected(Error::make("no tree")))
                                        : files::readFile(files::join(opts.root, std::string(trust::ManifestName)));
  if (manifestText) {
    ManifestFacts facts = manifestFacts(*manifestText);
    manifestVersion = facts.version;
    covered.push_back(std::move(facts.covered));
  }
  std::vector<std::string> configs{clientConfig()};
  std::vector<std::string> builds;
  if (!opts.launcherFile.empty()) builds = {selfUpdateDocument(false)};
  if (!opts.launcherFile.empty() && https) builds.push_back(selfUpdateDocument(true));
  // What setAnswer put in place of the server's own documents is the operator's: listed too.
  {
    std::lock_guard lock(mu);
    std::string docPrefix = std::string(SelfUpdateBasePath) + "/launcher-";
    for (const auto& [path, answer] : answers) {
      if (path == ClientConfigPath) configs = {answer.second};
      if (path == ManifestPath) covered.push_back(trust::coveredOf(std::string(trust::ManifestName), answer.second));
      if (path.starts_with(docPrefix) && path.ends_with(".json"))
        covered.push_back(trust::coveredOf(files::baseName(path), answer.second));
    }
  }
  for (const auto& c : configs) covered.push_back(trust::coveredOf(std::string(trust::ClientConfigName), c));
  std::vector<std::string> channels(knownChannels.begin(), knownChannels.end());
  channels.insert(channels.end(), opts.launcherChannels.begin(), opts.launcherChannels.end());
  for (const auto& channel : channels) {
    if (!servesChannel(channel)) continue;
    for (const auto& b : builds) covered.push_back(trust::coveredOf("launcher-" + channel + ".json", b));
  }
  auto body = trust::releaseBody(treeVersion(opts.root, trust::ReleaseName), manifestVersion, covered);
  return trust::signDocument(body, {*releaseKey});
}

bool Server::State::signedDocument(std::string_view rel, httplib::Response& res, const Plan& plan) {
  if (!releaseKey || (rel != trust::ReleaseName && rel != trust::TimestampName)) return false;
  auto release = releaseDocument();
  if (!release) {
    notFound(res);
    return true;
  }
  if (rel == trust::ReleaseName) {
    sendJson(res, 200, *release, plan);
    return true;
  }
  auto body = trust::timestampBody(treeVersion(opts.root, trust::TimestampName),
                                   std::chrono::system_clock::now() + std::chrono::hours(24 * 7), *release,
                                   treeVersion(opts.root, trust::ReleaseName), 1);
  auto doc = trust::signDocument(body, {*timestampKey});
  if (!doc) {
    notFound(res);
    return true;
  }
  sendJson(res, 200, *doc, plan);
  return true;
}

}  // namespace quelta::devserver
