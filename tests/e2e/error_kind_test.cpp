// lumo-cli --json names the kind of each real failure, and its hint line says what to do.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <type_traits>

#include "core/files.hpp"
#include "e2e.hpp"
#include "support/ports.hpp"
#include "support/read_only_mount.hpp"
#include "support/tmpfs_mount.hpp"

namespace quelta::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testing::Environment;
using testing::programPath;
using testing::splitLines;
using testing::Subprocess;

// Every address an install downloads: the files and the archive's parts.
std::vector<std::string> downloadsOf(const manifest::Manifest& m) {
  // Files come first, then the parts. An archive served as one download through its own URL adds
  // nothing here, and neither does a manifest without an archive.
  std::vector<std::string> urls;
  for (const auto& e : m.Files) urls.push_back(e.URL);
  if (m.Archive)
    for (const auto& part : m.Archive->Parts) urls.push_back(part.URL);
  return urls;
}

// The hints below are compared as whole lines with the second line lumo-cli writes to standard
// error, so rewording one in the program means rewording it here too.
const std::string networkHint = "hint: check the address in QUELTA_MANIFEST_URL or --manifest-url, and your network";
const std::string tlsHint = "hint: a private certificate authority can be trusted with QUELTA_CA_BUNDLE=FILE (PEM)";
// Two hints share the kind "disk-full": this one is for a run refused before it downloads,
// partialHint for a run that has already stored part of a download.
const std::string diskHint = "hint: free some space on the game folder's disk, or choose another folder with --game-dir";
const std::string partialHint =
    "hint: free some space on the game folder's disk and run it again: it goes on from the partial download it kept";
// Shares the kind "tls" with tlsHint: a server that speaks no TLS needs another address, an
// untrusted certificate needs a CA bundle.
const std::string notTlsHint =
    "hint: the server answered without TLS: the address in QUELTA_MANIFEST_URL or --manifest-url is probably http://, "
    "not https://";
// Another "http" failure, the 503 answer, has no hint at all, so the kind alone does not decide
// the hint.
const std::string missingManifestHint =
    "hint: the server has no manifest at that path: check the path in QUELTA_MANIFEST_URL or --manifest-url";
// The hint of a service that is not the manifest's.
std::string unreachableHint(const std::string& variable) {
  // Names just the variable, since --manifest-url has no effect on the news, status or sign-in
  // address.
  return "hint: check the address in " + variable + ", and your network";
}
const std::string permissionHint =
    "hint: lumo-cli repair-access shows the folders you cannot change and fixes them with --elevate";
const std::string busyHint = "hint: another launcher is updating this folder; wait for it to finish";
const std::string manifestHint =
    "hint: check that QUELTA_MANIFEST_URL or --manifest-url names the game's current manifest";

// Gives cases game folders under work, so that a mount or a lock in one does not disturb another.
// The server is shared by all cases, and so are the answers and faults set on it.
class ErrorKind : public ServedDemo {
 protected:
  // A game folder of its own for one case, installed when asked.
  std::string folder(const std::string& name, bool installed) {
    // The same name gives the same folder: both "empty" cases use one directory, which
    // create_directories accepts when it already exists.
    std::string dir = work.file(name);
    fs::create_directories(dir);
    if (installed) {
      // A fatal ASSERT cannot be used in a function that returns a value, so a failed install is
      // reported and the path still returned. The install needs a server without faults at that
      // moment.
      EXPECT_EQ(player->cli({"update", "--game-dir", dir}).exitCode, 0);
    }
    return dir;
  }
};

