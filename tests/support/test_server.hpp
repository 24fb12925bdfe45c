// An HTTP or HTTPS server on 127.0.0.1 for tests, answering from scripted routes.
//
//   TestServer server;                                   // or TestServer(TestServer::Https)
//   server.serveBytes("/manifest.json", json, "application/json");
//   server.route("/login", [](const ServerRequest& req, ServerResponse& resp) {
//     resp.status = req.header("Authorization").empty() ? 401 : 200;
//   });
//   client.get(ctx, server.url("/manifest.json"));
//   EXPECT_EQ(server.requestCount("/manifest.json"), 1);
//
// Handlers run on the server's threads; the server records every request before its handler
// runs. Stopping (or destroying) the server interrupts bodies that are sleeping or held.
//
// A cancel test picks its moment with a gate, not a sleep:
//   auto gate = server.serveGated("/f", data, 1000);    // 1000 bytes, then held
//   std::jthread canceller([&] { gate->waitForArrivals(1); cancel(); });
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quelta::testing {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct ServerRequest {
  std::string method;
  std::string path;    // decoded, without the query
  std::string target;  // as sent: path and query, still escaped
  std::string query;   // the raw query after '?', "" when none
  HeaderList params;   // the query's parameters, decoded
  HeaderList headers;
  std::string body;
  std::string remoteAddr;
  int remotePort = 0;

  // The first value of a header (names ignore case), "" when absent.
  std::string header(std::string_view name) const;
  bool hasHeader(std::string_view name) const;
  // A decoded query parameter, "" when absent.
  std::string param(std::string_view name) const;
};

// Writes a streamed body while the response is being sent.
class BodyWriter {
 public:
  virtual ~BodyWriter() = default;
  // False once the client has gone or the server is stopping.
  virtual bool write(std::string_view data) = 0;
  // Waits; false when the server stops meanwhile.
  virtual bool sleep(std::chrono::milliseconds d) = 0;
};

struct ServerResponse {
  int status = 200;
  HeaderList headers;
  std::string contentType = "application/octet-stream";
  std::string body;
  // Set to stream the body instead: with `length` the response announces Content-Length
  // (the stream must then write exactly that much, or return false to cut the connection);
  // without it the body goes out chunked. Return false to abort the connection.
  std::function<bool(BodyWriter&)> stream;
  std::optional<size_t> length;
  // A Range request to a 200 with a plain body gets 206 and the part; false sends it whole.
  bool honourRanges = true;

  // Replaces any header of that name.
  void setHeader(std::string name, std::string value);
};

using Handler = std::function<void(const ServerRequest&, ServerResponse&)>;

// True when If-None-Match of req names etag (or "*"); weak tags compare like strong ones.
bool etagMatches(const ServerRequest& req, std::string_view etag);

// Holds answers until the test releases them. Made by a TestServer; its holds end when that
// server stops.
class Gate {
 public:
  // For handlers: counts the arrival, then waits until release(); false when the server
  // stopped first.
  bool hold();
  // Waits until at least n requests have arrived at the gate; false when timeout passed first.
  bool waitForArrivals(size_t n = 1, std::chrono::milliseconds timeout = std::chrono::seconds(30));
  size_t arrivals() const;
  // Lets every held request, and every later one, go on.
  void release();

 private:
  friend class TestServer;
  Gate(std::mutex& mu, std::condition_variable& cv, const bool& stopping) : mu_(mu), cv_(cv), stopping_(stopping) {}
  std::mutex& mu_;
  std::condition_variable& cv_;
  const bool& stopping_;
  size_t arrived_ = 0;
  bool released_ = false;
};

class TestServer {
 public:
  enum Protocol { Http, Https };

  // Starts listening on a free port of 127.0.0.1 at once.
  explicit TestServer(Protocol protocol = Http);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  int port() const;
  // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT", without a trailing slash.
  std::string baseURL() const;
  // baseURL() + path ("/x" or "x").
  std::string url(std::string_view path) const;
  // PEM file of the CA that signed the HTTPS certificate (for caBundle or QUELTA_CA_BUNDLE);
  // "" for plain HTTP. The certificate names 127.0.0.1 and localhost.
  const std::string& caFile() const;

  // Routes: an exact path (without query), or a prefix; the exact one wins, then the longest
  // prefix. Setting a path again replaces its route. Unrouted paths answer 404.
  void route(std::string path, Handler handler);
  void routePrefix(std::string prefix, Handler handler);
  void removeRoute(const std::string& path);

  // 200 with data and a Content-Length (Range requests are honoured).
  void serveBytes(std::string path, std::string data, std::string contentType = "application/octet-stream");
  // That status with an optional body.
  void serveStatus(std::string path, int status, std::string body = "");
  // data with chunked transfer encoding, chunkSize bytes a chunk.
  void serveChunked(std::string path, std::string data, size_t chunkSize = 16 * 1024);
  // bytesPerTick bytes every tick (the first at once), Content-Length announced.
  void serveSlow(std::string path, std::string data, size_t bytesPerTick, std::chrono::milliseconds tick);
  // The first pauseAfter bytes, then nothing for pauseFor, then the rest.
  void servePaused(std::string path, std::string data, size_t pauseAfter, std::chrono::milliseconds pauseFor);
  // A chunked body that never ends: chunkSize bytes of 'x' after another until the client goes.
  void serveEndless(std::string path, size_t chunkSize = 64 * 1024);
  // Announces the whole length but closes the connection after sendBytes.
  void serveTruncated(std::string path, std::string data, size_t sendBytes);
  // Answers only after waiting `delay` (nothing is sent before).
  void serveDelayed(std::string path, std::string data, std::chrono::milliseconds delay);
  // A gate for handlers of this server.
  std::shared_ptr<Gate> gate();
  // 200 with data and its Content-Length: the first sendFirst bytes, then held at the returned
  // gate until it is released, then the rest. With sendFirst 0 nothing (no header either) is
  // sent before the release.
  std::shared_ptr<Gate> serveGated(std::string path, std::string data, size_t sendFirst = 0);
  // data with this ETag; 304 without a body when If-None-Match matches.
  void serveWithETag(std::string path, std::string data, std::string etag,
                     std::string contentType = "application/octet-stream");
  // A redirect to `to` (absolute, or a path on this server).
  void redirect(std::string from, std::string to, int status = 302);

  // Every request received so far, oldest first.
  std::vector<ServerRequest> requests() const;
  std::vector<ServerRequest> requestsTo(std::string_view path) const;
  size_t requestCount(std::string_view path) const;
  // The Range header of each request to path, oldest first ("" for one without).
  std::vector<std::string> rangesAsked(std::string_view path) const;
  // The latest request to path; nullopt when there was none.
  std::optional<ServerRequest> lastRequest(std::string_view path) const;
  // How many TCP connections requests came in on.
  size_t connectionCount() const;
  void clearRequests();

  // For handlers that wait before answering: sleeps unless the server stops meanwhile
  // (then false), so stopping never waits for a sleeping handler.
  bool sleep(std::chrono::milliseconds d);

  // Stops serving; in-flight sleeps end at once. The destructor calls it.
  void stop();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace quelta::testing
