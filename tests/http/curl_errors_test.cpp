#include "http/curl_errors.hpp"

#include <gtest/gtest.h>

#include "http/client.hpp"
#include "support/matchers.hpp"

namespace quelta::http::detail {
namespace {

using quelta::testing::ErrorIs;

struct MappingCase {
  const char* name;
  CurlFailure failure;
  std::string text;
};

const Error BadBundle = Error::make("load CA bundle /x.pem: no PEM certificates");

const MappingCase MappingCases[] = {
    {"refused redirect names its scheme",
     {.code = CURLE_UNSUPPORTED_PROTOCOL, .url = "http://a/x", .redirectUrl = "file:///etc/passwd"},
     "unsupported protocol scheme \"file\""},
    {"unsupported scheme without redirect",
     {.code = CURLE_UNSUPPORTED_PROTOCOL, .url = "ftp://a/x"},
     "unsupported protocol scheme \"ftp\""},
    {"unknown host", {.code = CURLE_COULDNT_RESOLVE_HOST, .url = "http://nowhere.invalid:81/x"},
     "dial tcp: lookup nowhere.invalid: no such host"},
    {"refused connection with the system's reason",
     {.code = CURLE_COULDNT_CONNECT, .osErrno = ECONNREFUSED, .url = "http://127.0.0.1:9/", .peer = "127.0.0.1:9"},
     "dial tcp 127.0.0.1:9: connect: connection refused"},
    {"failed connection without a reason",
     {.code = CURLE_COULDNT_CONNECT, .url = "http://[::1]:9/", .peer = "[::1]:9"},
     "dial tcp [::1]:9: connect: connection failed"},
    {"connect timeout", {.code = CURLE_OPERATION_TIMEDOUT, .url = "https://a/", .peer = "10.0.0.1:443"},
     "dial tcp 10.0.0.1:443: i/o timeout"},
    {"timeout after connecting over TLS",
     {.code = CURLE_OPERATION_TIMEDOUT, .url = "https://a/", .connected = true, .peer = "10.0.0.1:443"},
     "net/http: TLS handshake timeout"},
    {"trickle under the low-speed limit",
     {.code = CURLE_OPERATION_TIMEDOUT,
      .detail = "Operation too slow. Less than 1000 bytes/sec transferred the last 5 seconds",
      .url = "https://a/",
      .connected = true,
      .belowLowSpeed = true},
     "stalled: operation too slow. Less than 1000 bytes/sec transferred the last 5 seconds"},
    {"certificate problem loses libcurl's prefix",
     {.code = CURLE_PEER_FAILED_VERIFICATION, .detail = "SSL certificate problem: Self-signed certificate"},
     "tls: failed to verify certificate: self-signed certificate"},
    {"unusable extra bundle is the bundle's error",
     {.code = CURLE_SSL_CACERT_BADFILE, .detail = "error setting certificate file", .extraCertificates = BadBundle},
     "load CA bundle /x.pem: no PEM certificates"},
    {"bad system bundle", {.code = CURLE_SSL_CACERT_BADFILE, .detail = "Error setting certificate file"},
     "tls: error setting certificate file"},
    {"handshake failure", {.code = CURLE_SSL_CONNECT_ERROR, .detail = "Handshake failed"}, "tls: handshake failed"},
    {"redirect loop", {.code = CURLE_TOO_MANY_REDIRECTS}, "stopped after 10 redirects"},
    {"empty answer", {.code = CURLE_GOT_NOTHING}, "EOF"},
    {"short body", {.code = CURLE_PARTIAL_FILE}, "unexpected EOF"},
    {"reset while receiving", {.code = CURLE_RECV_ERROR, .osErrno = ECONNRESET}, "read: connection reset by peer"},
    {"receive failure in the body", {.code = CURLE_RECV_ERROR, .detail = "Failure", .headersDone = true},
     "unexpected EOF"},
    {"receive failure before the headers", {.code = CURLE_RECV_ERROR, .detail = "Failure when receiving"},
     "failure when receiving"},
    {"broken pipe while sending", {.code = CURLE_SEND_ERROR, .osErrno = EPIPE}, "write: broken pipe"},
    {"anything else says libcurl's words", {.code = CURLE_OUT_OF_MEMORY, .detail = "Out of memory"},
     "out of memory"},
};

TEST(CurlErrors, MapsLibcurlResults) {
  for (const auto& c : MappingCases) {
    EXPECT_EQ(curlError(c.failure).text(), c.text) << c.name;
  }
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
