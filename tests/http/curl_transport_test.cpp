#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <random>
#include <thread>

#include "core/sha256.hpp"
#include "core/text.hpp"
#include "http/client.hpp"
#include "support/matchers.hpp"
#include "support/ports.hpp"
#include "support/raw_responder.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"

namespace quelta::http {
namespace {

using namespace std::chrono_literals;
using quelta::testing::ErrorHas;
using quelta::testing::ErrorIs;
using quelta::testing::ErrorText;
using quelta::testing::RawResponder;
using quelta::testing::ServerRequest;
using quelta::testing::ServerResponse;
using quelta::testing::TestServer;
using ::testing::HasSubstr;
using ::testing::Not;

// Requests to the test servers must never go through a proxy of the machine running the tests.
const bool directToLoopback = [] { return ::setenv("no_proxy", "127.0.0.1,localhost,::1", 1) == 0; }();

std::string randomBytes(size_t n, unsigned seed = 7) {
  std::mt19937_64 gen(seed);
  std::string out(n, '\0');
  for (size_t i = 0; i < n; i += 8) {
    uint64_t v = gen();
    std::memcpy(out.data() + i, &v, std::min<size_t>(8, n - i));
  }
  return out;
}

Result<std::string> readBody(Response& resp, size_t bufferSize = 256 * 1024) {
  std::string out;
  std::vector<char> buf(bufferSize);
  while (true) {
    auto n = resp.read(buf);
    if (!n) return Unexpected(n.error());
    if (*n == 0) return out;
    out.append(buf.data(), *n);
  }
}

Request get(std::string url, Context ctx = background()) {
  Request req;
  req.url = std::move(url);
  req.ctx = std::move(ctx);
  return req;
}

double millisSince(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

class CurlTransportTest : public ::testing::Test {
 protected:
  Result<std::string> fetch(const std::string& path) {
    auto resp = transport->RoundTrip(get(server.url(path)));
    if (!resp) return Unexpected(resp.error());
    return readBody(**resp);
  }

  TestServer server;
  std::shared_ptr<Transport> transport = newCurlTransport({});
};

TEST_F(CurlTransportTest, ReadsALargeBodyWhole) {
  std::string data = randomBytes(50 << 20);
  server.serveBytes("/big.bin", data);
  auto resp = transport->RoundTrip(get(server.url("/big.bin")));
  ASSERT_TRUE(resp.has_value()) << resp.error().text();
  EXPECT_EQ((*resp)->status(), 200);
  EXPECT_EQ((*resp)->contentLength(), static_cast<int64_t>(data.size()));
  Sha256 hash;
  HashingReader hashing(**resp, hash);
  StringWriter sink;
  auto copied = copy(sink, hashing);
  ASSERT_TRUE(copied.has_value()) << copied.error().text();
  EXPECT_EQ(*copied, static_cast<int64_t>(data.size()));
  EXPECT_EQ(hash.hexDigest(), sha256Hex(data));
}

TEST_F(CurlTransportTest, DeliversTheSameBytesWhateverTheReadersBufferSize) {
  std::string data = randomBytes(300 * 1024, 11);
  server.serveBytes("/fixed", data);
  server.serveChunked("/chunked", data, 7000);
  for (const char* path : {"/fixed", "/chunked"}) {
    for (size_t bufferSize : {size_t{1}, size_t{1000}, size_t{65536}, size_t{1} << 20}) {
      auto resp = transport->RoundTrip(get(server.url(path)));
      ASSERT_TRUE(resp.has_value()) << resp.error().text();
      auto body = readBody(**resp, bufferSize);
      ASSERT_TRUE(body.has_value()) << body.error().text();
      EXPECT_TRUE(*body == data) << path << " with a buffer of " << bufferSize;
    }
  }
  auto chunked = transport->RoundTrip(get(server.url("/chunked")));
  ASSERT_TRUE(chunked.has_value());
  EXPECT_EQ((*chunked)->contentLength(), -1);
}

TEST_F(CurlTransportTest, ReturnsStatusCodesAndHeadersAsTheyCame) {
  server.serveStatus("/gone", 404, "not here");
  server.route("/h", [](const ServerRequest&, ServerResponse& resp) {
    resp.status = 201;
    resp.headers = {{"X-One", "1"}, {"X-Many", "a"}, {"X-Many", "b"}};
    resp.body = "made";
  });
  auto gone = transport->RoundTrip(get(server.url("/gone")));
  ASSERT_TRUE(gone.has_value()) << gone.error().text();
  EXPECT_EQ((*gone)->status(), 404);
  EXPECT_EQ(readBody(**gone).value_or("?"), "not here");

  auto made = transport->RoundTrip(get(server.url("/h")));
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ((*made)->status(), 201);
  EXPECT_EQ((*made)->headers().get("x-one"), "1");
  int many = 0;
  for (const auto& [name, value] : (*made)->headers().all()) many += name == "X-Many";
  EXPECT_EQ(many, 2);
  EXPECT_EQ((*made)->url(), server.url("/h"));
}

TEST(StatusLine, KeepsTheServersReasonPhraseOrUsesTheStandardOne) {
  struct Case {
    std::string statusLine;
    int code;
    std::string want;
  };
  const Case cases[] = {{"HTTP/1.1 404 Not Found", 404, "404 Not Found"},
                        {"HTTP/1.1 503 Back Soon, Really", 503, "503 Back Soon, Really"},
                        {"HTTP/1.1 503", 503, "503 Service Unavailable"},
                        {"HTTP/1.1 200 ", 200, "200 OK"},
                        {"HTTP/1.1 599", 599, "599"},
                        {"HTTP/1.1 503 " + std::string(8000, 'x'), 503, "503 " + std::string(ExcerptLimit, 'x') + "..."}};
  for (const auto& c : cases) {
    RawResponder responder(c.statusLine + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    auto resp = newCurlTransport({})->RoundTrip(get(responder.url()));
    ASSERT_TRUE(resp.has_value()) << c.statusLine << ": " << resp.error().text();
    EXPECT_EQ((*resp)->status(), c.code) << c.statusLine;
    EXPECT_EQ((*resp)->statusLine(), c.want) << c.statusLine;
  }
  EXPECT_EQ(statusText(304), "Not Modified");
  EXPECT_EQ(statusText(299), "");
}

TEST_F(CurlTransportTest, SendsMethodBodyAndOnlyTheCallersHeaders) {
  server.route("/post", [](const ServerRequest&, ServerResponse& resp) { resp.body = "done"; });
  Request req = get(server.url("/post?x=1"));
  req.method = "POST";
  req.body = R"({"user":"ann"})";
  req.headers.set("Content-Type", "application/json");
  req.headers.set("X-Token", "t1");
  auto resp = transport->RoundTrip(req);
  ASSERT_TRUE(resp.has_value()) << resp.error().text();
  EXPECT_EQ(readBody(**resp).value_or("?"), "done");
  auto seen = server.lastRequest("/post");
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->method, "POST");
  EXPECT_EQ(seen->body, req.body);
  EXPECT_EQ(seen->param("x"), "1");
  EXPECT_EQ(seen->header("Content-Type"), "application/json");
  EXPECT_EQ(seen->header("X-Token"), "t1");
  EXPECT_FALSE(seen->hasHeader("Expect"));
  EXPECT_FALSE(seen->hasHeader("Accept"));
  EXPECT_FALSE(seen->hasHeader("User-Agent"));

  Request plain = get(server.url("/post"));
  plain.method = "PUT";
  plain.body = "raw";
  ASSERT_TRUE(transport->RoundTrip(plain).has_value());
  EXPECT_EQ(server.lastRequest("/post")->method, "PUT");
  EXPECT_FALSE(server.lastRequest("/post")->hasHeader("Content-Type"));
}

TEST_F(CurlTransportTest, RefusesHeaderTextThatWouldSplitTheRequest) {
  Request req = get(server.url("/x"));
  req.headers.set("X-Evil", "a\r\nInjected: yes");
  auto resp = transport->RoundTrip(req);
  ASSERT_FALSE(resp.has_value());
  EXPECT_THAT(resp.error(), ErrorHas("invalid header field value for \"X-Evil\""));
  EXPECT_EQ(server.requestCount("/x"), 0u);
}

TEST_F(CurlTransportTest, AnswersHeadAndNotModifiedWithoutABody) {
  server.serveWithETag("/m.json", "{}", "\"v1\"");
  Request head = get(server.url("/m.json"));
  head.method = "HEAD";
  auto h = transport->RoundTrip(head);
  ASSERT_TRUE(h.has_value()) << h.error().text();
  EXPECT_EQ((*h)->contentLength(), 2);
  EXPECT_EQ(readBody(**h).value_or("?"), "");

  Request conditional = get(server.url("/m.json"));
  conditional.headers.set("If-None-Match", "\"v1\"");
  auto c = transport->RoundTrip(conditional);
  ASSERT_TRUE(c.has_value()) << c.error().text();
  EXPECT_EQ((*c)->status(), 304);
  EXPECT_EQ((*c)->headers().get("ETag"), "\"v1\"");
  EXPECT_EQ(readBody(**c).value_or("?"), "");
}

TEST_F(CurlTransportTest, FollowsRedirectsUpToTen) {
  server.serveBytes("/final", "here");
  server.redirect("/r0", "/final");
  for (int i = 1; i <= 10; ++i) server.redirect("/r" + std::to_string(i), "/r" + std::to_string(i - 1), 301);
  auto ok = transport->RoundTrip(get(server.url("/r9")));
  ASSERT_TRUE(ok.has_value()) << ok.error().text();
  EXPECT_EQ((*ok)->status(), 200);
  EXPECT_EQ((*ok)->url(), server.url("/final"));
  EXPECT_EQ(readBody(**ok).value_or("?"), "here");

  auto tooMany = transport->RoundTrip(get(server.url("/r10")));
  ASSERT_FALSE(tooMany.has_value());
  EXPECT_THAT(tooMany.error(), ErrorHas("stopped after 10 redirects"));
}

TEST_F(CurlTransportTest, ARequestThatFollowsNoRedirectGetsTheRedirectItself) {
  TestServer elsewhere;
  elsewhere.serveBytes("/target", "moved here");
  for (int status : {301, 302, 303, 307, 308}) {
    SCOPED_TRACE(status);
    server.redirect("/moved", elsewhere.url("/target"), status);
    Request req = get(server.url("/moved"));
    req.method = "POST";
    req.body = "secret body";
    req.followRedirects = false;
    auto resp = transport->RoundTrip(req);
    ASSERT_TRUE(resp.has_value()) << resp.error().text();
    EXPECT_EQ((*resp)->status(), status);
    EXPECT_EQ((*resp)->headers().get("Location"), elsewhere.url("/target"));
    EXPECT_EQ((*resp)->url(), server.url("/moved"));
    EXPECT_TRUE(readBody(**resp).has_value());
  }
  EXPECT_EQ(elsewhere.requests().size(), 0u);
}

TEST_F(CurlTransportTest, RefusesFileAddressesWithoutReadingTheFile) {
  quelta::testing::TempDir dir;
  std::string secret = dir.write("secret.txt", "top secret");
  server.redirect("/to-file", "file://" + secret);

  auto direct = transport->RoundTrip(get("file://" + secret));
  ASSERT_FALSE(direct.has_value());
  EXPECT_THAT(direct.error(), ErrorIs(ErrUnsupportedScheme));
  EXPECT_THAT(direct.error(), ErrorText("Get \"file://" + secret + "\": unsupported protocol scheme \"file\""));

  auto redirected = transport->RoundTrip(get(server.url("/to-file")));
  ASSERT_FALSE(redirected.has_value()) << "the redirect reached " << (*redirected)->url();
  EXPECT_THAT(redirected.error(), ErrorIs(ErrUnsupportedScheme));
  EXPECT_THAT(redirected.error(), ErrorText("Get \"file://" + secret + "\": unsupported protocol scheme \"file\""));

  auto ftp = transport->RoundTrip(get("ftp://127.0.0.1/x"));
  ASSERT_FALSE(ftp.has_value());
  EXPECT_THAT(ftp.error(), ErrorText("Get \"ftp://127.0.0.1/x\": unsupported protocol scheme \"ftp\""));
}

TEST_F(CurlTransportTest, ReportsARefusedConnectionTheGoWay) {
  int port = quelta::testing::unusedLoopbackPort().value_or(0);
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/x";
  auto resp = transport->RoundTrip(get(url));
  ASSERT_FALSE(resp.has_value());
  EXPECT_THAT(resp.error(), ErrorText("Get \"" + url + "\": dial tcp 127.0.0.1:" + std::to_string(port) +
                                      ": connect: connection refused"));

  Request post = get("http://user:secret@127.0.0.1:" + std::to_string(port) + "/login");
  post.method = "POST";
  auto withPassword = transport->RoundTrip(post);
  ASSERT_FALSE(withPassword.has_value());
  EXPECT_THAT(withPassword.error(), ErrorHas("Post \"http://user:xxxxx@127.0.0.1:"));
  EXPECT_THAT(withPassword.error(), Not(ErrorHas("secret")));
}

TEST_F(CurlTransportTest, ReportsABodyCutShort) {
  server.serveTruncated("/cut", randomBytes(100000), 30000);
  auto resp = transport->RoundTrip(get(server.url("/cut")));
  ASSERT_TRUE(resp.has_value()) << resp.error().text();
  auto body = readBody(**resp);
  ASSERT_FALSE(body.has_value());
  EXPECT_THAT(body.error(), ErrorIs(ErrUnexpectedEOF));
  EXPECT_THAT(body.error(), ErrorText("Get \"" + server.url("/cut") + "\": unexpected EOF"));
}

// The server holds the rest of the body until the test ends, so only the cancel can end
// the read.
TEST_F(CurlTransportTest, CancellingStopsAHeldBody) {
  auto gate = server.serveGated("/held", std::string(10000, 's'), 64);
  auto [ctx, cancel] = withCancel(background());
  auto resp = transport->RoundTrip(get(server.url("/held"), ctx));
  ASSERT_TRUE(resp.has_value()) << resp.error().text();
  char buf[64];
  ASSERT_TRUE((*resp)->read(buf).has_value());

  std::jthread canceller([&, cancel = cancel] {
    gate->waitForArrivals(1);
    cancel();
  });
  Result<size_t> n = size_t{0};
  while ((n = (*resp)->read(buf)) && *n > 0) {
  }
  ASSERT_FALSE(n.has_value());
  EXPECT_THAT(n.error(), ErrorIs(ErrCanceled));
  EXPECT_THAT(n.error(), ErrorText("Get \"" + server.url("/held") + "\": context canceled"));
  // Later reads keep failing the same way.
  EXPECT_THAT((*resp)->read(buf).error(), ErrorIs(ErrCanceled));
}

TEST_F(CurlTransportTest, CancellingStopsAWaitForHeaders) {
  auto gate = server.serveGated("/late", "x");
  auto [ctx, cancel] = withCancel(background());
  std::jthread canceller([&, cancel = cancel] {
    gate->waitForArrivals(1);
    cancel();
  });
  auto resp = transport->RoundTrip(get(server.url("/late"), ctx));
  ASSERT_FALSE(resp.has_value());
  EXPECT_THAT(resp.error(), ErrorIs(ErrCanceled));

  auto [ended, stop] = withCancel(background());
  stop();
  auto already = transport->RoundTrip(get(server.url("/x"), ended));
  ASSERT_FALSE(already.has_value());
  EXPECT_THAT(already.error(), ErrorIs(ErrCanceled));
}

TEST_F(CurlTransportTest, AContextDeadlineEndsTheRequest) {
  server.serveDelayed("/late", "x", 5s);
  auto [ctx, cancel] = withTimeout(background(), 150ms);
  auto resp = transport->RoundTrip(get(server.url("/late"), ctx));
  ASSERT_FALSE(resp.has_value());
  EXPECT_THAT(resp.error(), ErrorIs(ErrDeadlineExceeded));
  EXPECT_THAT(resp.error(), ErrorText("Get \"" + server.url("/late") + "\": context deadline exceeded"));
}

TEST_F(CurlTransportTest, AStalledBodyFailsAfterTheStallLimit) {
  server.servePaused("/paused", randomBytes(64 * 1024), 16 * 1024, 5s);
  Request req = get(server.url("/paused"));
  req.stallTimeout = 300ms;
  auto resp = transport->RoundTrip(req);
  ASSERT_TRUE(resp.has_value()) << resp.error().text();
  auto start = Clock::now();
  auto body = readBody(**resp);
  ASSERT_FALSE(body.has_value());
  EXPECT_THAT(body.error(), ErrorIs(ErrStalled));
  EXPECT_THAT(body.error(), ErrorText("Get \"" + server.url("/paused") + "\": stalled: no data received"));
  EXPECT_GE(millisSince(start), 250.0);
}

TEST_F(CurlTransportTest, AStallWhileWaitingForHeadersFailsToo) {
  server.serveDelayed("/late", "x", 5s);
  Request req = get(server.url("/late"));
  req.stallTimeout = 200ms;
  auto resp = transport->RoundTrip(req);
  ASSERT_FALSE(resp.has_value());
  EXPECT_THAT(resp.error(), ErrorIs(ErrStalled));
}

TEST_F(CurlTransportTest, TheStallClockRunsOnlyWhileTheCallerWaits) {
  // 1000 bytes, a pause of 400 ms, the rest. The caller is busy for 300 ms after the first
  // part, so it waits only about 100 ms itself: below the limit of 250 ms.
  std::string data = randomBytes(5000);
  server.servePaused("/paused", data, 1000, 400ms);
  Request req = get(server.url("/paused"));
  req.stallTimeout = 250ms;
  auto resp = transport->RoundTrip(req);
  ASSERT_TRUE(resp.has_value()) << resp.error().text();
  std::string got(1000, '\0');
  size_t have = 0;
  while (have < 1000) {
    auto n = (*resp)->read(std::span<char>(got.data() + have, 1000 - have));
    ASSERT_TRUE(n.has_value() && *n > 0);
    have += *n;
  }
  std::this_thread::sleep_for(300ms);
  auto rest = readBody(**resp);
  ASSERT_TRUE(rest.has_value()) << rest.error().text();
  EXPECT_TRUE(got + *rest == data);
}

TEST_F(CurlTransportTest, TheTotalLimitCoversTheBody) {
  server.serveSlow("/slow", std::string(10000, 's'), 100, 50ms);
  TransportOptions options;
  options.totalTimeout = 300ms;
  auto limited = newCurlTransport(options);
  auto start = Clock::now();
  auto resp = limited->RoundTrip(get(server.url("/slow")));
  ASSERT_TRUE(resp.has_value()) << resp.error().text();
  auto body = readBody(**resp);
  ASSERT_FALSE(body.has_value());
  EXPECT_THAT(body.error(), ErrorIs(ErrDeadlineExceeded));
  EXPECT_THAT(body.error(), ErrorHas("(Client.Timeout or context cancellation while reading body)"));
  EXPECT_GE(millisSince(start), 290.0);
  EXPECT_LT(millisSince(start), 2000.0);

  server.serveDelayed("/late", "x", 5s);
  auto late = limited->RoundTrip(get(server.url("/late")));
  ASSERT_FALSE(late.has_value());
  EXPECT_THAT(late.error(), ErrorIs(ErrDeadlineExceeded));
  EXPECT_THAT(late.error(), ErrorHas("(Client.Timeout exceeded while awaiting headers)"));
}

TEST_F(CurlTransportTest, TheHeaderLimitCoversOnlyTheWaitForHeaders) {
  server.serveDelayed("/late", "x", 5s);
  server.serveSlow("/slow", std::string(40, 's'), 10, 100ms);
  TransportOptions options;
  options.headerTimeout = 200ms;
  auto limited = newCurlTransport(options);
  auto late = limited->RoundTrip(get(server.url("/late")));
  ASSERT_FALSE(late.has_value());
  EXPECT_THAT(late.error(), ErrorIs(ErrHeaderTimeout));
  EXPECT_THAT(late.error(),
              ErrorText("Get \"" + server.url("/late") + "\": net/http: timeout awaiting response headers"));

  auto slow = limited->RoundTrip(get(server.url("/slow")));
  ASSERT_TRUE(slow.has_value()) << slow.error().text();
  auto body = readBody(**slow);
  ASSERT_TRUE(body.has_value()) << body.error().text();
  EXPECT_EQ(body->size(), 40u);
}

TEST_F(CurlTransportTest, ReusesOneConnectionForSequentialRequests) {
  server.serveBytes("/a", randomBytes(200000));
  server.serveBytes("/b", "small");
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(fetch(i % 2 ? "/a" : "/b").has_value());
  }
  EXPECT_EQ(server.connectionCount(), 1u);

  // A body dropped half-read takes its connection with it; the next request opens a new one.
  auto half = transport->RoundTrip(get(server.url("/a")));
  ASSERT_TRUE(half.has_value());
  char buf[100];
  ASSERT_TRUE((*half)->read(buf).has_value());
  half->reset();
  ASSERT_TRUE(fetch("/b").has_value());
  EXPECT_EQ(server.connectionCount(), 2u);
}

TEST_F(CurlTransportTest, AThreadGetsBackTheConnectionItUsedLast) {
  server.serveBytes("/big", randomBytes(1 << 20, 5));
  server.serveBytes("/small", "small");
  std::promise<void> aHasHeaders, bHasHeaders, aDone, bDone;
  // Thread A and this thread each hold a connection; this one goes back to the pool last.
  std::thread a([&] {
    auto first = transport->RoundTrip(get(server.url("/big")));
    aHasHeaders.set_value();
    bHasHeaders.get_future().wait();
    EXPECT_TRUE(first && readBody(**first).has_value());
    aDone.set_value();
    bDone.get_future().wait();
    EXPECT_TRUE(fetch("/small").has_value());
  });
  aHasHeaders.get_future().wait();
  auto second = transport->RoundTrip(get(server.url("/big")));
  bHasHeaders.set_value();
  aDone.get_future().wait();
  ASSERT_TRUE(second.has_value()) << second.error().text();
  EXPECT_TRUE(readBody(**second).has_value());
  bDone.set_value();
  a.join();

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_NE(requests[1].remotePort, requests[0].remotePort);
  EXPECT_EQ(requests[2].remotePort, requests[0].remotePort) << "thread A took the other thread's connection";
}

TEST_F(CurlTransportTest, ParallelDownloadsOnSeveralThreadsShareTheConnections) {
  std::string data = randomBytes(2 << 20, 3);
  server.serveBytes("/part", data);
  constexpr int threads = 6, rounds = 5;
  std::atomic<int> good{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      for (int i = 0; i < rounds; ++i) {
        auto body = fetch("/part");
        if (body && *body == data) ++good;
      }
    });
  }
  for (auto& w : workers) w.join();
  EXPECT_EQ(good.load(), threads * rounds);
  EXPECT_LE(server.connectionCount(), static_cast<size_t>(threads));
}

