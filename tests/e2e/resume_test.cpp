// What a broken run leaves for the next one: archive parts that are continued from the byte
// they stopped at (behind the devserver and nginx alike), partial files that no successful run
// leaves behind, an answer for another range than asked that gives way to the whole file, and
// a partial file that is a link, never followed.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "core/files.hpp"
#include "core/text.hpp"
#include "e2e.hpp"
#include "support/nginx.hpp"
#include "support/test_server.hpp"

namespace quelta::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::Nginx;

// The path of an address on its server ("http://127.0.0.1:PORT/launcher/x" -> "/launcher/x").
std::string pathOfUrl(const std::string& url) {
  size_t host = url.find("://");
  return url.substr(url.find('/', host == std::string::npos ? 0 : host + 3));
}

// Polls until done() holds or the time is up; whether it holds.
bool waitUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
  // done() is asked before the clock, so a condition that already holds gives true even with a
  // limit of zero.
  for (auto deadline = std::chrono::steady_clock::now() + limit; !done();) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// The part files in the download folder of the archive, by index: their sizes (-1: absent).
std::vector<int64_t> partSizes(const std::string& gameDir, const manifest::Archive& archive) {
  std::vector<int64_t> sizes;
  for (size_t i = 0; i < archive.Parts.size(); ++i) {
    // lstat gives the size of the entry itself, not of what a link points to. The folder name
    // carries the archive's hash in lower case and the index has five digits, so index 1 is
    // "part-00001".
    auto info = files::lstat(fmt::format("{}/.dl-{}/part-{:05d}", gameDir, toLower(archive.SHA256), i));
    sizes.push_back(info ? info->size : -1);
  }
  return sizes;
}

enum class Host { Devserver, Nginx };

// A published tree behind a server that sends every answer slowly and tells which ranges
// were asked for.
class SlowTree {
 public:
  // 16 << 10 is 16384 bytes a second. The kill in the test below depends on downloads being slow
  // enough to be caught half way.
  static constexpr int64_t BytesPerSecond = 16 << 10;

  // The server comes up first because its address goes into what publishGame writes; publishing
  // before origin_ is set would yield addresses without a host. The devserver gets the launcher
  // folder as its root and nginx the folder above it, yet both serve the tree under "/launcher".
  Error start(Host host) {
    std::string www = work_.file("www");
    fs::create_directories(www + "/launcher");
    if (host == Host::Devserver) {
      auto started =
          devserver::Server::start({.root = www + "/launcher", .tlsPort = -1, .bytesPerSecond = BytesPerSecond});
      if (!started) return started.error();
      dev_ = std::move(*started);
      origin_ = dev_->url();
    } else {
      auto started = Nginx::start(www, 2, BytesPerSecond);
      if (!started) return started.error();
      nginx_ = std::move(*started);
      origin_ = nginx_->url();
    }
    return e2e::publishGame(tree(), baseUrl(), demoGame().v1, 1, 4);
  }

  std::string tree() const { return work_.file("www/launcher"); }
  std::string baseUrl() const { return origin_ + "/launcher"; }
  // Callable only after start() succeeded: then exactly one of the two server pointers is set, and
  // before that nginx_ would be dereferenced as null.
  std::vector<std::string> ranges(const std::string& url) const {
    return dev_ ? dev_->ranges(pathOfUrl(url)) : nginx_->ranges(pathOfUrl(url));
  }

 private:
  // Declared first and so destroyed last, after the servers that serve files from it.
  testing::TempDir work_;
  std::string origin_;
  std::unique_ptr<devserver::Server> dev_;
  std::unique_ptr<Nginx> nginx_;
};

class KilledFirstInstall : public ::testing::TestWithParam<Host> {};

