/*
 * Runs the development server over a small temporary tree and checks what it serves, signs,
 * records and spoils on request. The fixture writes the tree first, and each of its tests then
 * calls start itself, so that options and further files can be prepared before the server runs.
 * Ordinary exchanges go through an HTTP client library; a raw socket is used where paths must stay
 * unnormalised or a body is cut or held back. The tests at the end do without the fixture and
 * start servers directly or run the program as a child process.
 */
#include "devserver/server.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <quelta/build_settings.hpp>
#include <thread>

#include "core/json.hpp"
#include "core/sha256.hpp"
#include "support/ports.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"
#include "trust/trust.hpp"

namespace quelta::devserver {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::Pair;
using quelta::testing::TempDir;

// A raw HTTP/1.1 exchange on a socket, for what a client library would hide.
class RawConnection {
 public:
  explicit RawConnection(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = quelta::testing::loopbackAddress(port);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("connect");
  }
  ~RawConnection() { ::close(fd_); }

  // The requests are short, so a single write is expected to take the whole text, and a partial
  // write counts as a failure.
  void send(const std::string& request) {
    if (::write(fd_, request.data(), request.size()) != static_cast<ssize_t>(request.size()))
      throw std::runtime_error("write");
  }

  // Reads until the peer closes or nothing arrives for quiet; true when the peer closed.
  bool readUntilQuiet(std::chrono::milliseconds quiet) {
    char buf[65536];
    while (true) {
      pollfd p{fd_, POLLIN, 0};
      // The wait starts anew after each chunk, so quiet limits the gap between chunks and not the
      // length of the whole read.
      if (::poll(&p, 1, static_cast<int>(quiet.count())) <= 0) return false;
      ssize_t n = ::read(fd_, buf, sizeof buf);
      // A read error, such as a connection reset, counts as closed just like an orderly end.
      if (n <= 0) return true;
      received.append(buf, static_cast<size_t>(n));
    }
  }

  // Everything after the first blank line, as it came over the wire; empty while the headers are
  // still incomplete.
  std::string body() const {
    size_t end = received.find("\r\n\r\n");
    return end == std::string::npos ? "" : received.substr(end + 4);
  }

  // Headers and body together, kept across calls, so a second readUntilQuiet continues the same
  // answer. The stall test depends on this.
  std::string received;

 private:
  int fd_ = -1;
};

class DevserverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    manifestText = R"({"version": 3, "files": null})";
    tree.write("manifest.json", manifestText);
    big.resize(300000);
    // The i / 251 term breaks the repetition that i * 7 alone would have every 256 bytes: byte 0
    // is 0 and byte 256 is 1. A piece served from an offset wrong by 256 therefore does not
    // compare equal.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 251);
    tree.write("files/big", big);
    // Lies in the root beside files/, so files/../secret.txt names a file that exists and its 404
    // cannot come from a missing file.
    tree.write("secret.txt", "outside");
  }

  // The root and the accounts are set here whatever the caller passes; the other options go
  // through as given.
  void start(Options extra = {}) {
    extra.root = tree.path();
    // The demo account signs in with id 7 and a store ticket. The last field of the second account
    // is the refusal code that its correct password gets.
    extra.accounts = {{"demo", "demo-pass", 7, "ticket-7", ""}, {"banned", "banned-pass", 9, "", "banned"}};
    auto s = Server::start(std::move(extra));
    ASSERT_TRUE(s.has_value()) << s.error().text();
    server = std::move(*s);
  }

  // Takes the port from the running server, so it may be called only after start, and again after
  // a restart. The ten seconds leave room for the tests that slow or pause a body.
  httplib::Client http() const {
    httplib::Client c("127.0.0.1", server->port());
    c.set_read_timeout(10, 0);
    return c;
  }

  TempDir tree;
  std::string manifestText;
  std::string big;
  // Declared after tree, so it is destroyed before the folder it serves.
  std::unique_ptr<Server> server;
};

