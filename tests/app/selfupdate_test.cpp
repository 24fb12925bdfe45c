/*
 * Runs the launcher's self-update against a local test server, with a small shell script standing
 * for the installed launcher in a folder of its own. The fixture publishes a build together with a
 * signed JSON document that gives its version, digest and address. Each test then changes the
 * channel, the file or the document and calls SelfUpdate, or runSelfUpdate with a mode. The
 * outcome is read from the result, from the server's request counts and from what is left in the
 * install folder.
 */
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/sha256.hpp"
#include "game_service.hpp"
#include "support/matchers.hpp"

namespace quelta::app {
namespace {

using namespace std::chrono_literals;
using quelta::testing::ErrorHas;
using quelta::testing::ErrorIs;
using quelta::testing::TempDir;
using testing::AppFixture;

const std::string docPath = "/launcher/launcher-win7-amd64.json";
const std::string buildPath = "/launcher/builds/lumo-launcher";

// A launcher file in a folder of its own and a service publishing another build of it.
struct SelfUpdateTest : AppFixture {
  // The base SetUp has to come first, because the lines after it already use the service and the
  // app. The next build is published here, so a test that changes nothing finds an update waiting.
  void SetUp() override {
    AppFixture::SetUp();
    a.Config.SelfUpdateBase = service.server.url("/launcher/");
    a.LauncherChannel = "win7-amd64";
    a.LauncherFile = install.write("lumo-launcher", running);
    ::chmod(a.LauncherFile.c_str(), 0755);
    publish(next);
  }
  // An empty digest means the real one of the build. A test passes its own digest to publish a
  // document that spells it differently from what sha256Hex gives.
  void publish(const std::string& build, const std::string& digest = "") {
    service.server.serveBytes(buildPath, build);
    std::string doc = R"({"version":"v0.5.0","sha256":")" + (digest.empty() ? sha256Hex(build) : digest) +
                      R"(","url":")" + service.server.url(buildPath) + R"("})";
    serveDocument(doc);
  }
  // The self-update document, listed in the signed release.
  void serveDocument(const std::string& doc) {
    // The same text is served and signed, so the document matches its entry in the signed release.
    // Changing only one of the two would test the signature instead of the update.
    service.server.serveBytes(docPath, doc, "application/json");
    service.sign("launcher-win7-amd64.json", doc);
  }
  // Adds up document and build requests, so zero means that not even the check went out.
  size_t requests() const {
    return service.server.requestCount(docPath) + service.server.requestCount(buildPath);
  }

  TempDir install;
  std::string running = "#!/bin/sh\necho running build\n";
  std::string next = "#!/bin/sh\necho next build\n";
};

TEST_F(SelfUpdateTest, SameBuildInOtherLetterCaseDownloadsNothing) {
  std::string digest = sha256Hex(running);
  // The digest has to be compared without regard to letter case. Otherwise the launcher would take
  // its own build for a new one and download it. The cast to unsigned char is needed because
  // toupper is undefined for negative values.
  for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  publish(running, digest);
  auto restarting = SelfUpdate(a, background());
  ASSERT_TRUE(restarting) << restarting.error().text();
  EXPECT_FALSE(*restarting);
  EXPECT_EQ(service.server.requestCount(docPath), 1u);
  EXPECT_EQ(service.server.requestCount(buildPath), 0u);
  EXPECT_EQ(install.read("lumo-launcher"), running);
}

TEST_F(SelfUpdateTest, IncompleteDocumentFetchesNoBuild) {
  // This document has no url.
  serveDocument(R"({"version":"v0.5.0","sha256":")" + sha256Hex(next) + R"("})");
  EXPECT_THAT(SelfUpdate(a, background()).error(), ErrorIs(selfupdate::ErrIncompleteManifest));
  // Dropping the first character leaves 63 hex digits where a SHA-256 has 64. A digest that is
  // present but too short is refused like a missing field, before the build is requested.
  serveDocument(R"({"sha256":")" + sha256Hex(next).substr(1) + R"(","url":")" + service.server.url(buildPath) + R"("})");
  EXPECT_THAT(SelfUpdate(a, background()).error(), ErrorIs(selfupdate::ErrIncompleteManifest));
  EXPECT_EQ(service.server.requestCount(buildPath), 0u);
}