class HttpsTest : public ::testing::Test {
 protected:
  TestServer server{TestServer::Https};
};

TEST_F(HttpsTest, TrustsTheExtraBundleAndNothingElse) {
  server.serveBytes("/x", "secure");
  TransportOptions trusted;
  trusted.caBundle = server.caFile();
  auto resp = newCurlTransport(trusted)->RoundTrip(get(server.url("/x")));
  ASSERT_TRUE(resp.has_value()) << resp.error().text();
  EXPECT_EQ(readBody(**resp).value_or("?"), "secure");

  ::unsetenv("QUELTA_CA_BUNDLE");
  auto untrusted = newCurlTransport({})->RoundTrip(get(server.url("/x")));
  ASSERT_FALSE(untrusted.has_value());
  EXPECT_THAT(untrusted.error(), ErrorHas("Get \"" + server.url("/x") + "\": tls: failed to verify certificate: "));
  EXPECT_EQ(server.requestCount("/x"), 1u);
}

TEST_F(HttpsTest, ReadsTheExtraBundleFromTheEnvironment) {
  server.serveBytes("/x", "secure");
  ::setenv("QUELTA_CA_BUNDLE", server.caFile().c_str(), 1);
  auto transport = newCurlTransport({});
  ::unsetenv("QUELTA_CA_BUNDLE");
  auto resp = transport->RoundTrip(get(server.url("/x")));
  ASSERT_TRUE(resp.has_value()) << resp.error().text();
  EXPECT_EQ(readBody(**resp).value_or("?"), "secure");
}