TEST_F(DevserverTest, ManifestCarriesAnETagAndAMatchingConditionalRequestGets304) {
  start();
  auto c = http();
  auto first = c.Get("/launcher/manifest.json");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 200);
  EXPECT_EQ(first->body, manifestText);
  std::string etag = first->get_header_value("ETag");
  // The tag is the quoted SHA-256 of the body, so it depends on the content alone and can be
  // computed here.
  EXPECT_EQ(etag, "\"" + sha256Hex(manifestText) + "\"");

  auto again = c.Get("/launcher/manifest.json", {{"If-None-Match", etag}});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 304);
  EXPECT_EQ(again->body, "");

  auto other = c.Get("/launcher/manifest.json", {{"If-None-Match", "\"something-else\""}});
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, 200);

  // A new publish changes the tag.
  tree.write("manifest.json", R"({"version": 4})");
  // Sends the tag of the old text. A 304 here would leave a client on version 3 while version 4 is
  // on disk.
  auto changed = c.Get("/launcher/manifest.json", {{"If-None-Match", etag}});
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->status, 200);
  EXPECT_NE(changed->get_header_value("ETag"), etag);
}

TEST_F(DevserverTest, ItSignsTheTreeAndItsOwnDocumentsWithTheKeysItIsGiven) {
  // Written before start, because the options name it as the launcher file.
  tree.write("build/lumo-launcher", "a launcher build");
  start({.launcherFile = tree.file("build/lumo-launcher")});
  auto c = http();
  // Set before the timestamp is fetched, as the release checked below has to cover this answer and
  // not the built-in configuration.
  server->setAnswer(std::string(ClientConfigPath), 200, R"({"gamePort": 29010})");
  auto timestamp = c.Get(std::string(TimestampPath));
  ASSERT_TRUE(timestamp);
  ASSERT_EQ(timestamp->status, 200);
  // trust::verify asks for the further documents by name through this function. Any status but 200
  // becomes an error, so the text of an error page is not taken for a signed document.
  auto fetch = [&](std::string_view name) -> Result<std::string> {
    auto r = c.Get(std::string(TreePrefix) + "/" + std::string(name));
    if (!r || r->status != 200) return Unexpected(Error::make("not served"));
    return r->body;
  };
  // Starts from the trust root built into the program, so it succeeds only when the server signs
  // with keys that this root accepts.
  auto v = trust::verify(build::TrustRoot, {}, timestamp->body, fetch, std::chrono::system_clock::now());
  ASSERT_TRUE(v) << v.error().text();
  // The 3 comes from the manifest text written in SetUp, which ties the signed release to the
  // manifest in the tree.
  EXPECT_EQ(v->release.manifestVersion, 3);
  EXPECT_TRUE(trust::checkCovered(v->release, "manifest.json", manifestText).ok());
  EXPECT_TRUE(trust::checkCovered(v->release, "client-config.json", R"({"gamePort": 29010})").ok()) << "the answer set";
  // The server makes this document itself from the launcher file; it is not in the tree, yet the
  // release must cover the exact bytes served.
  auto doc = c.Get(std::string(SelfUpdateBasePath) + "/launcher-linux-amd64.json");
  ASSERT_TRUE(doc);
  EXPECT_TRUE(trust::checkCovered(v->release, "launcher-linux-amd64.json", doc->body).ok());

  // Without keys the tree's own documents are served as they are.
  server.reset();
  tree.write("timestamp.json", "the tree's own");
  start({.signingKeys = ""});
  // Makes a new client, since the restarted server may listen on another port than the one c was
  // made for.
  auto own = http().Get(std::string(TimestampPath));
  ASSERT_TRUE(own);
  EXPECT_EQ(own->body, "the tree's own");
}

