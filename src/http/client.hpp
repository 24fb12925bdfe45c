// The HTTP client on libcurl. One Client type; App owns two (the API client with a 60 s limit
// per whole request, the download client with connection-level limits only). Every request
// passes one decoration step (headerTransport) before the transfer.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/io.hpp"

namespace quelta::http {

// A failed transfer whose body (or headers) received no byte for the request's stall limit.
extern const Error ErrStalled;  // "stalled: no data received"
// A URL (or a redirect) whose scheme is neither http nor https; the text names the scheme.
extern const Error ErrUnsupportedScheme;  // "unsupported protocol scheme"
// The connection ended before the whole body arrived.
extern const Error ErrUnexpectedEOF;  // "unexpected EOF"
// No connection could be made or kept until the answer began: no such host, refused, reset,
// timed out while connecting, closed without a byte. The texts stay the transport's own.
extern const Error ErrConnection;  // "connection failed"
// Of those, the ones that never reached the server (no such host, refused, timed out while
// connecting): is() finds it beside ErrConnection.
extern const Error ErrUnreachable;  // "server unreachable"
// TransportOptions::headerTimeout passed before the response headers arrived.
extern const Error ErrHeaderTimeout;  // "net/http: timeout awaiting response headers"
// A TLS handshake that got an answer in another protocol, most often plain HTTP: an https
// address of a server that speaks http there. The text stays the TLS library's own.
extern const Error ErrNotTls;  // "tls: the server answered without TLS"

// Whether another attempt of a failed request may succeed: false once the request's context
// ended (ErrCanceled, ErrDeadlineExceeded, also through wrapping) and for a scheme that is not
// allowed (ErrUnsupportedScheme); true for everything else (stalls, cut connections, timeouts,
// unexpected statuses, contents that failed their check). A caller whose own sentinel no retry
// can mend (a file the server no longer has) tests that one as well.
bool retryable(const Error& err);

// Failures read like Go's: "Get \"http://host/x\": <reason>" (method with a capital first
// letter, the quoted address). Cancellation wraps the context's err() and a passed
// totalTimeout is ErrDeadlineExceeded, so is() finds both. Status codes are not errors.

// Header names compare ignoring letter case; order and repeats are kept.
class Headers {
 public:
  // The first value of name, or "" when absent.
  std::string get(std::string_view name) const;
  bool has(std::string_view name) const;
  // Replaces every value of name with this one.
  void set(std::string_view name, std::string value);
  void add(std::string name, std::string value);
  void remove(std::string_view name);
  const std::vector<std::pair<std::string, std::string>>& all() const { return items_; }

 private:
  std::vector<std::pair<std::string, std::string>> items_;
};

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;
  // The request's cancellation context; cancelling it stops the transfer at once.
  Context ctx;
  // Fail with ErrStalled when no byte arrives for this long while the transfer waits for
  // the connection, the headers or the body. Unset: no stall limit.
  std::optional<std::chrono::milliseconds> stallTimeout;
  // Fail with ErrStalled when the transfer averages under bytesPerSecond over window (a
  // trickle that the stall limit never catches). Unset: no such limit.
  struct LowSpeed {
    int64_t bytesPerSecond = 0;
    std::chrono::seconds window{0};
  };
  std::optional<LowSpeed> lowSpeed;
  // Follow redirects (at most 10, http and https only). false: a 3xx answer is the response,
  // and nothing is sent to the place it names.
  bool followRedirects = true;
};

// The one way to build a download: a GET of url under ctx that fails with ErrStalled when no
// byte arrives for stallLimit, or when it averages under lowSpeed (neither when unset). The
// client adds the default headers.
Request downloadRequest(const Context& ctx, std::string url, std::optional<std::chrono::milliseconds> stallLimit,
                        std::optional<Request::LowSpeed> lowSpeed);

// A response whose headers have arrived; the body is read from it as a pull reader.
class Response : public Reader {
 public:
  ~Response() override = default;
  virtual int status() const = 0;
  // The reason phrase as the server sent it, or statusText(status()) when none came (as over
  // HTTP/2).
  virtual std::string reason() const = 0;
  // The status line without the protocol: "404 Not Found"; just the code when no phrase is
  // known for it; a long phrase cut to an excerpt.
  std::string statusLine() const;
  virtual const Headers& headers() const = 0;
  // The address after any redirects.
  virtual const std::string& url() const = 0;
  // Content-Length, or -1 when unknown.
  virtual int64_t contentLength() const = 0;
};

