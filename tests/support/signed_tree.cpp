/*
 * Builds a signed release document and a timestamp document that covers it, then serves the pair
 * or writes it into a folder. signRelease() does the signing for both uses, with the plan's own
 * keys or, where it gives none, the development keys, which are loaded once and kept.
 * serveSignedRelease() signs anew for each request, while signTree() makes its plan from the files
 * it finds in the tree.
 */
#include "support/signed_tree.hpp"

#include <map>
#include <mutex>

#include "core/files.hpp"

namespace quelta::testing {

std::string developmentKeysDir() { return QUELTA_DEVELOPMENT_KEYS; }

const trust::KeyPair& developmentKey(std::string_view role) {
  static std::mutex mu;
  static std::map<std::string, trust::KeyPair, std::less<>> keys;
  // Held over lookup, load and insert, so threads asking at the same time load a key once. The
  // reference returned outlives the lock because a map's elements stay in place when others are
  // added.
  std::lock_guard lock(mu);
  auto it = keys.find(role);
  if (it != keys.end()) return it->second;
  auto key = trust::loadKey(files::join(developmentKeysDir(), std::string(role) + ".key"));
  if (!key) throw std::runtime_error(key.error().text());
  return keys.emplace(std::string(role), *key).first->second;
}

SignedRelease signRelease(const ReleasePlan& plan) {
  auto releaseKeys = plan.releaseKeys.empty() ? std::vector{developmentKey("release")} : plan.releaseKeys;
  auto timestampKeys = plan.timestampKeys.empty() ? std::vector{developmentKey("timestamp")} : plan.timestampKeys;
  SignedRelease out;
  out.release = trust::signDocument(trust::releaseBody(plan.version, plan.manifestVersion, plan.documents), releaseKeys)
                    .value_or("");
  // The timestamp is made over the finished text of the release, signatures included, so the
  // release has to be signed first. A signing that fails leaves an empty string.
  out.timestamp = trust::signDocument(trust::timestampBody(plan.timestampVersion, plan.expires, out.release,
                                                           plan.version, plan.rootVersion),
                                      timestampKeys)
                      .value_or("");
  return out;
}

void serveSignedRelease(TestServer& server, const std::string& prefix, std::function<ReleasePlan()> plan) {
  auto answer = [plan](bool timestamp) {
    // plan() runs in the handler, not when the route is set up, so a test can change what it
    // captures between requests. Each request signs both documents and sends one.
    return [plan, timestamp](const ServerRequest&, ServerResponse& r) {
      SignedRelease s = signRelease(plan());
      r.contentType = "application/json";
      r.body = timestamp ? s.timestamp : s.release;
    };
  };
  server.route(prefix + std::string(trust::ReleaseName), answer(false));
  server.route(prefix + std::string(trust::TimestampName), answer(true));
}

Error signTree(const std::string& tree, const std::vector<std::string>& documents) {
  auto manifestText = files::readFile(files::join(tree, std::string(trust::ManifestName)));
  if (!manifestText) return manifestText.error();
  // Parsing without exceptions: text that is not JSON gives a value that is no object, and the
  // manifest version becomes 0. Such a manifest is still covered and signed, so a test can serve a
  // broken one.
  nlohmann::json m = nlohmann::json::parse(*manifestText, nullptr, false);
  ReleasePlan plan;
  plan.manifestVersion = m.is_object() ? m.value("version", int64_t{0}) : 0;
  plan.documents.push_back(trust::coveredOf(std::string(trust::ManifestName), *manifestText));
  for (const auto& name : documents) {
    auto text = files::readFile(files::join(tree, name));
    if (!text) return text.error();
    plan.documents.push_back(trust::coveredOf(name, *text));
  }
  SignedRelease s = signRelease(plan);
  // An Error that converts to true is a failure; the timestamp is then not written.
  if (Error err = files::writeAtomic(files::join(tree, std::string(trust::ReleaseName)), s.release, ".release-*.tmp",
                                     files::Sync::Later))
    return err;
  return files::writeAtomic(files::join(tree, std::string(trust::TimestampName)), s.timestamp, ".timestamp-*.tmp",
                            files::Sync::Later);
}

}  // namespace quelta::testing