// The release is signed over the manifest as it is on disk at each request, however often it
// is rewritten in between, to a text of the same length too.
TEST_F(DevserverTest, TheReleaseAndTheETagFollowEachRewriteOfTheManifest) {
  start();
  auto c = http();
  // Goes through the whole chain on each call, from timestamp to release, so nothing verified
  // earlier is reused on the client's side.
  auto release = [&]() -> Result<trust::Release> {
    auto timestamp = c.Get(std::string(TimestampPath));
    if (!timestamp || timestamp->status != 200) return Unexpected(Error::make("no timestamp"));
    auto fetch = [&](std::string_view name) -> Result<std::string> {
      auto r = c.Get(std::string(TreePrefix) + "/" + std::string(name));
      if (!r || r->status != 200) return Unexpected(Error::make("not served"));
      return r->body;
    };
    auto v = trust::verify(build::TrustRoot, {}, timestamp->body, fetch, std::chrono::system_clock::now());
    if (!v) return Unexpected(v.error());
    return v->release;
  };
  // The versions run 3, 5, 6, 3 in texts of equal length, so the file size never gives a change
  // away. The return to the first text shows that an earlier content is signed again correctly.
  for (const std::string& text : {manifestText, std::string(R"({"version": 5, "files": null})"),
                                 std::string(R"({"version": 6, "files": null})"), manifestText}) {
    SCOPED_TRACE(text);
    tree.write("manifest.json", text);
    auto r = release();
    ASSERT_TRUE(r) << r.error().text();
    // The expected version is read from the text itself; the fallback of 0 matches none of the
    // four.
    EXPECT_EQ(r->manifestVersion, json::parse(text)->value("version", int64_t{0}));
    EXPECT_TRUE(trust::checkCovered(*r, "manifest.json", text).ok());
    auto manifest = c.Get("/launcher/manifest.json");
    ASSERT_TRUE(manifest);
    // The tag must belong to the same text as the release, or a client would keep a manifest that
    // the release no longer covers.
    EXPECT_EQ(manifest->get_header_value("ETag"), "\"" + sha256Hex(text) + "\"");
  }
}

TEST_F(DevserverTest, TreeFilesComeWithTheirLengthAndNothingOutsideTheTreeIsServed) {
  start();
  auto c = http();
  auto res = c.Get("/launcher/files/big");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Length"), std::to_string(big.size()));
  // Compared as a bool so that a failure does not print 300000 bytes.
  EXPECT_TRUE(res->body == big);

  for (const char* path : {"/launcher/files/../secret.txt", "/launcher/files/%2e%2e/secret.txt", "/launcher/files",
                           "/launcher/missing", "/elsewhere"}) {
    // Sent raw because a client library may resolve the dots before sending. Here both the plain
    // and the percent-encoded form of .. reach the server as written.
    RawConnection raw(server->port());
    raw.send(std::string("GET ") + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    // The request asks for the connection to be closed, so this normally ends with the answer and
    // not after the five seconds.
    raw.readUntilQuiet(5s);
    EXPECT_THAT(raw.received, ::testing::StartsWith("HTTP/1.1 404")) << path;
  }
}

TEST_F(DevserverTest, IgnoringRangeSendsTreeFilesWholeWith200) {
  start();
  auto c = http();
  // Both ends of a byte range are inclusive, so 10-19 is ten bytes, the same as substr(10, 10).
  auto part = c.Get("/launcher/files/big", {{"Range", "bytes=10-19"}});
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  EXPECT_TRUE(part->body == big.substr(10, 10));

  // Switched on while the server runs. After it a single range and a list of ranges are both
  // answered as if the header were absent, without Content-Range.
  server->setIgnoreRanges(true);
  for (const char* range : {"bytes=10-19", "bytes=0-9,100-109"}) {
    auto whole = c.Get("/launcher/files/big", {{"Range", range}});
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->status, 200) << range;
    EXPECT_FALSE(whole->has_header("Content-Range")) << range;
    EXPECT_TRUE(whole->body == big) << range;
  }
}

