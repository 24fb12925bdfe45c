// Signed releases for tests, made with the development keys (keys/development-only) the
// default build trusts, so every test runs the launcher on the signed path.
//
//   serveSignedRelease(server, "/", [&] { return std::vector{trust::coveredOf("manifest.json", text)}; }, 7);
//   ASSERT_FALSE(signTree(tree));   // release.json and timestamp.json for tree/manifest.json
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "support/test_server.hpp"
#include "trust/trust.hpp"

namespace quelta::testing {

std::string developmentKeysDir();
const trust::KeyPair& developmentKey(std::string_view role);  // "root", "release", "timestamp"

struct SignedRelease {
  std::string release;
  std::string timestamp;
};
struct ReleasePlan {
  std::vector<trust::Covered> documents;
  int64_t manifestVersion = 0;
  int64_t version = 1;
  int64_t timestampVersion = 1;
  int64_t rootVersion = 1;
  std::chrono::system_clock::time_point expires = std::chrono::system_clock::now() + std::chrono::hours(24 * 7);
  // Empty: the development keys of the role.
  std::vector<trust::KeyPair> releaseKeys, timestampKeys;
};
SignedRelease signRelease(const ReleasePlan& plan);

// Serves prefix + "release.json" and prefix + "timestamp.json", signed afresh on each request
// over what plan() gives then.
void serveSignedRelease(TestServer& server, const std::string& prefix, std::function<ReleasePlan()> plan);

// Writes release.json and timestamp.json into tree, covering its manifest.json and the
// documents named (files in tree).
Error signTree(const std::string& tree, const std::vector<std::string>& documents = {});

}  // namespace quelta::testing