using ResponsePtr = std::unique_ptr<Response>;

// The standard reason phrase of a status code ("Not Found" for 404); "" for unknown codes.
std::string_view statusText(int code);

// Performs one request; the response is returned once its headers have arrived.
class Transport {
 public:
  virtual ~Transport() = default;
  virtual Result<ResponsePtr> RoundTrip(const Request& req) = 0;
};

struct TransportOptions {
  // Limit on the whole request, body included (the API client's 60 s). Unset: none.
  std::optional<std::chrono::milliseconds> totalTimeout;
  // From the end of sending the request to the response headers (the download client's 30 s).
  std::optional<std::chrono::milliseconds> headerTimeout;
  // Connecting, TLS handshake included.
  std::chrono::milliseconds connectTimeout{std::chrono::seconds(10)};
  std::chrono::seconds idleConnectionLifetime{90};
  size_t maxIdleConnections = 100;  // 0: no limit
  bool http2 = false;
  // Extra trusted certificates (a PEM file), trusted in addition to the system store;
  // "" reads QUELTA_CA_BUNDLE when it is set.
  std::string caBundle;
  // The CA file standing for the system store; "" keeps libcurl's built-in one.
  std::string systemCaFile;
};

// The libcurl transport: connections, DNS and TLS sessions shared across threads, proxy from
// the environment, only http and https (redirects too, at most 10). The response returns
// once the headers arrived; reading the body drives the transfer on the reading thread.
std::shared_ptr<Transport> newCurlTransport(TransportOptions options);

// Adds the default "User-Agent" and "Accept" to a copy of each request, never touching the
// caller's request, then hands the copy to the inner transport.
class headerTransport : public Transport {
 public:
  explicit headerTransport(std::shared_ptr<Transport> inner) : rt(std::move(inner)) {}
  Result<ResponsePtr> RoundTrip(const Request& req) override;
  std::shared_ptr<Transport> rt;
};

// "LumoQuelta-Launcher/%s (%s/%s)" with the version ("dev" when empty), OS and architecture.
std::string agentString(std::string_view version);

// A client: a transport chain that every request goes through. Safe for concurrent use.
class Client {
 public:
  explicit Client(std::shared_ptr<Transport> transport) : transport_(std::move(transport)) {}
  Result<ResponsePtr> send(const Request& req) const { return transport_->RoundTrip(req); }
  Result<ResponsePtr> get(const Context& ctx, std::string url) const;
  Transport& transport() const { return *transport_; }

 private:
  std::shared_ptr<Transport> transport_;
};

// GETs url with client and reads at most max bytes of a 200 answer (the rest is left unread).
// Fails with the transport's or the read's error, or with what + ": HTTP " + the status line
// ("news: HTTP 404 Not Found") for any other status. The body is always closed.
Result<std::string> getDocument(const Context& ctx, const Client& client, std::string url, int64_t max,
                                std::string_view what);

// The two clients of App, each behind headerTransport.
std::shared_ptr<Client> newAPIClient();       // 60 s per whole request
std::shared_ptr<Client> newDownloadClient();  // no overall limit; 30 s to headers; HTTP/2

// URLs and forms.
std::string queryEscape(std::string_view s);  // form encoding of one value
std::string encodeForm(const std::vector<std::pair<std::string, std::string>>& fields);
// Resolves ref against base (RFC 3986), the scheme written in lower case; "" when either
// cannot be parsed.
std::string resolveReference(std::string_view base, std::string_view ref);
// The address with any password replaced by "xxxxx", fit for error texts, logs and screens.
std::string redacted(std::string_view url);
// The scheme of url in lower case ("" when there is none).
std::string scheme(std::string_view url);
// Host of url (without port), "" when it has none.
std::string host(std::string_view url);

// The parts of a URL that decide where it goes: scheme in lower case, whether user information
// is written, host without port as written, port as written ("" when absent). nullopt when url
// cannot be parsed.
struct UrlTarget {
  std::string scheme;
  bool hasUserInfo = false;
  std::string host;
  std::string port;
};
std::optional<UrlTarget> target(std::string_view url);

// url with the query parameter key set to value (earlier values of key replaced), the query
// rebuilt as encodeForm does it (keys in ascending order, values form-encoded; parameters
// that cannot be decoded are dropped). "" when url cannot be parsed.
std::string withQueryValue(std::string_view url, std::string_view key, std::string_view value);

}  // namespace quelta::http