TEST_F(DevserverTest, SignInAnswersWithASessionOrTheRefusalCode) {
  start();
  TempDir certDir;
  // The server's own certificate serves as the only CA file, so the client can keep verification
  // on without any certificate installed on the machine.
  std::string ca = certDir.write("ca.pem", server->certificatePem());
  httplib::SSLClient c("127.0.0.1", server->tlsPort());
  c.set_ca_cert_path(ca.c_str());
  c.enable_server_certificate_verification(true);

  struct Case {
    const char* user;
    const char* password;
    const char* status;
    const char* code;
  };
  // A wrong password and an unknown user get the same code, so the answer does not tell which
  // names exist. The banned code comes only with that account's right password.
  for (const auto& tc : {Case{"demo", "demo-pass", "ok", ""}, Case{"demo", "wrong", "error", "bad_credentials"},
                         Case{"nobody", "demo-pass", "error", "bad_credentials"},
                         Case{"banned", "banned-pass", "error", "banned"}}) {
    SCOPED_TRACE(std::string(tc.user) + "/" + tc.password);
    std::string body = json::dump(json::Value{{"username", tc.user}, {"password", tc.password}, {"hwid", "H"}, {"macid", "M"}}, -1);
    auto res = c.Post("/api/v1/auth/login", body, "application/json");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    // Refusals travel with status 200 as well; a client has to read the status field of the body
    // to tell them apart.
    EXPECT_EQ(res->status, 200);
    auto answer = json::parse(res->body);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ((*answer)["status"], tc.status);
    if (std::string(tc.status) == "ok") {
      // The token must be a string of 32 characters; a refusal carries no token at all.
      EXPECT_EQ((*answer)["token"].get<std::string>().size(), 32u);
      EXPECT_EQ((*answer)["authId"], 7);
      EXPECT_EQ((*answer)["storeTicket"], "ticket-7");
    } else {
      EXPECT_EQ((*answer)["code"], tc.code);
      EXPECT_FALSE(answer->contains("token"));
    }
  }
  auto events = server->events();
  // Refused attempts are recorded too, one event for each of the four posts, and no event may
  // carry the password among its parameters.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].kind, "sign-in");
  for (const auto& e : events)
    for (const auto& [key, value] : e.params) EXPECT_NE(key, "password");
}

TEST_F(DevserverTest, SignInRefusesABannedMachineAndLimitsFailedAttempts) {
  // Two failed attempts are allowed for each user name; the next one is limited.
  start({.bannedHWIDs = {"BANNED-HW"}, .signInLimit = 2});
  auto c = http();
  auto signIn = [&c](const char* user, const char* password, const char* hwid) {
    std::string body = json::dump(json::Value{{"username", user}, {"password", password}, {"hwid", hwid}, {"macid", "M"}}, -1);
    return c.Post("/api/v1/auth/login", body, "application/json");
  };
  struct Case {
    const char* user;
    const char* password;
    const char* hwid;
    int status;
    const char* code;  // "" for a session
  };
  // The order of the rows matters, as they share one server and its counts. The refusal for the
  // machine counts as a failure although the password is right, so demo stands at 1 and then 2,
  // and the correct sign-in in the third row meets the limit.
  const Case cases[] = {
      {"demo", "demo-pass", "BANNED-HW", 200, "hardware_banned"},  // right password, banned machine
      {"demo", "wrong", "H", 200, "bad_credentials"},              // the second failure for demo
      {"demo", "demo-pass", "H", 429, ""},                         // beyond two: limited
      {"banned", "banned-pass", "H", 200, "banned"},               // another user name counts apart
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(std::string(tc.user) + "/" + tc.password + "@" + tc.hwid);
    auto res = signIn(tc.user, tc.password, tc.hwid);
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, tc.status);
    // A limited attempt is told by its HTTP status and the Retry-After header, so its body is not
    // read for a code.
    if (tc.status == 429) {
      EXPECT_EQ(res->get_header_value("Retry-After"), "60");
      continue;
    }
    EXPECT_EQ((*json::parse(res->body))["code"], tc.code);
  }
  // Collects one result for each attempt in the order made. The limited attempt appears as well,
  // although its answer carried no code to compare.
  std::vector<std::string> results;
  for (const auto& e : server->events()) {
    for (const auto& [key, value] : e.params) {
      EXPECT_NE(key, "password");
      if (key == "result") results.push_back(value);
    }
  }
  EXPECT_THAT(results, ElementsAre("hardware_banned", "bad_credentials", "rate_limited", "banned"));
}

