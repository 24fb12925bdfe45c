#include "selfupdate/selfupdate.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include <gmock/gmock.h>

#include "core/files.hpp"
#include "core/sha256.hpp"
#include "support/as_user.hpp"
#include "support/matchers.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"

namespace quelta::selfupdate {
namespace {

using namespace std::chrono_literals;
using quelta::testing::ErrorIs;
using quelta::testing::ErrorText;
using quelta::testing::modeOf;
using quelta::testing::runAsUser;
using quelta::testing::ScopedEnv;
using quelta::testing::ScopedUmask;
using quelta::testing::sizeOf;
using quelta::testing::Succeeded;
using quelta::testing::TempDir;
using quelta::testing::TestServer;
using quelta::testing::TestUid;

// Both builds are 25 bytes long, so a comparison by size could not tell them apart; only the
// content or its digest can.
const std::string oldBuild = "#!/bin/sh\necho old build\n";
const std::string newBuild = "#!/bin/sh\necho new build\n";

std::string upper(std::string s) {
  // std::toupper is undefined for negative values other than EOF, and a plain char may be
  // negative, hence the cast.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// A non-empty APPIMAGE turns linux-amd64 into linux-appimage and leaves the win7-amd64 build as it
// is. An empty value counts as unset.
TEST(Channel, InEffectForEachBuildChannel) {
  struct Case {
    const char* channel;
    const char* appImage;  // nullptr: unset
    const char* want;
  } cases[] = {
      {"linux-amd64", nullptr, "linux-amd64"},
      {"linux-amd64", "", "linux-amd64"},
      {"linux-amd64", "/home/p/Lumo.AppImage", "linux-appimage"},
      {"win-auto", nullptr, "win10-amd64"},  // no Windows version here
      {"dev", nullptr, "dev"},
      {"win7-amd64", "/home/p/Lumo.AppImage", "win7-amd64"},
      {"linux-appimage", nullptr, "linux-appimage"},
  };
  for (const auto& c : cases) {
    ScopedEnv env;
    // The unset branch matters when the test run itself inherited an APPIMAGE, which would change
    // the result of the nullptr rows.
    if (c.appImage) env.set("APPIMAGE", c.appImage);
    else env.unset("APPIMAGE");
    EXPECT_EQ(channelNow(c.channel), c.want) << c.channel << " APPIMAGE=" << (c.appImage ? c.appImage : "(unset)");
  }
  EXPECT_EQ(detectChannel(6), "win7-amd64");   // Windows 7 reports 6.1
  EXPECT_EQ(detectChannel(7), "win7-amd64");
  EXPECT_EQ(detectChannel(10), "win10-amd64");
  EXPECT_EQ(detectChannel(11), "win10-amd64");
}

TEST(ManifestURL, ChannelDocumentBelowTheBase) {
  struct Case {
    const char* base;
    const char* want;
  } cases[] = {
      {"https://www.example.invalid/launcher", "https://www.example.invalid/launcher/launcher-win7-amd64.json"},
      {"https://www.example.invalid/launcher/", "https://www.example.invalid/launcher/launcher-win7-amd64.json"},
      {"https://www.example.invalid/launcher///", "https://www.example.invalid/launcher/launcher-win7-amd64.json"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080/launcher-win7-amd64.json"},
  };
  for (const auto& c : cases) EXPECT_EQ(ManifestURL(c.base, "win7-amd64"), c.want) << c.base;
  // Joins both steps: the environment changes the channel, and the channel changes which document
  // is requested.
  ScopedEnv env("APPIMAGE", "/home/p/Lumo.AppImage");
  EXPECT_EQ(ManifestURL("http://h/x/", channelNow("linux-amd64")), "http://h/x/launcher-linux-appimage.json");
}

TEST(ExeToReplace, TheAppImageForAFileInsideItsFolder) {
  const std::string image = "/home/p/Lumo.AppImage";
  const std::string inside = "/tmp/.mount_LumoAb/usr/bin/lumo-launcher";
  struct Case {
    const char* name;
    const char* appImage;  // nullptr: unset
    const char* appDir;
    std::string path;
    std::string want;
  } cases[] = {
      {"inside APPDIR", image.c_str(), "/tmp/.mount_LumoAb", inside, image},
      {"APPDIR with a trailing slash", image.c_str(), "/tmp/.mount_LumoAb/", inside, image},
      {"APPDIR not cleaned", image.c_str(), "/tmp/./.mount_LumoAb//", inside, image},
      {"a sibling folder sharing the prefix", image.c_str(), "/tmp/.mount_Lumo", inside, inside},
      {"APPIMAGE unset", nullptr, "/tmp/.mount_LumoAb", inside, inside},
      {"APPDIR unset", image.c_str(), nullptr, inside, inside},
      {"APPIMAGE empty", "", "/tmp/.mount_LumoAb", inside, inside},
  };
  for (const auto& c : cases) {
    ScopedEnv env;
    if (c.appImage) env.set("APPIMAGE", c.appImage);
    else env.unset("APPIMAGE");
    if (c.appDir) env.set("APPDIR", c.appDir);
    else env.unset("APPDIR");
    EXPECT_EQ(exeToReplace(c.path), c.want) << c.name;
  }
}

// The status is judged before the body: 503 with a readable {} reports the http error, not an
// incomplete manifest. The two digest rows fail for different reasons, substr(1) leaving 63 digits
// and the row of g having the right length but no hexadecimal digits.
TEST(Check, ReadsTheDocumentOrNamesWhatIsWrong) {
  const std::string digest = sha256Hex(newBuild);
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string wantError;  // "" for success
  } cases[] = {
      {"whole", 200, R"({"version":"v0.5.0","sha256":")" + digest + R"(","url":"http://h/b"})", ""},
      {"keys in other letter case, text after the object", 200,
       R"({"Version":"v0.5.0","SHA256":")" + upper(digest) + R"(","URL":"http://h/b"} trailing)", ""},
      {"no url", 200, R"({"version":"v0.5.0","sha256":")" + digest + R"("})", "selfupdate: incomplete manifest"},
      {"63-digit sha256", 200, R"({"sha256":")" + digest.substr(1) + R"(","url":"http://h/b"})",
       "selfupdate: incomplete manifest"},
      {"sha256 not hexadecimal", 200, R"({"sha256":")" + std::string(64, 'g') + R"(","url":"http://h/b"})",
       "selfupdate: incomplete manifest"},
      {"not found", 404, "", "selfupdate: manifest http 404"},
      {"server error", 503, "{}", "selfupdate: manifest http 503"},
  };
  TestServer server;
  for (const auto& c : cases) {
    server.serveStatus("/doc.json", c.status, c.body);
    auto info = Check(background(), http::Client(http::newCurlTransport({})), server.url("/doc.json"));
    if (c.wantError.empty()) {
      ASSERT_TRUE(info) << c.name << ": " << info.error().text();
      EXPECT_EQ(info->Version, "v0.5.0") << c.name;
      EXPECT_TRUE(digestEqual(info->SHA256, digest)) << c.name;
      EXPECT_EQ(info->URL, "http://h/b") << c.name;
    } else {
      ASSERT_FALSE(info) << c.name;
      EXPECT_THAT(info.error(), ErrorText(c.wantError)) << c.name;
    }
  }
  // The same failure must also match the ErrIncompleteManifest value, so that callers need not
  // compare texts.
  server.serveStatus("/doc.json", 200, R"({"sha256":")" + digest + R"("})");
  auto incomplete = Check(background(), http::Client(http::newCurlTransport({})), server.url("/doc.json"));
  EXPECT_THAT(incomplete.error(), ErrorIs(ErrIncompleteManifest));
}

// Both needed keys come before the padding and only the end of the object lies past the limit.
// Text after a complete object is ignored, so reading further than the limit would make this Check
// succeed.
TEST(Check, ReadsOnlyTheFirstMebibyte) {
  TestServer server;
  std::string padded = R"({"sha256":")" + sha256Hex("x") + R"(","url":"http://h/b","pad":")" +
                       std::string(MaxDocumentSize, ' ') + R"("})";
  server.serveBytes("/doc.json", padded, "application/json");
  auto info = Check(background(), http::Client(http::newCurlTransport({})), server.url("/doc.json"));
  EXPECT_FALSE(info) << "the object is cut at 1 MiB";
}

TEST(NeedsUpdate, ComparesTheFilesDigestIgnoringLetterCase) {
  TempDir dir;
  std::string exe = dir.write("lumo-launcher", oldBuild);
  EXPECT_EQ(NeedsUpdate(exe, {.SHA256 = upper(sha256Hex(oldBuild))}), false);
  EXPECT_EQ(NeedsUpdate(exe, {.SHA256 = sha256Hex(newBuild)}), true);
  EXPECT_FALSE(NeedsUpdate(dir.file("missing"), {.SHA256 = sha256Hex(newBuild)}));
}

// A launcher file and a server publishing a build.
class ApplyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The mode is set explicitly so that the swap test can expect 0755 on the new file whatever
    // the umask is.
    exe = dir.write("lumo-launcher", oldBuild);
    ::chmod(exe.c_str(), 0755);
    server.serveBytes("/builds/lumo-launcher", newBuild);
  }
  // Passing another digest makes the manifest disagree with the bytes the server sends.
  Info published(const std::string& digest = sha256Hex(newBuild)) const {
    return {.Version = "v0.5.0", .SHA256 = digest, .URL = server.url("/builds/lumo-launcher")};
  }
  Error apply(const Info& info) { return Apply(background(), client, info, exe); }
  // The launcher file is the old build and nothing lies beside it.
  void expectUnchanged(const std::string& name) {
    EXPECT_EQ(dir.read("lumo-launcher"), oldBuild) << name;
    // A single name in the folder means that neither a .new nor a .old file was left behind.
    EXPECT_THAT(dir.names(), ::testing::ElementsAre("lumo-launcher")) << name;
  }