// The first run is killed once each part has at least 4096 bytes on disk. The sizes it left are
// then compared with the Range headers of the second run, which has to finish the install from
// them.
TEST_P(KilledFirstInstall, TheNextRunAsksEachPartOnlyForTheBytesItLacks) {
  if (GetParam() == Host::Nginx && !Nginx::available()) GTEST_SKIP() << Nginx::Program << " is not installed";
  ASSERT_FALSE(demoGame().v1.empty());
  SlowTree site;
  Error started = site.start(GetParam());
  ASSERT_FALSE(started) << started.text();
  auto m = readManifest(site.tree());
  ASSERT_TRUE(m.has_value()) << m.error().text();
  ASSERT_TRUE(m->Archive.has_value());
  const auto& parts = m->Archive->Parts;
  ASSERT_EQ(parts.size(), 4u);
  Player player(site.baseUrl() + "/manifest.json");

  auto child = player.startCli({"update", "--json"});
  ASSERT_TRUE(child.has_value()) << child.error().text();
  // An absent part counts as -1 and so fails the comparison; the wait ends when the smallest part
  // has reached 4096 bytes.
  auto someOfEachArrived = [&] {
    auto sizes = partSizes(player.gameDir(), *m->Archive);
    return std::all_of(sizes.begin(), sizes.end(), [](int64_t size) { return size >= 4096; });
  };
  // A missed deadline is recorded without leaving the test, so the child is still killed and
  // waited for below.
  EXPECT_TRUE(waitUntil(someOfEachArrived, 20s)) << (*child)->outputSoFar();
  (*child)->signal(SIGKILL);
  auto killed = (*child)->wait(20s);
  // An ordinary exit code here would mean that the run ended before the signal reached it, and
  // there would be nothing to resume.
  ASSERT_EQ(killed.signal, SIGKILL) << killed.out << killed.err;
  // Read after wait() has returned, when the killed process can no longer add bytes; sizes taken
  // earlier could be smaller than what the next run finds.
  std::vector<int64_t> kept = partSizes(player.gameDir(), *m->Archive);
  bool cutShort = false;
  // At least one part must hold some but not all of its bytes. If every part were complete or
  // empty, the checks below would pass without a single resumed download.
  for (size_t i = 0; i < parts.size(); ++i) cutShort |= kept[i] > 0 && kept[i] < parts[i].Size;
  ASSERT_TRUE(cutShort) << "no part was cut short";

  // The killed run's requests, which nginx logs once it notices that the client went away.
  std::vector<size_t> before;
  for (const auto& part : parts) {
    // The result is ignored on purpose of the count that follows: a part with no logged request
    // after 10 seconds simply counts as 0. Without the wait, a late entry of the killed run would
    // be taken for one of the second run.
    waitUntil([&] { return !site.ranges(part.URL).empty(); }, 10s);
    before.push_back(site.ranges(part.URL).size());
  }
  auto again = player.cli({"update", "--json"});
  ASSERT_EQ(again.exitCode, 0) << again.err;

  for (size_t i = 0; i < parts.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "part " << i << ", " << kept[i] << " of " << parts[i].Size << " bytes kept");
    auto all = site.ranges(parts[i].URL);
    // Drops the requests of the killed run: with before[i] at 1 and two entries in all, the second
    // entry is what the new run asked.
    std::vector<std::string> asked(all.begin() + static_cast<std::ptrdiff_t>(before[i]), all.end());
    // A complete part must not be requested again. A part with 5000 bytes kept must be asked for
    // once, with "bytes=5000-", and an empty or absent one once without a Range header, which
    // shows up as an empty string.
    if (kept[i] == parts[i].Size) {
      EXPECT_THAT(asked, IsEmpty());
    } else if (kept[i] > 0) {
      EXPECT_THAT(asked, ElementsAre(fmt::format("bytes={}-", kept[i])));
    } else {
      EXPECT_THAT(asked, ElementsAre(""));
    }
  }
  EXPECT_THAT(folderProblems(player.gameDir(), *m), IsEmpty());
}

// GoogleTest builds the test names from what this function returns, so it may hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Servers, KilledFirstInstall, ::testing::Values(Host::Devserver, Host::Nginx),
                         [](const auto& info) { return info.param == Host::Devserver ? "Devserver" : "Nginx"; });

// The partial files anywhere in the game folder.
std::vector<std::string> partials(const std::string& gameDir) {
  std::vector<std::string> found;
  for (const auto& left : leftovers(gameDir))
    if (left.ends_with(".partial")) found.push_back(left);
  return found;
}

struct StopCase {
  const char* name;
  devserver::Fault::Kind deltas;  // what happens to the patch downloads
  // With 0, the test does not wait for a request to a whole file before it stops the server.
  int64_t fileBytes;              // sent of a whole file before it stalls
};

class StoppedServer : public ServedGame, public ::testing::WithParamInterface<StopCase> {};