TEST_F(DevserverTest, RefusesBodiesOverSixtyFourKiB) {
  start();
  auto c = http();
  std::string pad(MaxRequestBody, 'x');
  // The fixed text around the padding is 51 characters, so with MaxRequestBody - 60 characters of
  // padding the body ends 9 bytes below the limit.
  std::string fits = R"({"username":"demo","password":"demo-pass","pad":")" + pad.substr(0, MaxRequestBody - 60) + "\"}";
  auto ok = c.Post("/api/v1/auth/login", fits, "application/json");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  for (const char* path : {"/api/v1/auth/login", "/api/v1/ac/beat", "/api/v1/launcher/event"}) {
    // One byte over the limit. The body is not JSON either, so the 413 shows that the size is
    // judged before the content, at each of the three paths.
    auto res = c.Post(path, pad + "x", "application/json");
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 413) << path;
  }
}

TEST_F(DevserverTest, MigrationEventsAndHeartbeatsAreRecordedInOrder) {
  start();
  // An empty POST without Content-Length, as some clients send it, is answered at once.
  RawConnection raw(server->port());
  // The whole event is in the query. A server that waited for a body of unknown length would leave
  // this request unanswered.
  raw.send("POST /api/v1/launcher/event?channel=linux-amd64&event=migrate&reason=readonly-denied&result=skipped"
           "&version=v0.4.37 HTTP/1.1\r\nHost: x\r\n\r\n");
  raw.readUntilQuiet(2s);
  EXPECT_THAT(raw.received, ::testing::StartsWith("HTTP/1.1 204"));

  auto c = http();
  auto signIn = c.Post("/api/v1/auth/login", R"({"username":"demo","password":"demo-pass"})", "application/json");
  ASSERT_TRUE(signIn);
  // Issued by this server a moment ago, and so the one token that the heartbeats below can use
  // with success.
  std::string token = (*json::parse(signIn->body))["token"];

  // Only a session this server issued is welcome; every beat is recorded.
  struct Case {
    std::string authorization;
    int status;
  };
  // The last row sends the right token without the word Bearer, which must fail like a token that
  // was never issued or a missing header.
  for (const auto& tc : {Case{"Bearer " + token, 200}, Case{"Bearer not-issued", 401}, Case{"", 401},
                         Case{token, 401}}) {
    SCOPED_TRACE(tc.authorization);
    httplib::Headers headers;
    if (!tc.authorization.empty()) headers.emplace("Authorization", tc.authorization);
    auto beat = c.Post("/api/v1/ac/beat", headers, R"({"seq":1})", "application/json");
    ASSERT_TRUE(beat);
    EXPECT_EQ(beat->status, tc.status);
  }

  auto events = server->events();
  // One migration event, one sign-in and four heartbeats, refused ones included.
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events[0].kind, "event");
  EXPECT_THAT(events[0].params, ElementsAre(Pair("channel", "linux-amd64"), Pair("event", "migrate"),
                                            Pair("reason", "readonly-denied"), Pair("result", "skipped"),
                                            Pair("version", "v0.4.37")));
  EXPECT_EQ(events[1].kind, "sign-in");
  for (size_t i = 2; i < events.size(); ++i) {
    EXPECT_EQ(events[i].kind, "beat");
    EXPECT_EQ(events[i].method, "POST");
    EXPECT_EQ(events[i].body, R"({"seq":1})");
    // Index 2 is the first heartbeat, the only one with an issued token behind Bearer; the three
    // after it are recorded as unknown.
    EXPECT_THAT(events[i].params, ElementsAre(Pair("session", i == 2 ? "known" : "unknown")));
  }
}

