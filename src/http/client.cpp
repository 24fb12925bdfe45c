/*
 * Builds requests and sends them through a transport chain that fills in default headers before
 * libcurl takes over. The two factory functions differ in their time limits: one bounds the whole
 * request, the other only its connecting and header phases, so long downloads are not cut off. The
 * error constants are the values that callers test failures against.
 */
#include <fmt/format.h>

#include <quelta/build_settings.hpp>

#include "http/client.hpp"

namespace quelta::http {

const Error ErrStalled = Error::make("stalled: no data received", Category::Network);
const Error ErrUnsupportedScheme = Error::make("unsupported protocol scheme", Category::Network);
const Error ErrUnexpectedEOF = Error::make("unexpected EOF", Category::Network);
const Error ErrConnection = Error::make("connection failed", Category::Network);
const Error ErrUnreachable = Error::make("server unreachable", Category::Network);
const Error ErrNotTls = Error::make("tls: the server answered without TLS", Category::Tls);
const Error ErrHeaderTimeout = Error::make("net/http: timeout awaiting response headers", Category::Network);

namespace {

constexpr std::string_view osName() {
#if defined(_WIN32)
  return "windows";
#elif defined(__APPLE__)
  return "darwin";
#else
  return "linux";
#endif
}

// Processor names as Go spells them.
constexpr std::string_view archName() {
#if defined(__x86_64__) || defined(_M_X64)
  return "amd64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "arm64";
#elif defined(__i386__) || defined(_M_IX86)
  return "386";
#elif defined(__arm__)
  return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#elif defined(__powerpc64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // Only little-endian 64-bit PowerPC matches; a big-endian one ends as "unknown".
  return "ppc64le";
#elif defined(__s390x__)
  return "s390x";
#else
  return "unknown";
#endif
}

}  // namespace

// Version "1.4.0" on 64-bit x86 Linux gives "LumoQuelta-Launcher/1.4.0 (linux/amd64)".
std::string agentString(std::string_view version) {
  return fmt::format("LumoQuelta-Launcher/{} ({}/{})", version.empty() ? "dev" : version, osName(),
                     archName());
}

Result<ResponsePtr> headerTransport::RoundTrip(const Request& req) {
  Request copy = req;
  // get() returns "" for an absent header as well as an empty one, so a caller can replace the
  // default but not suppress it with an empty value.
  if (copy.headers.get("User-Agent").empty()) copy.headers.set("User-Agent", agentString(build::Version));
  if (copy.headers.get("Accept").empty()) copy.headers.set("Accept", "*/*");
  return rt->RoundTrip(copy);
}

bool retryable(const Error& err) {
  // A passed totalTimeout counts as ErrDeadlineExceeded and is not retried, whereas
  // ErrHeaderTimeout and ErrStalled are.
  return !is(err, ErrCanceled) && !is(err, ErrDeadlineExceeded) && !is(err, ErrUnsupportedScheme);
}

Request downloadRequest(const Context& ctx, std::string url, std::optional<std::chrono::milliseconds> stallLimit,
                        std::optional<Request::LowSpeed> lowSpeed) {
  Request req;
  req.url = std::move(url);
  req.ctx = ctx;
  // Both limits travel with the request, because the download client itself sets no total time.
  req.stallTimeout = stallLimit;
  req.lowSpeed = lowSpeed;
  return req;
}

Result<ResponsePtr> Client::get(const Context& ctx, std::string url) const {
  Request req;
  req.url = std::move(url);
  req.ctx = ctx;
  return send(req);
}

Result<std::string> getDocument(const Context& ctx, const Client& client, std::string url, int64_t max,
                                std::string_view what) {
  auto resp = client.get(ctx, std::move(url));
  if (!resp) return Unexpected(resp.error());
  // Only 200 passes: other successes such as 204 or 206 fail here too. The numeric status goes
  // into the error beside the text.
  if ((*resp)->status() != 200) return Unexpected(Error::httpStatus(fmt::format("{}: HTTP {}", what, (*resp)->statusLine()), (*resp)->status()));
  return readAtMost(**resp, max);
}

std::shared_ptr<Client> newAPIClient() {
  TransportOptions options;
  // Covers reading the body as well, so a slow reader of the response uses up the same 60 seconds.
  options.totalTimeout = std::chrono::seconds(60);
  options.connectTimeout = std::chrono::seconds(10);
  options.maxIdleConnections = 100;
  options.idleConnectionLifetime = std::chrono::seconds(90);
  return std::make_shared<Client>(std::make_shared<headerTransport>(newCurlTransport(options)));
}

std::shared_ptr<Client> newDownloadClient() {
  TransportOptions options;
  // Ends with the arrival of the headers; a body that stops afterwards is caught only by the
  // request's own stall or speed limits, as downloadRequest() sets them.
  options.headerTimeout = std::chrono::seconds(30);
  options.connectTimeout = std::chrono::seconds(15);
  options.idleConnectionLifetime = std::chrono::seconds(90);
  options.http2 = true;
  return std::make_shared<Client>(std::make_shared<headerTransport>(newCurlTransport(options)));
}

}  // namespace quelta::http