// Version 1 is installed, then the update to version 2 is held up by faults and loses its server.
// The same update is run again against a healthy server, and afterwards neither a partial file nor
// a difference from version 2 may remain.
TEST_P(StoppedServer, TheNextSuccessfulRunLeavesNoPartialFile) {
  const StopCase& c = GetParam();
  manifest::Manifest v1 = publish(1);
  ASSERT_EQ(player->cli({"update"}).exitCode, 0);
  manifest::Manifest v2 = publish(2);
  std::vector<std::string> fetched;   // the addresses of the changed files and of their patches
  std::vector<std::string> patched;   // the whole-file addresses of the changed files with a patch
  for (const auto& e : changedEntries(v1, v2)) {
    fetched.push_back(pathOf(e.URL));
    if (!e.Deltas.empty()) patched.push_back(pathOf(e.URL));
    for (const auto& d : e.Deltas) fetched.push_back(pathOf(d.URL));
  }
  // The second case waits for a whole-file request among these addresses; with an empty list that
  // wait could never succeed.
  ASSERT_THAT(patched, ::testing::Not(IsEmpty()));
  std::string prefix(devserver::TreePrefix);
  // The pause is longer than the 20 seconds allowed for reaching the stop, so that stalled
  // downloads are still open when the server goes away.
  server->addFault({.kind = c.deltas, .path = prefix + "/deltas/*", .bytes = 0, .pause = 60s});
  server->addFault({.kind = devserver::Fault::Kind::Stall, .path = prefix + "/files/*", .bytes = c.fileBytes,
                    .pause = 60s});

  auto child = player->startCli({"update", "--json"});
  ASSERT_TRUE(child.has_value()) << child.error().text();
  // Sums the server's counts over the paths, so repeated requests for one address count each time.
  auto requestsTo = [&](const std::vector<std::string>& paths) {
    int n = 0;
    for (const auto& path : paths) n += server->requests(path);
    return n;
  };
  // Six downloads under way, and, when whole files send bytes, one of a file that has a patch.
  auto underWay = [&] { return requestsTo(fetched) >= 6 && (c.fileBytes == 0 || requestsTo(patched) > 0); };
  ASSERT_TRUE(waitUntil(underWay, 20s)) << (*child)->outputSoFar();
  // Taken before the stop, because the player keeps the address it was given: the second server
  // has to listen on the same port to be found.
  int port = server->port();
  server->stop();
  auto broken = (*child)->wait(30s);
  // The run has to give up by itself with exit code 1; being killed or hanging past the wait would
  // not count.
  ASSERT_EQ(broken.exitCode, 1) << broken.out << broken.err;

  // This is a new server object over the same tree, so the faults added to the old one no longer
  // apply.
  auto restarted = devserver::Server::start({.root = tree, .port = port, .tlsPort = -1});
  ASSERT_TRUE(restarted.has_value()) << restarted.error().text();
  server = std::move(*restarted);
  auto again = player->cli({"update", "--json"});
  ASSERT_EQ(again.exitCode, 0) << again.err;
  // Checked apart from the folder comparison, so that a forgotten partial file is reported by
  // name.
  EXPECT_THAT(partials(player->gameDir()), IsEmpty());
  EXPECT_THAT(folderProblems(player->gameDir(), v2), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Stops, StoppedServer,
    ::testing::Values(StopCase{"NothingHadArrived", devserver::Fault::Kind::Stall, 0},
                      StopCase{"PartOfTheWholeFilesHadArrived", devserver::Fault::Kind::Drop, 1000}),
    [](const auto& info) { return std::string(info.param.name); });

// The published tree served from disk by a server that answers every Range request with 206
// and the whole file ("bytes 0-…"), wherever the range was to start.
class RangeFromZero : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(demoGame().v1.empty());
    server.routePrefix("/launcher/", [this](const testing::ServerRequest& req, testing::ServerResponse& resp) {
      // Only "/launcher" is cut off, so the slash stays: "/launcher/files/x" is read from tree +
      // "/files/x".
      auto data = files::readFile(tree + req.path.substr(std::string_view("/launcher").size()));
      if (!data) {
        resp.status = 404;
        return;
      }
      resp.body = *data;
      // An empty file is answered normally, since size() - 1 would wrap around for a size of 0.
      if (req.hasHeader("Range") && !data->empty()) {
        resp.status = 206;
        resp.honourRanges = false;
        // For a file of 1000 bytes this is "bytes 0-999/1000", also when the request asked for
        // "bytes=500-". The header is truthful about the body, so a client can notice the mismatch
        // from it.
        resp.setHeader("Content-Range", fmt::format("bytes 0-{}/{}", data->size() - 1, data->size()));
      }
    });
    ASSERT_FALSE(e2e::publishGame(tree, server.url("/launcher"), demoGame().v1, 1, 4));
    auto read = readManifest(tree);
    ASSERT_TRUE(read.has_value()) << read.error().text();
    m = *read;
  }

  std::vector<std::string> rangesAsked(const std::string& url) const { return server.rangesAsked(pathOfUrl(url)); }
  size_t fileRequests() const {
    size_t n = 0;
    // The comparison gives 0 or 1, so the sum is the number of requests below "/launcher/files/".
    for (const auto& r : server.requests()) n += r.path.starts_with("/launcher/files/");
    return n;
  }

  // The order of these members matters: tree is built from work, and player from the address of
  // server, so each must come after what it uses.
  testing::TempDir work;
  std::string tree = work.file("tree");
  testing::TestServer server;
  manifest::Manifest m;
  Player player{server.url("/launcher/manifest.json")};
};