TEST_F(DevserverTest, JsonEndpointsAnswerTheirDocuments) {
  TempDir builds;
  std::string launcher = builds.write("lumo-launcher", "new launcher build");
  // The status text must come back byte for byte, while the launcher document is built from the
  // file named here.
  start({.status = R"({"up":false})", .launcherFile = launcher});
  auto c = http();
  auto status = c.Get("/api/v1/status");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->body, R"({"up":false})");

  auto config = json::parse(c.Get("/api/v1/client-config")->body);
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ((*config)["webBase"], server->tlsUrl());

  auto news = json::parse(c.Get("/launcher/news.json")->body);
  ASSERT_TRUE(news.has_value());
  EXPECT_GE((*news)["headlines"].size(), 1u);

  auto doc = json::parse(c.Get("/launcher/launcher-linux-amd64.json")->body);
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ((*doc)["sha256"], sha256Hex("new launcher build"));
  std::string url = (*doc)["url"];
  // rfind with position 0 tests for a prefix: the address has to point to this same server, or the
  // cut in the next step would give no valid path.
  ASSERT_EQ(url.rfind(server->url(), 0), 0u);
  // Follows the address the document gives, so the hash checked above is shown to belong to the
  // bytes a client would download.
  EXPECT_EQ(c.Get(url.substr(server->url().size()))->body, "new launcher build");

  // Replaces, on the running server, the status text given at start.
  server->setAnswer("/api/v1/status", 503, "{}");
  EXPECT_EQ(c.Get("/api/v1/status")->status, 503);
}

TEST_F(DevserverTest, MissingAnswers404ForItsNumberOfRequests) {
  start();
  // The star covers the files below the folder. The fault is spent after two matching requests, so
  // the third is served normally, and the manifest lies outside the pattern.
  server->addFault({.kind = Fault::Kind::Missing, .path = "/launcher/files/*", .times = 2});
  auto c = http();
  EXPECT_EQ(c.Get("/launcher/files/big")->status, 404);
  EXPECT_EQ(c.Get("/launcher/files/big")->status, 404);
  EXPECT_EQ(c.Get("/launcher/files/big")->status, 200);
  EXPECT_EQ(c.Get("/launcher/manifest.json")->status, 200);
  // Counts all three requests, including the two answered by the fault.
  EXPECT_EQ(server->requests("/launcher/files/big"), 3);
}

TEST_F(DevserverTest, DocumentFaultsReshapeTheOwnDocumentOrReplaceIt) {
  start({.status = R"({"up":true,"online":5})"});
  const std::string status = R"({"up":true,"online":5})";
  // Faults on the same path are spent in the order they were added, each by one request here. The
  // four requests that follow depend on that order, and the fifth finds none left.
  server->addFault({.kind = Fault::Kind::Oversize, .path = "/api/v1/status", .bytes = 5000, .times = 1});
  server->addFault({.kind = Fault::Kind::BadJson, .path = "/api/v1/status", .times = 1});
  server->addFault({.kind = Fault::Kind::Answer, .path = "/api/v1/status", .status = 304, .times = 1});
  server->addFault({.kind = Fault::Kind::Answer, .path = "/api/v1/status", .status = 599, .body = "{}", .times = 1});
  auto c = http();

  auto grown = c.Get("/api/v1/status");
  ASSERT_TRUE(grown);
  // Padded to exactly the requested size and still valid JSON with its own values, so only a limit
  // on size can make a client refuse it.
  EXPECT_EQ(grown->body.size(), 5000u);
  auto whole = json::parse(grown->body);
  ASSERT_TRUE(whole.has_value()) << whole.error().text();
  EXPECT_EQ((*whole)["online"], 5);
  // The filler comes first: the first 4096 bytes hold none of the document's own keys.
  EXPECT_EQ(grown->body.substr(0, 4096).find("online"), std::string::npos);

  // Half of the 22 characters is 11, which leaves {"up":true, and so a text that cannot be parsed.
  EXPECT_EQ(c.Get("/api/v1/status")->body, status.substr(0, status.size() / 2));
  auto notModified = c.Get("/api/v1/status");
  EXPECT_EQ(notModified->status, 304);
  // A 304 carries no body, even when it comes from a fault and the client sent no tag.
  EXPECT_EQ(notModified->body, "");
  auto odd = c.Get("/api/v1/status");
  EXPECT_EQ(odd->status, 599);
  EXPECT_EQ(odd->body, "{}");
  // All four faults are used up, so the plain document is back.
  EXPECT_EQ(c.Get("/api/v1/status")->body, status);
}