TEST_F(SelfUpdateTest, OffWithoutAnyRequestForDevBuildsAndSystemFolders) {
  struct Case {
    const char* channel;
    std::string file;
    SelfUpdateResult want;
  } cases[] = {
      {"dev", a.LauncherFile, SelfUpdateResult::OffDev},
      {"win7-amd64", "/opt/lumo/lumo-launcher", SelfUpdateResult::OffSystem},
      {"win7-amd64", "/usr/bin/lumo-launcher", SelfUpdateResult::OffSystem},
      {"win7-amd64", "/app/bin/lumo-launcher", SelfUpdateResult::OffSystem},
  };
  // The dev case keeps the writable launcher file, so only the channel can switch the update off.
  // The other cases have a real channel, so only the folder can. Being off is a result and not an
  // error, and SelfUpdate reports it as false.
  for (const auto& c : cases) {
    a.LauncherChannel = c.channel;
    a.LauncherFile = c.file;
    auto report = runSelfUpdate(a, background(), SelfUpdateMode::Relaunch);
    ASSERT_TRUE(report) << c.file << ": " << report.error().text();
    EXPECT_EQ(report->Result, c.want) << c.file;
    EXPECT_EQ(SelfUpdate(a, background()), false) << c.file;
  }
  EXPECT_EQ(requests(), 0u);
  EXPECT_EQ(install.read("lumo-launcher"), running);
}

TEST_F(SelfUpdateTest, LastUpdatesFilesAreGoneAfterTheNextStartAlsoForDev) {
  for (const char* channel : {"dev", "win7-amd64"}) {
    install.write("lumo-launcher.old", "the build before");
    install.write("lumo-launcher.new", "a download cut short");
    a.LauncherChannel = channel;
    // Publishing the running build leaves nothing to install, so the .old and .new files can only
    // disappear through the clean-up at the start.
    publish(running);
    ASSERT_TRUE(SelfUpdate(a, background())) << channel;
    EXPECT_THAT(install.names(), ::testing::ElementsAre("lumo-launcher")) << channel;
  }
}

TEST_F(SelfUpdateTest, CheckTellsInstallReplaces) {
  // Check, Install and Check again follow one another on the same folder: the first must leave the
  // build undownloaded, and the last must find the swapped file to be current.
  auto checked = runSelfUpdate(a, background(), SelfUpdateMode::Check);
  ASSERT_TRUE(checked) << checked.error().text();
  EXPECT_EQ(checked->Result, SelfUpdateResult::Available);
  EXPECT_EQ(checked->Published.Version, "v0.5.0");
  EXPECT_EQ(checked->Channel, "win7-amd64");
  EXPECT_EQ(service.server.requestCount(buildPath), 0u);

  auto installed = runSelfUpdate(a, background(), SelfUpdateMode::Install);
  ASSERT_TRUE(installed) << installed.error().text();
  EXPECT_EQ(installed->Result, SelfUpdateResult::Updated);
  EXPECT_EQ(install.read("lumo-launcher"), next);

  auto again = runSelfUpdate(a, background(), SelfUpdateMode::Check);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Result, SelfUpdateResult::Current);
  EXPECT_THAT(install.names(), ::testing::ElementsAre("lumo-launcher"));
}

TEST_F(SelfUpdateTest, RelaunchStartsTheNewBuildMarkedAsARestart) {
  std::string seen = install.file("seen");
  // The new build writes to a .tmp file and renames it, so the waiting loop below cannot see
  // "seen" while it is half written.
  publish("#!/bin/sh\necho \"marker=$QUELTA_LAUNCHER_RESTART\" > '" + seen + ".tmp' && mv '" + seen + ".tmp' '" +
          seen + "'\n");
  auto restarting = SelfUpdate(a, background());
  ASSERT_TRUE(restarting) << restarting.error().text();
  EXPECT_TRUE(*restarting);
  EXPECT_EQ(std::getenv("QUELTA_LAUNCHER_RESTART"), nullptr) << "the mark is the new process's only";
  // The new process runs on its own, so the test polls for its file for up to 500 times 10 ms,
  // about 5 seconds.
  for (int i = 0; i < 500 && !install.exists("seen"); ++i) std::this_thread::sleep_for(10ms);
  // The mark carries the process id of the launcher that started the new build, which here is the
  // test process.
  EXPECT_EQ(install.read("seen"), "marker=" + std::to_string(::getpid()) + "\n");
}

TEST_F(SelfUpdateTest, FailedRelaunchKeepsTheSwappedBuildForTheNextStart) {
  // The literal is split because "\x7fE" would be read as one longer hex escape. The digest
  // matches, so the swap goes through; the file only looks like an ELF program, so starting it
  // fails. The new build stays in place all the same.
  std::string unrunnable = std::string("\x7f" "ELF", 4) + "not a program";
  publish(unrunnable);
  auto restarting = SelfUpdate(a, background());
  ASSERT_FALSE(restarting);
  EXPECT_THAT(restarting.error(), ErrorHas("start"));
  EXPECT_EQ(install.read("lumo-launcher"), unrunnable);
}

}  // namespace
}  // namespace quelta::app