// After a normal install, one file is replaced by the first half of its content under the name of
// its partial download. The update must notice that the answer does not continue that half.
TEST_F(RangeFromZero, AFileWhoseRestIsAnsweredFromByteZeroIsFetchedWholeAndInstalled) {
  ASSERT_EQ(player.cli({"update"}).exitCode, 0);
  const manifest::Entry* e = findEntry(m, "data/world.pak");
  ASSERT_TRUE(e);
  std::string target = files::joinManifestPath(player.gameDir(), e->Path);
  auto content = files::readFile(target);
  ASSERT_TRUE(content.has_value());
  size_t half = content->size() / 2;
  fs::remove(target);
  // The name is derived from the file's hash, in the folder of the target. A different name would
  // not be picked up, and the request for "bytes={half}-" expected below would be missing.
  writeFile(fs::path(target).replace_filename(".patch-" + toLower(e->SHA256) + ".partial"), content->substr(0, half));

  auto run = player.cli({"update", "--json"});

  ASSERT_EQ(run.exitCode, 0) << run.err;
  // First the rest is asked for, then the whole file without a range. Appending the first answer
  // would turn a 1000-byte file with 500 bytes kept into 1500 bytes. As the list covers the whole
  // test, it also shows that the first install did not fetch this file by its own address.
  EXPECT_THAT(rangesAsked(e->URL), ElementsAre(fmt::format("bytes={}-", half), ""));
  EXPECT_THAT(folderProblems(player.gameDir(), m), IsEmpty());
}

TEST_F(RangeFromZero, AnArchivePartWhoseRestIsAnsweredFromByteZeroIsFetchedWhole) {
  const manifest::ArchivePart& part = m.Archive->Parts.at(1);
  auto content = files::readFile(tree + "/archive/" + files::baseName(part.URL));
  ASSERT_TRUE(content.has_value());
  size_t half = content->size() / 2;
  std::string kept = fmt::format("{}/.dl-{}/part-00001", player.gameDir(), toLower(m.Archive->SHA256));
  // Written before the player has run at all, so its very first install meets a half-finished
  // second part.
  writeFile(kept, content->substr(0, half));

  auto run = player.cli({"update", "--json"});

  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_THAT(rangesAsked(part.URL), ElementsAre(fmt::format("bytes={}-", half), ""));
  // A correct folder alone would not prove the point, because the files could also have been
  // fetched one by one; no request for a single file rules that out.
  EXPECT_EQ(fileRequests(), 0u) << "the archive gave way to installing file by file";
  EXPECT_THAT(folderProblems(player.gameDir(), m), IsEmpty());
}

struct LinkCase {
  const char* name;
  const char* command;
  bool damaged;  // the file is there with other content; else it is missing
};

class PartialLink : public ServedGame, public ::testing::WithParamInterface<LinkCase> {};

// A link sits under the very name the download would use for its partial file. Writing through it
// would overwrite the file it points to, so the run has to remove the link and still repair the
// game file.
TEST_P(PartialLink, IsRemovedWithoutTouchingWhatItPointsTo) {
  const LinkCase& c = GetParam();
  manifest::Manifest v1 = publish(1);
  ASSERT_EQ(player->cli({"update"}).exitCode, 0);
  const manifest::Entry* e = findEntry(v1, "data/world.pak");
  ASSERT_TRUE(e);
  std::string target = files::joinManifestPath(player->gameDir(), e->Path);
  std::string outside = work.file("outside.bin");
  writeFile(outside, "not the launcher's");
  fs::path link = fs::path(target).replace_filename(".patch-" + toLower(e->SHA256) + ".partial");
  fs::create_symlink(outside, link);
  // Either way the game file needs fetching, which is what brings the run to the partial name.
  if (c.damaged) {
    writeFile(target, "damaged");
  } else {
    fs::remove(target);
  }

  auto run = player->cli({c.command, "--json"});

  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(files::readFile(outside).value_or(""), "not the launcher's");
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(outside)));
  // symlink_status looks at the link itself; a plain exists(link) would follow it and report a
  // dangling link as gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(link))) << "the link is still there";
  EXPECT_THAT(folderProblems(player->gameDir(), v1), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Runs, PartialLink,
                         ::testing::Values(LinkCase{"UpdateOfAMissingFile", "update", false},
                                           LinkCase{"VerifyOfADamagedFile", "verify", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quelta::e2e
