// The published tree is plain static files: Debian's nginx serves it as well as the devserver.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "e2e.hpp"
#include "support/signed_tree.hpp"
#include "manifest/cache.hpp"
#include "support/nginx.hpp"

namespace quelta::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::Nginx;
using testing::programPath;
using testing::Subprocess;

// What one update run did and left behind.
struct UpdateResult {
  std::vector<std::string> phases;
  std::vector<std::string> updated;            // sorted
  std::map<std::string, std::string> digests;  // every file of the game folder but the cache
};

std::map<std::string, std::string> digestsBelow(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    std::string rel = e.path().lexically_relative(dir).generic_string();
    // The cache records modification times, which differ from one install to the next.
    if (!e.is_regular_file() || rel == manifest::cacheFileName) continue;
    out[rel] = manifest::HashFile(e.path().string()).value_or("unreadable");
  }
  return out;
}

// One server's copy of the tree (at www/launcher) and the player who updates from it.
class Site {
 public:
  Site(const std::string& www, std::string base)
      : www_(www), base_(std::move(base)), player_(base_ + "/manifest.json") {}

  std::string tree() const { return www_ + "/launcher"; }

  // Publishes with the program, as an operator would.
  void publish(int version) {
    const DemoGame& game = demoGame();
    std::vector<std::string> args = {programPath("lumo-publish"),
                                     "--out",
                                     tree(),
                                     "--base-url",
                                     base_,
                                     "--version",
                                     std::to_string(version),
                                     "--game",
                                     version == 1 ? game.v1 : game.v2,
                                     "--pack",
                                     "reshade=" + game.pack,
                                     "--parts",
                                     "4",
                                     "--zstd-level",
                                     "1",
                                     "--release-key",
                                     testing::developmentKeysDir() + "/release.key",
                                     "--timestamp-key",
                                     testing::developmentKeysDir() + "/timestamp.key",
                                     "--quiet"};
    if (version > 1) args.insert(args.end(), {"--previous", game.v1 + "@1"});
    auto ran = Subprocess::run(args, {{"PATH", "/usr/bin:/bin"}});
    ASSERT_EQ(ran.exitCode, 0) << ran.err;
  }

  UpdateResult update() {
    auto ran = player_.cli({"update", "--json"});
    EXPECT_EQ(ran.exitCode, 0) << base_ << ": " << ran.err;
    auto reports = parseReports(ran.out);
    EXPECT_TRUE(reports.has_value()) << reports.error().text();
    UpdateResult run;
    if (!reports) return run;
    run.phases = phases(*reports);
    for (const auto& r : withMessage(*reports, "Updating")) run.updated.push_back(r.file);
    std::sort(run.updated.begin(), run.updated.end());
    run.digests = digestsBelow(player_.gameDir());
    auto m = readManifest(tree());
    EXPECT_TRUE(m.has_value());
    if (m) {
      EXPECT_THAT(folderProblems(player_.gameDir(), *m), IsEmpty()) << base_;
    }
    return run;
  }

 private:
  std::string www_;
  std::string base_;
  Player player_;
};

// Everything but the manifest, whose addresses name the server.
std::map<std::string, std::string> filesOfTree(const std::string& tree) {
  auto all = digestsBelow(tree);
  // Each names its server's addresses, and so does the release that signs it.
  for (const char* named : {"manifest.json", "release.json", "timestamp.json"}) all.erase(named);
  return all;
}

TEST(Servers, NginxAndTheDevserverGiveTheSameInstallAndUpdate) {
  if (!Nginx::available()) GTEST_SKIP() << Nginx::Program << " is not installed";
  ASSERT_FALSE(demoGame().v1.empty());
  testing::TempDir work;

  std::string devWww = work.file("devserver");
  auto dev = devserver::Server::start({.root = devWww + "/launcher", .tlsPort = -1});
  ASSERT_TRUE(dev.has_value()) << dev.error().text();
  std::string nginxWww = work.file("nginx");
  fs::create_directories(nginxWww);
  auto nginx = Nginx::start(nginxWww);
  ASSERT_TRUE(nginx.has_value()) << nginx.error().text();

  Site viaDevserver(devWww, (*dev)->url() + "/launcher");
  Site viaNginx(nginxWww, (*nginx)->url() + "/launcher");
  for (int version : {1, 2}) {
    SCOPED_TRACE(::testing::Message() << "version " << version);
    viaDevserver.publish(version);
    viaNginx.publish(version);
    ASSERT_EQ(filesOfTree(viaDevserver.tree()), filesOfTree(viaNginx.tree()));

    UpdateResult fromDevserver = viaDevserver.update();
    UpdateResult fromNginx = viaNginx.update();
    EXPECT_EQ(fromNginx.phases, fromDevserver.phases);
    EXPECT_EQ(fromNginx.updated, fromDevserver.updated);
    EXPECT_TRUE(fromNginx.digests == fromDevserver.digests) << "the game folders differ";
    if (version == 1) {
      EXPECT_THAT(fromNginx.phases,
                  ElementsAre("Checking for updates...", "Downloading", "Installing",
                              "Verifying game files", "Update complete."));
    } else {
      EXPECT_THAT(fromNginx.updated, ::testing::Not(IsEmpty()));
      EXPECT_EQ(fromNginx.phases.back(), "Update complete.");
    }
  }
}

}  // namespace
}  // namespace quelta::e2e