  TempDir dir;
  TestServer server;
  http::Client client{http::newCurlTransport({})};
  std::string exe;
};

TEST_F(ApplyTest, SwapsInTheCheckedBuildAndKeepsTheOldOne) {
  ASSERT_THAT(apply(published(upper(sha256Hex(newBuild)))), Succeeded());
  EXPECT_EQ(dir.read("lumo-launcher"), newBuild);
  EXPECT_EQ(dir.read("lumo-launcher.old"), oldBuild);
  EXPECT_FALSE(dir.exists("lumo-launcher.new"));
  struct stat st {};
  ASSERT_EQ(::stat(exe.c_str(), &st), 0);
  // The mask 07777 covers the set-id and sticky bits besides the permissions, so the new file may
  // not gain one of those either.
  EXPECT_EQ(st.st_mode & 07777, 0755u);

  CleanupOld(exe);
  EXPECT_THAT(dir.names(), ::testing::ElementsAre("lumo-launcher"));
}

// The four failures share one launcher file, so each expectUnchanged also confirms the starting
// state of the next step.
TEST_F(ApplyTest, FailuresLeaveTheLauncherAsItWas) {
  const std::string wrong = sha256Hex("another build");
  EXPECT_THAT(apply(published(wrong)),
              ErrorText("selfupdate: downloaded hash " + sha256Hex(newBuild) + " != expected " + wrong));
  expectUnchanged("wrong hash");

  server.serveStatus("/builds/lumo-launcher", 404);
  EXPECT_THAT(apply(published()), ErrorText("selfupdate: download http 404"));
  expectUnchanged("download refused");

  // Sends 12 of the 25 bytes and then drops the connection; the partial download must be removed
  // as well.
  server.serveTruncated("/builds/lumo-launcher", newBuild, newBuild.size() / 2);
  EXPECT_TRUE(apply(published()));
  expectUnchanged("connection dropped");

  server.servePaused("/builds/lumo-launcher", newBuild, newBuild.size() / 2, std::chrono::minutes(5));
  // The server stalls for five minutes in the middle of the body, so only the 200 ms deadline can
  // end the call this early. Apply is called directly because the fixture's apply() uses
  // background(), which has no deadline.
  auto [ctx, cancel] = withTimeout(background(), std::chrono::milliseconds(200));
  EXPECT_THAT(Apply(ctx, client, published(), exe), ErrorIs(ErrDeadlineExceeded));
  expectUnchanged("deadline passed mid-body");
}

TEST_F(ApplyTest, TheDownloadIsThisUsersAloneAndTheFileAsWrittenIsWhatIsChecked) {
  // A mask that would let the group write new files, and a folder others may look into.
  ScopedUmask groupWrites(002);
  ::chmod(dir.path().c_str(), 0755);
  std::string next = exe + ".new";
  // Large enough that its first mebibyte is written while the rest is held back.
  const std::string build = "#!/bin/sh\necho new build\n" + std::string(3 << 20, '#');
  struct Case {
    const char* name;
    bool changeWhatArrived;
  };
  for (const Case c : {Case{"left as it arrived", false}, Case{"changed after it arrived", true}}) {
    SCOPED_TRACE(c.name);
    auto gate = server.serveGated("/builds/lumo-launcher", build, 2 << 20);
    Error err;
    std::jthread applying([&] { err = apply(published(sha256Hex(build))); });
    ASSERT_TRUE(gate->waitForArrivals());
    for (auto end = std::chrono::steady_clock::now() + 30s;
         sizeOf(next) < (1 << 20) && std::chrono::steady_clock::now() < end;)
      std::this_thread::sleep_for(5ms);

    EXPECT_EQ(modeOf(next), 0600u);
    // A member of the file's group (root's, as the test runs as root) cannot write it.
    std::string groupWrite = runAsUser(TestUid, 0, [&] {
      int fd = ::open(next.c_str(), O_WRONLY);
      return fd >= 0 ? std::string("written") : std::string(std::strerror(errno));
    });
    EXPECT_EQ(groupWrite, std::strerror(EACCES));
    // Whoever still can (this user, root) changes a byte that has arrived.
    std::string want = build;
    if (c.changeWhatArrived) {
      files::Fd fd(::open(next.c_str(), O_WRONLY | O_CLOEXEC));
      ASSERT_EQ(::pwrite(fd.get(), "X", 1, 0), 1);
      want[0] = 'X';
    }
    gate->release();
    applying.join();

    if (c.changeWhatArrived) {
      EXPECT_THAT(err, ErrorText("selfupdate: downloaded hash " + sha256Hex(want) + " != expected " +
                                 sha256Hex(build)));
      expectUnchanged(c.name);
    } else {
      ASSERT_THAT(err, Succeeded());
      EXPECT_TRUE(dir.read("lumo-launcher") == build);
      EXPECT_EQ(modeOf(exe), 0755u) << "a launcher's mode, whatever the mask";
      CleanupOld(exe);
      ASSERT_EQ(::unlink(exe.c_str()), 0);
      exe = dir.write("lumo-launcher", oldBuild);
    }
  }
}

// An oversized body is not reported as too large: reading stops at MaxBuildSize and the digest of
// the cut data fails to match. The expected digest is built from 1 MiB chunks instead of one huge
// string, which is exact only while MaxBuildSize is a whole number of MiB.
TEST_F(ApplyTest, BodyOverTheCapIsCutAndRefused) {
  server.serveEndless("/builds/lumo-launcher", 1 << 20);
  Error err = apply(published());
  Sha256 cut;
  std::string chunk(1 << 20, 'x');
  for (int64_t i = 0; i < MaxBuildSize / (1 << 20); ++i) cut.update(std::string_view(chunk));
  EXPECT_THAT(err, ErrorText("selfupdate: downloaded hash " + cut.hexDigest() + " != expected " + sha256Hex(newBuild)));
  expectUnchanged("endless body");
}

TEST_F(ApplyTest, OldNameThatCannotBeMadeKeepsTheBuild) {
  // Writing keep creates a non-empty folder under the .old name, which a file cannot take over.
  // expectUnchanged does not fit here, since that folder stays beside the launcher.
  dir.write("lumo-launcher.old/keep", "a folder in the way");
  Error err = apply(published());
  EXPECT_TRUE(isExist(err)) << err.text();
  EXPECT_EQ(dir.read("lumo-launcher"), oldBuild);
  EXPECT_FALSE(dir.exists("lumo-launcher.new"));
  EXPECT_EQ(dir.read("lumo-launcher.old/keep"), "a folder in the way");
}

TEST_F(ApplyTest, StaleNewFileIsReplacedAndAPlantedLinkNotFollowed) {
  std::string target = dir.write("elsewhere", "not to be written");
  // Opening .new for writing through this link would overwrite elsewhere, so the name itself has
  // to be replaced, not the file it points to.
  std::filesystem::create_symlink(target, dir.file("lumo-launcher.new"));
  ASSERT_THAT(apply(published()), Succeeded());
  EXPECT_EQ(dir.read("lumo-launcher"), newBuild);
  EXPECT_EQ(dir.read("elsewhere"), "not to be written");
}

TEST_F(ApplyTest, SecondUpdateOfTheSameFileFailsAndSparesTheFirstOnesDownload) {
  // Another process replacing the file holds this lock.
  int other = ::open(exe.c_str(), O_RDONLY | O_CLOEXEC);
  // A flock lock belongs to the open file description, so a second open in the same process
  // conflicts just as another process would.
  ASSERT_EQ(::flock(other, LOCK_EX), 0);
  dir.write("lumo-launcher.new", "half a download");
  EXPECT_THAT(apply(published()), ErrorIs(ErrUpdateInProgress));
  // CleanupOld must respect the lock too, or it would delete the download the other update is
  // still writing.
  CleanupOld(exe);
  EXPECT_EQ(dir.read("lumo-launcher.new"), "half a download") << "the other update's file stays";
  ::close(other);

  // Closing the only descriptor released the lock, so the same .new file is now a leftover:
  // CleanupOld may delete it and the next update goes through.
  CleanupOld(exe);
  EXPECT_FALSE(dir.exists("lumo-launcher.new"));
  ASSERT_THAT(apply(published()), Succeeded());
}

}  // namespace
}  // namespace quelta::selfupdate
