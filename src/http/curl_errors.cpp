/*
 * Turns the facts of a failed libcurl transfer into an error worded as a Go client would word it.
 * curlError chooses by result code and, where needed, by the system errno, the progress made and
 * libcurl's own text. Its helpers decide whether the error carries the type ErrConnection.
 * requestFailure then puts the operation and address in front, as a separate step. No state is
 * kept between calls.
 */
#include "http/curl_errors.hpp"

#include <cctype>
#include <cstring>

#include "core/text.hpp"
#include "http/client.hpp"

namespace quelta::http::detail {

namespace {

// "Connection refused" becomes "connection refused", but "SSL connect error" stays as it is,
// because a second capital marks an abbreviation. Texts shorter than two characters are returned
// unchanged.
std::string lowerFirst(std::string s) {
  if (s.size() > 1 && std::isupper(static_cast<unsigned char>(s[0])) &&
      !std::isupper(static_cast<unsigned char>(s[1]))) {
    s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  }
  return s;
}

// "GET" -> "Get", as Go names the operation of a failed request.
std::string operationName(std::string_view method) {
  // An empty method counts as GET, which also guarantees that op[0] exists.
  std::string op = toLower(method.empty() ? "GET" : method);
  op[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(op[0])));
  return op;
}

Error connection(std::string text) { return Error::ofType(ErrConnection, std::move(text), {}); }

// A connection lost before the headers arrived is one that a new attempt may make again.
Error beforeAnswer(const CurlFailure& f, std::string text) {
  return f.headersDone ? Error::make(std::move(text)) : connection(std::move(text));
}

}  // namespace

Error curlError(const CurlFailure& f) {
  std::string detail = f.detail;
  // Empty when the system gave no errno; the cases below test for that to choose their wording.
  std::string osReason = f.osErrno ? lowerFirst(std::strerror(f.osErrno)) : std::string();
  switch (f.code) {
    case CURLE_UNSUPPORTED_PROTOCOL: {
      // After a refused redirect the unsupported scheme is in the redirect's target, not in the
      // address that was fetched.
      std::string target = f.redirectUrl.empty() ? f.url : f.redirectUrl;
      return Error::ofType(ErrUnsupportedScheme, "unsupported protocol scheme " + quote(scheme(target)), {});
    }
    case CURLE_COULDNT_RESOLVE_HOST:
      return connection(fmt::format("dial tcp: lookup {}: no such host", host(f.url)));
    case CURLE_COULDNT_CONNECT:
      return connection(fmt::format("dial tcp {}: connect: {}", f.peer, osReason.empty() ? "connection failed" : osReason));
    case CURLE_OPERATION_TIMEDOUT:
      // Only the low-speed limit makes libcurl itself give up on a transfer that is under way.
      if (detail.starts_with("Operation too slow")) return Error::ofType(ErrStalled, "stalled: " + lowerFirst(detail), {});
      // TCP was up and the scheme is https, so the time ran out during the handshake. Without a
      // connection the dial itself timed out.
      if (f.connected && scheme(f.url) == "https") return Error::make("net/http: TLS handshake timeout");
      return connection(fmt::format("dial tcp {}: i/o timeout", f.peer));
    case CURLE_PEER_FAILED_VERIFICATION: {
      constexpr std::string_view prefix = "SSL certificate problem: ";
      if (detail.starts_with(prefix)) detail.erase(0, prefix.size());
      return Error::make("tls: failed to verify certificate: " + lowerFirst(detail));
    }
    case CURLE_SSL_CACERT_BADFILE:
      // TrustStore::useInContext returns this code when the store is not ready, and the bundle's
      // own error says more than libcurl's text.
      if (f.extraCertificates) return f.extraCertificates;
      return Error::make("tls: " + lowerFirst(detail));
    case CURLE_SSL_CONNECT_ERROR:
      return Error::make("tls: " + lowerFirst(detail));
    case CURLE_TOO_MANY_REDIRECTS:
      return errorf("stopped after {} redirects", MaxRedirects);
    case CURLE_GOT_NOTHING:
      return connection("EOF");
    case CURLE_PARTIAL_FILE:
      return ErrUnexpectedEOF;
    case CURLE_RECV_ERROR:
      if (!osReason.empty()) return beforeAnswer(f, "read: " + osReason);
      // With no errno to name, a loss after the headers reads as a body cut short, and one before
      // them as a connection error.
      return f.headersDone ? ErrUnexpectedEOF : connection(lowerFirst(detail));
    case CURLE_SEND_ERROR:
      if (!osReason.empty()) return beforeAnswer(f, "write: " + osReason);
      return beforeAnswer(f, lowerFirst(detail));
    default:
      return Error::make(lowerFirst(detail));
  }
}

Error requestFailure(std::string_view method, std::string_view url, Error reason) {
  return Error::wrap(std::move(reason), operationName(method) + " " + quote(redacted(url)));
}

}  // namespace quelta::http::detail
