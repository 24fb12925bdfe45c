// A small game service for the app tests: game files served by digest and a manifest that
// lists them, on a real loopback server, plus a game folder and an App pointed at both.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.hpp"
#include "core/sha256.hpp"
#include "manifest/manifest.hpp"
#include "support/signed_tree.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"

namespace quelta::app::testing {

using quelta::testing::TempDir;
using quelta::testing::TestServer;

class GameService {
 public:
  TestServer server;
  manifest::Manifest m;

  // The release beside the manifest lists what publish() and sign() put there, signed with
  // the development keys.
  GameService() {
    quelta::testing::serveSignedRelease(server, "/", [this] {
      std::lock_guard lock(signedMu_);
      return quelta::testing::ReleasePlan{.documents = signed_, .manifestVersion = signedVersion_};
    });
  }
  // Lists body under name in the release (replacing what it listed under that name).
  void sign(const std::string& name, std::string_view body, int64_t manifestVersion = -1) {
    std::lock_guard lock(signedMu_);
    std::erase_if(signed_, [&](const trust::Covered& c) { return c.name == name; });
    signed_.push_back(trust::coveredOf(name, body));
    if (manifestVersion >= 0) signedVersion_ = manifestVersion;
  }

  // Adds a base file served at /files/<digest>.
  manifest::Entry& add(const std::string& path, const std::string& content) {
    m.Files.push_back(entryFor(path, content));
    return m.Files.back();
  }
  manifest::Entry entryFor(const std::string& path, const std::string& content) {
    std::string digest = sha256Hex(content);
    server.serveBytes("/files/" + digest, content);
    return manifest::Entry{.Path = path,
                           .SHA256 = digest,
                           .Size = static_cast<int64_t>(content.size()),
                           .URL = server.url("/files/" + digest)};
  }
  // Serves the manifest as it stands now at /manifest.json, with an ETag when given.
  void publish(const std::string& etag = "") {
    auto text = m.Bytes();
    ASSERT_TRUE(text) << text.error().text();
    sign("manifest.json", *text, m.Version);
    if (etag.empty()) {
      server.serveBytes("/manifest.json", *text, "application/json");
    } else {
      server.serveWithETag("/manifest.json", *text, etag, "application/json");
    }
  }
  std::string manifestURL() const { return server.url("/manifest.json"); }

 private:
  std::mutex signedMu_;
  std::vector<trust::Covered> signed_;
  int64_t signedVersion_ = 0;
};

// Records every report of a run.
class Reports {
 public:
  Progress callback() {
    return [this](const UpdateState& s) {
      std::lock_guard lock(mu_);
      all_.push_back(s);
    };
  }
  std::vector<UpdateState> all() const {
    std::lock_guard lock(mu_);
    return all_;
  }
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const auto& s : all()) out.push_back(s.Message);
    return out;
  }
  // Messages with repeats of the same message in a row folded into one.
  std::vector<std::string> phases() const {
    std::vector<std::string> out;
    for (const auto& msg : messages()) {
      if (out.empty() || out.back() != msg) out.push_back(msg);
    }
    return out;
  }
  bool saw(const std::string& message) const {
    for (const auto& msg : messages()) {
      if (msg == message) return true;
    }
    return false;
  }

 private:
  mutable std::mutex mu_;
  std::vector<UpdateState> all_;
};

struct AppFixture : ::testing::Test {
  GameService service;
  TempDir game;
  TempDir cacheDir;
  App a;
  std::vector<std::string> notes;
  std::mutex notesMu;
  std::set<std::string> enabledPacks;

  void SetUp() override {
    a.Config.GameDir = game.path();
    a.Config.ManifestURL = service.manifestURL();
    a.Client = http::newAPIClient();
    a.Download = http::newDownloadClient();
    a.ManifestCacheDir = cacheDir.path();
    a.Limits.manifestRetryWaits = {std::chrono::milliseconds(1), std::chrono::milliseconds(1)};
    a.PackEnabled = [this](const std::string& id) { return enabledPacks.contains(id); };
    a.OnNote = [this](const std::string& n) {
      std::lock_guard lock(notesMu);
      notes.push_back(n);
    };
  }

  std::vector<std::string> notesSoFar() {
    std::lock_guard lock(notesMu);
    return notes;
  }
};

// A tar.zst of the given files, made with the real tar and zstd tools.
inline std::string makeArchive(const std::vector<std::pair<std::string, std::string>>& entries,
                               const std::string& zstdFlags = "-q") {
  TempDir src;
  for (const auto& [path, content] : entries) src.write("tree/" + path, content);
  std::string out = src.file("a.tar.zst");
  std::string cmd = "tar -C '" + src.file("tree") + "' -cf - . | zstd " + zstdFlags + " -c > '" + out + "'";
  if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "could not make the archive: " << cmd;
  return src.read("a.tar.zst");
}

}  // namespace quelta::app::testing
