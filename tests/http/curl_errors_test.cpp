#include "http/curl_errors.hpp"

#include <span>

#include <gtest/gtest.h>

#ifdef _WIN32
#include <winsock2.h>
#endif

#include "http/client.hpp"
#include "support/matchers.hpp"

namespace quelta::http::detail {
namespace {

using quelta::testing::ErrorIs;

struct MappingCase {
  const char* name;
  CurlFailure failure;
  std::string text;
  Category category;
};

const Error BadBundle = Error::make("load CA bundle /x.pem: no PEM certificates");

const MappingCase MappingCases[] = {
    {"refused redirect names its scheme",
     {.code = CURLE_UNSUPPORTED_PROTOCOL, .url = "http://a/x", .redirectUrl = "file:///etc/passwd"},
     "unsupported protocol scheme \"file\"", Category::Network},
    {"unsupported scheme without redirect",
     {.code = CURLE_UNSUPPORTED_PROTOCOL, .url = "ftp://a/x"},
     "unsupported protocol scheme \"ftp\"", Category::Network},
    {"unknown host", {.code = CURLE_COULDNT_RESOLVE_HOST, .url = "http://nowhere.invalid:81/x"},
     "dial tcp: lookup nowhere.invalid: no such host", Category::Network},
    {"refused connection with the system's reason",
     {.code = CURLE_COULDNT_CONNECT, .osErrno = ECONNREFUSED, .url = "http://127.0.0.1:9/", .peer = "127.0.0.1:9"},
     "dial tcp 127.0.0.1:9: connect: connection refused", Category::Network},
    {"failed connection without a reason",
     {.code = CURLE_COULDNT_CONNECT, .url = "http://[::1]:9/", .peer = "[::1]:9"},
     "dial tcp [::1]:9: connect: connection failed", Category::Network},
    {"connect timeout", {.code = CURLE_OPERATION_TIMEDOUT, .url = "https://a/", .peer = "10.0.0.1:443"},
     "dial tcp 10.0.0.1:443: i/o timeout", Category::Network},
    {"timeout after connecting over TLS",
     {.code = CURLE_OPERATION_TIMEDOUT, .url = "https://a/", .connected = true, .peer = "10.0.0.1:443"},
     "net/http: TLS handshake timeout", Category::Network},
    {"trickle under the low-speed limit",
     {.code = CURLE_OPERATION_TIMEDOUT,
      .detail = "Operation too slow. Less than 1000 bytes/sec transferred the last 5 seconds",
      .url = "https://a/",
      .connected = true,
      .belowLowSpeed = true},
     "stalled: operation too slow. Less than 1000 bytes/sec transferred the last 5 seconds", Category::Network},
    {"certificate problem loses libcurl's prefix",
     {.code = CURLE_PEER_FAILED_VERIFICATION, .detail = "SSL certificate problem: Self-signed certificate"},
     "tls: failed to verify certificate: self-signed certificate", Category::Tls},
    {"unusable extra bundle is the bundle's error",
     {.code = CURLE_SSL_CACERT_BADFILE, .detail = "error setting certificate file", .extraCertificates = BadBundle},
     "load CA bundle /x.pem: no PEM certificates", Category::Other},
    {"bad system bundle", {.code = CURLE_SSL_CACERT_BADFILE, .detail = "Error setting certificate file"},
     "tls: error setting certificate file", Category::Tls},
    {"handshake failure", {.code = CURLE_SSL_CONNECT_ERROR, .detail = "Handshake failed"}, "tls: handshake failed", Category::Tls},
    {"redirect loop", {.code = CURLE_TOO_MANY_REDIRECTS}, "stopped after 10 redirects", Category::Network},
    {"empty answer", {.code = CURLE_GOT_NOTHING}, "EOF", Category::Network},
    {"short body", {.code = CURLE_PARTIAL_FILE}, "unexpected EOF", Category::Network},
    {"reset while receiving", {.code = CURLE_RECV_ERROR, .osErrno = ECONNRESET}, "read: connection reset by peer", Category::Network},
    {"receive failure in the body", {.code = CURLE_RECV_ERROR, .detail = "Failure", .headersDone = true},
     "unexpected EOF", Category::Network},
    {"receive failure before the headers", {.code = CURLE_RECV_ERROR, .detail = "Failure when receiving"},
     "failure when receiving", Category::Network},
    {"broken pipe while sending", {.code = CURLE_SEND_ERROR, .osErrno = EPIPE}, "write: broken pipe", Category::Network},
    {"anything else says libcurl's words", {.code = CURLE_OUT_OF_MEMORY, .detail = "Out of memory"},
     "out of memory", Category::Other},
};

void expectMapped(std::span<const MappingCase> cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(curlError(c.failure).text(), c.text) << c.name;
    EXPECT_EQ(categoryOf(curlError(c.failure)), c.category) << c.name;
  }
}

TEST(CurlErrors, MapsLibcurlResults) { expectMapped(MappingCases); }

#ifdef _WIN32
// libcurl on Windows reports Winsock's codes as the system's error.
TEST(CurlErrors, WinsockCodesReadAsTheSystemsReasons) {
  const MappingCase cases[] = {
      {"refused connection",
       {.code = CURLE_COULDNT_CONNECT, .osErrno = WSAECONNREFUSED, .url = "http://127.0.0.1:9/", .peer = "127.0.0.1:9"},
       "dial tcp 127.0.0.1:9: connect: connection refused", Category::Network},
      {"reset while receiving", {.code = CURLE_RECV_ERROR, .osErrno = WSAECONNRESET}, "read: connection reset by peer",
       Category::Network},
  };
  expectMapped(cases);
}
#endif

TEST(CurlErrors, TheCategoryComesFromTheResultNotFromLibcurlsWords) {
  // libcurl's text for a certificate problem reads like a timeout; the result decides.
  EXPECT_EQ(categoryOf(curlError({.code = CURLE_SSL_CIPHER, .detail = "Operation too slow"})), Category::Tls);
  EXPECT_THAT(curlError({.code = CURLE_OPERATION_TIMEDOUT, .detail = "Operation too slow", .url = "http://a/",
                         .peer = "10.0.0.1:80"}),
              ::testing::Not(ErrorIs(ErrStalled)))
      << "without the low-speed limit's facts a timeout is the connection's";
  EXPECT_THAT(curlError({.code = CURLE_COULDNT_CONNECT, .peer = "127.0.0.1:9"}), ErrorIs(ErrUnreachable));
  EXPECT_THAT(curlError({.code = CURLE_GOT_NOTHING}), ::testing::Not(ErrorIs(ErrUnreachable)));
}

TEST(CurlErrors, SentinelsSurviveTheMapping) {
  EXPECT_THAT(curlError({.code = CURLE_UNSUPPORTED_PROTOCOL, .url = "ftp://a/"}), ErrorIs(ErrUnsupportedScheme));
  EXPECT_THAT(curlError({.code = CURLE_PARTIAL_FILE}), ErrorIs(ErrUnexpectedEOF));
  EXPECT_THAT(curlError({.code = CURLE_OPERATION_TIMEDOUT, .detail = "Operation too slow.", .belowLowSpeed = true}),
              ErrorIs(ErrStalled));
  EXPECT_TRUE(curlError({.code = CURLE_SSL_CACERT_BADFILE, .extraCertificates = BadBundle}).sameAs(BadBundle));
}

TEST(CurlErrors, RequestFailureNamesOperationAndHidesPassword) {
  struct Case {
    const char* method;
    const char* url;
    std::string text;
  } cases[] = {
      {"GET", "http://a/x", "Get \"http://a/x\": boom"},
      {"post", "https://user:secret@a:8/x?q", "Post \"https://user:xxxxx@a:8/x?q\": boom"},
      {"GET", "http://user@a/x", "Get \"http://user@a/x\": boom"},
  };
  const Error boom = Error::make("boom");
  for (const auto& c : cases) {
    Error err = requestFailure(c.method, c.url, boom);
    EXPECT_EQ(err.text(), c.text) << c.url;
    EXPECT_TRUE(is(err, boom));
  }
}

}  // namespace
}  // namespace quelta::http::detail
