#include "http/curl_errors.hpp"

#include <cctype>
#include <cstring>

#include "core/text.hpp"
#include "http/client.hpp"

#ifdef _WIN32
#include <winsock2.h>
#endif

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
Error unreachable(std::string text) { return Error::ofType(ErrConnection, std::move(text), ErrUnreachable); }
Error network(std::string text) { return Error::make(std::move(text), Category::Network); }
Error tls(std::string text) { return Error::make("tls: " + std::move(text), Category::Tls); }

// A connection lost before the headers arrived is one that a new attempt may make again.
Error beforeAnswer(const CurlFailure& f, std::string text) {
  return f.headersDone ? network(std::move(text)) : connection(std::move(text));
}

// The category of a libcurl result that has no wording of its own below.
Category categoryOf(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
    case CURLE_QUIC_CONNECT_ERROR:
    case CURLE_PROXY:
    case CURLE_BAD_CONTENT_ENCODING:
      return Category::Network;
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
      return Category::Tls;
    default:
      return Category::None;
  }
}

// The system's reason for a socket's failure, in the same words on every system. On Windows
// libcurl's OS error is Winsock's code, and the C runtime has no text for the socket errors.
std::string socketReason(int code) {
#ifdef _WIN32
  struct Reason {
    int winsock;
    int posix;
    const char* text;
  };
  static constexpr Reason Reasons[] = {
      {WSAECONNREFUSED, ECONNREFUSED, "connection refused"},
      {WSAECONNRESET, ECONNRESET, "connection reset by peer"},
      {WSAECONNABORTED, ECONNABORTED, "software caused connection abort"},
      {WSAETIMEDOUT, ETIMEDOUT, "connection timed out"},
      {WSAENETUNREACH, ENETUNREACH, "network is unreachable"},
      {WSAEHOSTUNREACH, EHOSTUNREACH, "no route to host"},
      {WSAEADDRINUSE, EADDRINUSE, "address already in use"},
      {WSAEADDRNOTAVAIL, EADDRNOTAVAIL, "cannot assign requested address"},
  };
  for (const Reason& r : Reasons) {
    if (code == r.winsock || code == r.posix) return r.text;
  }
#endif
  return lowerFirst(std::strerror(code));
}

}  // namespace

Error curlError(const CurlFailure& f) {
  std::string detail = f.detail;
  std::string osReason = f.osErrno ? socketReason(f.osErrno) : std::string();
  switch (f.code) {
    case CURLE_UNSUPPORTED_PROTOCOL: {
      std::string target = f.redirectUrl.empty() ? f.url : f.redirectUrl;
      return Error::ofType(ErrUnsupportedScheme, "unsupported protocol scheme " + quote(scheme(target)), {});
    }
    case CURLE_COULDNT_RESOLVE_HOST:
      return unreachable(fmt::format("dial tcp: lookup {}: no such host", host(f.url)));
    case CURLE_COULDNT_CONNECT:
      return unreachable(fmt::format("dial tcp {}: connect: {}", f.peer, osReason.empty() ? "connection failed" : osReason));
    case CURLE_OPERATION_TIMEDOUT:
      // Only the low-speed limit makes libcurl itself give up on a transfer that is under way.
      if (f.belowLowSpeed) return Error::ofType(ErrStalled, "stalled: " + lowerFirst(detail), {});
      if (f.connected && scheme(f.url) == "https") return network("net/http: TLS handshake timeout");
      return unreachable(fmt::format("dial tcp {}: i/o timeout", f.peer));
    case CURLE_PEER_FAILED_VERIFICATION: {
      // Go words it without libcurl's lead-in.
      constexpr std::string_view prefix = "SSL certificate problem: ";
      if (detail.starts_with(prefix)) detail.erase(0, prefix.size());
      return tls("failed to verify certificate: " + lowerFirst(detail));
    }
    case CURLE_SSL_CACERT_BADFILE:
      if (f.extraCertificates) return f.extraCertificates;
      return tls(lowerFirst(detail));
    case CURLE_SSL_CONNECT_ERROR:
      // OpenSSL's words for a first answer that is no TLS record.
      if (detail.find("wrong version number") != std::string::npos)
        return Error::ofType(ErrNotTls, "tls: " + lowerFirst(detail), {});
      return tls(lowerFirst(detail));
    case CURLE_TOO_MANY_REDIRECTS:
      return network(fmt::format("stopped after {} redirects", MaxRedirects));
    case CURLE_GOT_NOTHING:
      return connection("EOF");
    case CURLE_PARTIAL_FILE:
      return ErrUnexpectedEOF;
    case CURLE_RECV_ERROR:
      if (!osReason.empty()) return beforeAnswer(f, "read: " + osReason);
      return f.headersDone ? ErrUnexpectedEOF : connection(lowerFirst(detail));
    case CURLE_SEND_ERROR:
      if (!osReason.empty()) return beforeAnswer(f, "write: " + osReason);
      return beforeAnswer(f, lowerFirst(detail));
    default:
      return Error::make(lowerFirst(detail), categoryOf(f.code));
  }
}

Error requestFailure(std::string_view method, std::string_view url, Error reason) {
  return Error::wrap(std::move(reason), operationName(method) + " " + quote(redacted(url)));
}

}  // namespace quelta::http::detail