TEST_F(DevserverTest, DropClosesTheConnectionAfterTheGivenBytes) {
  start();
  server->addFault({.kind = Fault::Kind::Drop, .path = "/launcher/files/big", .bytes = 1000});
  RawConnection raw(server->port());
  raw.send("GET /launcher/files/big HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(raw.readUntilQuiet(5s)) << "the connection stayed open";
  // The headers still promise all 300000 bytes while 1000 arrive, which is how a client can tell
  // the cut from a complete answer.
  EXPECT_THAT(raw.received, ::testing::HasSubstr("Content-Length: " + std::to_string(big.size())));
  EXPECT_EQ(raw.body(), big.substr(0, 1000));
}

TEST_F(DevserverTest, StallHoldsTheBodyMidwayUntilThePauseEndsOrTheServerStops) {
  start();
  // The pause is far longer than the test may take, so the checks below see the stall itself and
  // then its end through stop.
  server->addFault({.kind = Fault::Kind::Stall, .path = "/launcher/files/big", .bytes = 5000, .pause = 60s});
  RawConnection raw(server->port());
  raw.send("GET /launcher/files/big HTTP/1.1\r\nHost: x\r\n\r\n");
  // False means half a second of silence on an open connection, which sets a stall apart from a
  // drop.
  EXPECT_FALSE(raw.readUntilQuiet(500ms));
  EXPECT_EQ(raw.body(), big.substr(0, 5000));

  auto before = std::chrono::steady_clock::now();
  server->stop();
  // The limit lies well between an immediate stop and the 60 seconds of the pause, so a slow
  // machine does not fail the test but a stop that sits out the stall does.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 10s) << "stop waited for the stall";
  EXPECT_TRUE(raw.readUntilQuiet(5s));
  // Still 5000 bytes: stopping closes the connection and does not send the rest of the body first.
  EXPECT_EQ(raw.body().size(), 5000u);
}

TEST_F(DevserverTest, AShortStallStillDeliversTheWholeBody) {
  // Given with the start options instead of addFault. The 200 ms stay far below the client's read
  // timeout of ten seconds, so the client waits the pause out.
  start({.faults = {{.kind = Fault::Kind::Stall, .path = "/launcher/files/big", .pause = 200ms, .times = 1}}});
  auto c = http();
  auto res = c.Get("/launcher/files/big");
  ASSERT_TRUE(res);
  EXPECT_TRUE(res->body == big);
}

TEST_F(DevserverTest, RateSlowsEveryBody) {
  start();
  // Applies to the server as a whole and not to one path, unlike a fault.
  server->setRate(200000);
  auto c = http();
  auto before = std::chrono::steady_clock::now();
  auto res = c.Get("/launcher/files/big");
  ASSERT_TRUE(res);
  EXPECT_TRUE(res->body == big);
  // 300000 bytes at 200000 bytes per second cannot take less than 1.5 s.
  EXPECT_GE(std::chrono::steady_clock::now() - before, 1400ms);
}

TEST(DevserverStart, RefusesAnAddressThatIsNotLoopback) {
  // This address would listen on every network interface, so start has to refuse it and not merely
  // warn.
  auto s = Server::start({.host = "0.0.0.0"});
  ASSERT_FALSE(s.has_value());
  EXPECT_THAT(s.error().text(), ::testing::HasSubstr("not a loopback address"));
}

TEST(DevserverStart, FailsOnAPortThatIsTaken) {
  auto holder = Server::start({.tlsPort = -1});
  ASSERT_TRUE(holder.has_value()) << holder.error().text();
  // Read back from the running server, so the port is known to be in use. The holder lives until
  // the end of the test and keeps it taken.
  int taken = (*holder)->port();
  auto second = Server::start({.port = taken, .tlsPort = -1});
  ASSERT_FALSE(second.has_value()) << "a second server shares the port";
  EXPECT_EQ(second.error().text(), fmt::format("cannot listen on 127.0.0.1:{}: the port is taken", taken));
}

// The program as an operator starts it; a server that does start is killed after the timeout.
quelta::testing::Outcome runDevserver(std::vector<std::string> args) {
  // The program's path goes in front, so callers list only the flags.
  args.insert(args.begin(), quelta::testing::programPath("lumo-devserver"));
  return quelta::testing::Subprocess::run(args, {{"PATH", "/usr/bin:/bin"}}, 10s);
}

TEST(DevserverCommand, RefusesAPortOutOfRangeAndARootThatIsNotAFolder) {
  TempDir dir;
  dir.write("file.txt", "not a folder");
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  // 65536 is one above the highest port number and -1 is below the lowest. For the root, a missing
  // path and a plain file get the same message.
  const Case cases[] = {
      {{"--port", "65536"}, "--port"},
      {{"--port", "-1"}, "--port"},
      {{"--tls-port", "70000"}, "--tls-port"},
      {{"--root", dir.file("nowhere")}, "lumo-devserver: --root " + dir.file("nowhere") + ": no such folder"},
      {{"--root", dir.file("file.txt")}, "no such folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    auto done = runDevserver(c.args);
    // A timeout would mean that the server started in spite of the bad argument and kept running
    // until it was killed.
    EXPECT_FALSE(done.timedOut);
    // Status 2 stands for arguments the program refuses, in contrast to the 1 of a port that is
    // taken.
    EXPECT_EQ(done.exitCode, 2) << done.err;
    EXPECT_THAT(done.err, ::testing::HasSubstr(c.says));
    EXPECT_THAT(done.out, ::testing::Not(::testing::HasSubstr("listening")));
  }
}

TEST(DevserverCommand, FailsWithExitOneWhenItsPortIsTaken) {
  auto holder = Server::start({.tlsPort = -1});
  ASSERT_TRUE(holder.has_value()) << holder.error().text();
  std::string taken = std::to_string((*holder)->port());
  // The first row meets the taken port with the plain listener, the second with the TLS one. There
  // --port 0 lets the system choose a free port, so only the TLS port can clash.
  for (const auto& args : {std::vector<std::string>{"--port", taken, "--no-tls"}, {"--port", "0", "--tls-port", taken}}) {
    // The third argument is --no-tls in one row and --tls-port in the other, which tells them
    // apart in a failure message.
    SCOPED_TRACE(args[2]);
    auto done = runDevserver(args);
    EXPECT_FALSE(done.timedOut) << "a second server shares the port";
    EXPECT_EQ(done.exitCode, 1) << done.err;
    EXPECT_THAT(done.err, ::testing::HasSubstr("lumo-devserver: cannot listen on 127.0.0.1:" + taken + ": the port is taken"));
  }
}

}  // namespace
}  // namespace quelta::devserver