// Cases run in the order of the table because server answers and faults outlive the case that set
// them. Each case that needs a healthy server relies on an earlier arrangement, or its own, to
// have cleared them.
TEST_F(ErrorKind, EachRealFailureHasItsKindAndHint) {
  struct Case {
    std::string name;
    // Called in the loop just before the program starts. If the table ran the arrangements while
    // it was being built, every fault would be set before the first case.
    std::function<std::vector<std::string>()> arrange;  // the arguments; may set up the failure
    std::string kind;
    std::string hint;  // "" for none
    // Laid over the player's environment for this case alone.
    Environment env = {};
    std::string input = "";
  };
  // What a case's arrangement holds for the length of its run: a mount, a lock.
  std::shared_ptr<void> held;
  // Takes ownership of a pointer fresh from new and hands the same pointer back for immediate use.
  // The shared_ptr is made with the real type first, so the right destructor runs although held is
  // a shared_ptr<void>. A second call frees what the first one held.
  auto hold = [&held](auto* thing) {
    held = std::shared_ptr<std::remove_pointer_t<decltype(thing)>>(thing);
    return thing;
  };
  // Falls back to port 9 when no unused port is found.
  const int closedPort = testing::unusedLoopbackPort().value_or(9);
  const Case cases[] = {
      {"nobody listens on the port",
       [&] {
         return std::vector<std::string>{"update", "--json", "--manifest-url",
                                         fmt::format("http://127.0.0.1:{}/manifest.json", closedPort)};
       },
       "network", networkHint},
      {"news with nobody listening at the news address",
       [] { return std::vector<std::string>{"news", "--json"}; }, "network", unreachableHint("QUELTA_NEWS_URL"),
       {{"QUELTA_NEWS_URL", fmt::format("http://127.0.0.1:{}/news.json", closedPort)}}},
      {"status with nobody listening at the status address",
       [] { return std::vector<std::string>{"status", "--json"}; }, "network", unreachableHint("QUELTA_STATUS_URL"),
       {{"QUELTA_STATUS_URL", fmt::format("http://127.0.0.1:{}/status.json", closedPort)}}},
      {"a sign-in with nobody listening at the sign-in address",
       [] { return std::vector<std::string>{"login", "--account", "demo", "--password-stdin", "--json"}; }, "network",
       unreachableHint("QUELTA_AUTH_URL"),
       {{"QUELTA_AUTH_URL", fmt::format("https://127.0.0.1:{}/api/v1/auth/login", closedPort)}}, "demo\n"},
      {"an https address of a server that speaks plain HTTP",
       [&] {
         return std::vector<std::string>{"update", "--json", "--manifest-url",
                                         "https://" + server->url().substr(std::string("http://").size()) +
                                             std::string(devserver::TreePrefix) + "/manifest.json"};
       },
       "tls", notTlsHint},
      {"a manifest path the server does not have",
       [&] {
         // The misspelt file name is the point of the case: the server is reached but has nothing
         // at that path.
         return std::vector<std::string>{"update", "--json", "--manifest-url",
                                         server->url() + std::string(devserver::TreePrefix) + "/manfest.json"};
       },
       "http", missingManifestHint},
      {"a self-signed certificate without a CA bundle",
       [&] {
         return std::vector<std::string>{"update", "--json", "--manifest-url",
                                         server->tlsUrl() + std::string(devserver::TreePrefix) + "/manifest.json"};
       },
       "tls", tlsHint},
      {"the manifest server answers 503",
       [&] {
         // This answer stays in force until clearAnswers, which the next case calls first.
         server->setAnswer(std::string(devserver::ManifestPath), 503, "");
         return std::vector<std::string>{"update", "--json", "--game-dir", folder("unavailable", false)};
       },
       "http", ""},
      {"a file the manifest names is gone from the server",
       [&] {
         // Without this the 503 would stop the run at the manifest, before any file is asked for.
         server->clearAnswers();
         std::string dir = folder("gone", false);
         // Faults are matched by path, so the server's address is cut from the front of each URL.
         // All downloads are made missing, so it does not matter whether lumo-cli takes the single
         // files or the archive's parts.
         for (const std::string& url : downloadsOf(readManifest(work.file("tree")).value_or(manifest::Manifest{})))
           server->addFault({.kind = devserver::Fault::Kind::Missing, .path = url.substr(server->url().size())});
         return std::vector<std::string>{"update", "--json", "--game-dir", dir};
       },
       "http", ""},
      {"the disk fills up under the download",
       [&] {
         // With the faults gone, the small disk is the one thing left to fail.
         server->clearFaults();
         std::string dir = folder("full", false);
         // The mount must outlive this lambda, so hold keeps it until the program has ended.
         // --ignore-free-space gets the run past the check that refuses it in the next case.
         EXPECT_TRUE(hold(new testing::TmpfsMount(dir, "128k"))->ok());
         return std::vector<std::string>{"update", "--json", "--ignore-free-space", "--game-dir", dir};
       },
       "disk-full", partialHint},
      {"a run refused before it downloads: the game does not fit",
       [&] {
         // The same small disk without --ignore-free-space: nothing has been downloaded yet, so
         // the hint must not speak of a partial download.
         std::string dir = folder("small", false);
         EXPECT_TRUE(hold(new testing::TmpfsMount(dir, "128k"))->ok());
         return std::vector<std::string>{"update", "--json", "--game-dir", dir};
       },
       "disk-full", diskHint},
      {"a read-only game folder",
       [&] {
         // Installed before the mount, because an install has to write to the folder.
         std::string dir = folder("read-only", true);
         EXPECT_TRUE(hold(new testing::ReadOnlyMount(dir))->ok());
         return std::vector<std::string>{"update", "--json", "--game-dir", dir};
       },
       "permission", permissionHint},
      {"an options save in a read-only game folder",
       [&] {
         std::string dir = folder("read-only options", true);
         EXPECT_TRUE(hold(new testing::ReadOnlyMount(dir))->ok());
         return std::vector<std::string>{"options", "set", "vsync=off", "--json", "--game-dir", dir};
       },
       "permission", permissionHint},
      {"another process holds the folder's lock",
       [&] {
         std::string dir = folder("held", true);
         // Opened without O_CREAT: the lock file must already be there from the install. O_CLOEXEC
         // matters because a flock belongs to the open file, and a child that inherited the
         // descriptor would share the lock.
         auto* lock = hold(new files::Fd(::open((dir + "/reslauncher/.lock").c_str(), O_RDWR | O_CLOEXEC)));
         // LOCK_NB makes a lock that is already taken fail here instead of hanging the test. A
         // failed open shows up here as well.
         EXPECT_EQ(::flock(lock->get(), LOCK_EX | LOCK_NB), 0);
         return std::vector<std::string>{"update", "--json", "--game-dir", dir};
       },
       "busy", busyHint},
      {"verify on an empty folder",
       [&] { return std::vector<std::string>{"verify", "--json", "--game-dir", folder("empty", false)}; },
       "not-installed", ""},
      {"clean on an empty folder",
       [&] { return std::vector<std::string>{"clean", "--yes", "--json", "--game-dir", folder("empty", false)}; },
       "not-installed", ""},
      {"the manifest address answers something that is no JSON",
       [&] {
         // The status is 200, so the failure can come from the content alone and must not be
         // called "http".
         server->setAnswer(std::string(devserver::ManifestPath), 200, "<html>moved</html>");
         return std::vector<std::string>{"update", "--json", "--game-dir", folder("no-manifest", false)};
       },
       "bad-manifest", manifestHint},
      {"a refused sign-in",
       [&] {
         // Removes the HTML manifest of the case before; the refusal has to come from the sign-in
         // service.
         server->clearAnswers();
         return std::vector<std::string>{"login", "--account", "banned", "--password-stdin", "--json"};
       },
       "auth", "", signInEnvironment(), "banned\n"},
      {"a sign-in answer whose words read like a network failure",
       [&] {
         // The code holds words typical of network and TLS errors. The kind must still be "auth",
         // so it cannot be found by searching the message for such words.
         server->setAnswer("/api/v1/auth/login", 200,
                           R"({"status": "error", "code": "dial tcp 10.0.0.1:443: tls: EOF timeout"})");
         return std::vector<std::string>{"login", "--account", "demo", "--password-stdin", "--json"};
       },
       "auth", "", signInEnvironment(), "demo\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Runs before the program is started, as it may mount, lock or change the server's answers.
    std::vector<std::string> args = c.arrange();
    args.insert(args.begin(), programPath("lumo-cli"));
    Environment env = player->environment();
    for (const auto& [name, value] : c.env) env[name] = value;
    auto ran = Subprocess::run(args, env, std::chrono::seconds(60), c.input);
    // The program has ended, so the mount or lock is let go before the next case arranges its own.
    held.reset();
    EXPECT_EQ(ran.exitCode, 1) << ran.err;
    json::Value result = resultOf(ran.out);
    EXPECT_EQ(result["result"], "error") << ran.out;
    EXPECT_EQ(result["error"]["kind"], c.kind) << ran.out;
    auto err = splitLines(ran.err);
    // Fatal because err[0] is read below; it ends the whole test, not just this case.
    ASSERT_FALSE(err.empty());
    // The failure is said once: one line, and the hint where there is one.
    if (c.hint.empty()) {
      // The first line is compared with itself, so this checks the number of lines and leaves the
      // wording of the message open.
      EXPECT_THAT(err, ElementsAre(err[0])) << ran.err;
    } else {
      EXPECT_THAT(err, ElementsAre(err[0], c.hint)) << ran.err;
    }
  }
}

}  // namespace
}  // namespace quelta::e2e