TEST_F(HttpsTest, TheExtraBundleAddsToTheSystemStoreInsteadOfReplacingIt) {
  TestServer other{TestServer::Https};
  server.serveBytes("/x", "one");
  other.serveBytes("/x", "two");
  TransportOptions options;
  options.systemCaFile = server.caFile();  // stands for the system store
  auto systemOnly = newCurlTransport(options);
  ASSERT_TRUE(systemOnly->RoundTrip(get(server.url("/x"))).has_value());
  ASSERT_FALSE(systemOnly->RoundTrip(get(other.url("/x"))).has_value());

  options.caBundle = other.caFile();
  auto both = newCurlTransport(options);
  auto one = both->RoundTrip(get(server.url("/x")));
  auto two = both->RoundTrip(get(other.url("/x")));
  ASSERT_TRUE(one.has_value()) << one.error().text();
  ASSERT_TRUE(two.has_value()) << two.error().text();
  EXPECT_EQ(readBody(**one).value_or("?"), "one");
  EXPECT_EQ(readBody(**two).value_or("?"), "two");
}

TEST_F(HttpsTest, AnUnreadableBundleFailsHttpsRequestsClearly) {
  TransportOptions options;
  options.caBundle = "/nonexistent/bundle.pem";
  auto resp = newCurlTransport(options)->RoundTrip(get(server.url("/x")));
  ASSERT_FALSE(resp.has_value());
  EXPECT_THAT(resp.error(), ErrorHas("load CA bundle"));
  EXPECT_TRUE(isNotExist(resp.error()));
}

TEST_F(HttpsTest, AnUnreadableSystemStoreFailsHttpsRequestsClearly) {
  TransportOptions options;
  options.systemCaFile = "/nonexistent/system.pem";
  options.caBundle = server.caFile();
  auto resp = newCurlTransport(options)->RoundTrip(get(server.url("/x")));
  ASSERT_FALSE(resp.has_value());
  EXPECT_THAT(resp.error(), ErrorHas("tls: error setting certificate file: /nonexistent/system.pem"));
  EXPECT_EQ(server.requestCount("/x"), 0u);
}

TEST_F(HttpsTest, ConnectionsOpenedOnSeveralThreadsAtOnceShareTheTrustedStore) {
  server.serveBytes("/x", "secure");
  TransportOptions options;
  options.caBundle = server.caFile();
  auto transport = newCurlTransport(options);
  constexpr int threads = 6, rounds = 3;
  std::atomic<int> good{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      for (int i = 0; i < rounds; ++i) {
        auto resp = transport->RoundTrip(get(server.url("/x")));
        if (resp && readBody(**resp).value_or("") == "secure") ++good;
      }
    });
  }
  for (auto& w : workers) w.join();
  EXPECT_EQ(good.load(), threads * rounds);
}

TEST_F(HttpsTest, ReusesTheConnectionAndServesHttp2Clients) {
  server.serveBytes("/x", randomBytes(100000));
  TransportOptions options;
  options.caBundle = server.caFile();
  options.http2 = true;  // the test server speaks HTTP/1.1 only; the offer must fall back
  auto transport = newCurlTransport(options);
  for (int i = 0; i < 4; ++i) {
    auto resp = transport->RoundTrip(get(server.url("/x")));
    ASSERT_TRUE(resp.has_value()) << resp.error().text();
    ASSERT_EQ(readBody(**resp).value_or("").size(), 100000u);
  }
  EXPECT_EQ(server.connectionCount(), 1u);
}

}  // namespace
}  // namespace quelta::http
