/*
 * Runs an httplib server on a loopback port and answers from routes a test can change while it
 * runs. A request reaches Impl::handle on a worker thread, which records it and looks up its
 * handler, runs that handler on a fresh ServerResponse, and passes the result to apply() to become
 * a plain body, a sized stream or a chunked one. The serve… methods wrap their data in such a
 * handler and register it with route(). Two locks divide the shared state: mu covers routes and
 * records, while stopMu and its condition variable cover the stopping flag, sleeps and gates. That
 * sharing lets stop() wake whatever sleeps or is held before it joins the server thread.
 */
#include "support/test_server.hpp"

#include <httplib.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "core/etag.hpp"
#include "core/text.hpp"
#include "support/test_certificate.hpp"

namespace quelta::testing {

namespace {

// Returns the first match as a pointer into the list, so it holds only while the list is
// unchanged; null tells an absent header from one with an empty value.
const std::string* findValue(const HeaderList& list, std::string_view name) {
  for (const auto& [key, value] : list) {
    if (equalFold(key, name)) return &value;
  }
  return nullptr;
}

void ignoreSigpipe() {
  // A client that hangs up in the middle of a TLS body must not end the test program.
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

std::string makeTempDir() {
  // mkdtemp overwrites the X's in place, so after the call tmpl holds the name of the folder it
  // created.
  std::string tmpl = (std::filesystem::temp_directory_path() / "quelta-server-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) {
    std::perror("test server: mkdtemp");
    std::abort();
  }
  return tmpl;
}

}  // namespace

std::string ServerRequest::header(std::string_view name) const {
  const std::string* v = findValue(headers, name);
  return v ? *v : std::string();
}

bool ServerRequest::hasHeader(std::string_view name) const { return findValue(headers, name) != nullptr; }

std::string ServerRequest::param(std::string_view name) const {
  for (const auto& [key, value] : params) {
    // Parameter names are compared exactly, unlike header names, which ignore case.
    if (key == name) return value;
  }
  return {};
}

void ServerResponse::setHeader(std::string name, std::string value) {
  // All headers of that name go first, in whatever case they were written, so the new one appended
  // below is the only one left.
  headers.erase(std::remove_if(headers.begin(), headers.end(),
                               [&](const auto& h) { return equalFold(h.first, name); }),
                headers.end());
  headers.emplace_back(std::move(name), std::move(value));
}

bool etagMatches(const ServerRequest& req, std::string_view etag) {
  return etagListMatches(req.header("If-None-Match"), etag);
}

// The server's state, kept on the heap so that the handler lambda, the stream writers and the
// gates can point into it. It has to outlive the worker threads, which is why the destructor stops
// the server first.
struct TestServer::Impl {
  Protocol protocol = Http;
  // Empty for plain HTTP; the destructor removes the folder only when this is set.
  std::string certDir;
  std::string caFile;
  std::unique_ptr<httplib::Server> server;
  int port = 0;
  std::thread thread;

  // Guards the routes, records and connections below. It is not held while a handler runs.
  mutable std::mutex mu;
  // std::less<> lets find() look up a string_view without building a string.
  std::map<std::string, Handler, std::less<>> exact;
  std::map<std::string, Handler, std::less<>> prefixes;
  std::vector<ServerRequest> records;
  // Client "address:port" pairs, added as requests arrive: a kept-alive connection with five
  // requests counts once, and one that never sends a request does not count.
  std::set<std::string> connections;

  // Guards stopping, and also the counters of each Gate, which borrows this mutex and condition
  // variable.
  std::mutex stopMu;
  std::condition_variable stopCv;
  bool stopping = false;

  bool isStopping() {
    std::lock_guard lock(stopMu);
    return stopping;
  }

  // False when the server began to stop meanwhile.
  bool sleepFor(std::chrono::milliseconds d) {
    std::unique_lock lock(stopMu);
    // wait_for returns the predicate's value, so a full sleep gives false and is negated to true.
    // The predicate also sends the thread back to waiting when a gate's notify_all wakes it early.
    return !stopCv.wait_for(lock, d, [&] { return stopping; });
  }

  // The caller must hold mu. The handler is returned by value, so replacing or removing the route
  // later does not disturb a request already using it.
  Handler find(std::string_view path) const {
    if (auto it = exact.find(path); it != exact.end()) return it->second;
    const Handler* best = nullptr;
    size_t bestLength = 0;
    for (const auto& [prefix, handler] : prefixes) {
      // With prefixes "/a/" and "/a/b/", the path "/a/b/c" matches both and length 5 beats 3. The
      // null check lets an empty prefix match, as its length 0 would never exceed the initial 0.
      if (path.starts_with(prefix) && (best == nullptr || prefix.size() > bestLength)) {
        best = &handler;
        bestLength = prefix.size();
      }
    }
    return best ? *best : Handler();
  }

  static ServerRequest convert(const httplib::Request& req) {
    ServerRequest r;
    r.method = req.method;
    r.path = req.path;
    r.target = req.target;
    // Splits at the first '?', so a later one stays in the query: "/f?a=1?b" gives "a=1?b".
    if (auto q = req.target.find('?'); q != std::string::npos) r.query = req.target.substr(q + 1);
    for (const auto& [key, value] : req.params) r.params.emplace_back(key, value);
    for (const auto& [key, value] : req.headers) r.headers.emplace_back(key, value);
    r.body = req.body;
    r.remoteAddr = req.remote_addr;
    r.remotePort = req.remote_port;
    return r;
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    ServerRequest request = convert(req);
    Handler handler;
    {
      // Recording and lookup share one lock, so a test that sees a handler's effect also finds its
      // request in the records. The lock ends before the handler runs: handlers may wait for long,
      // and may call route() or requests(), which take mu themselves.
      std::lock_guard lock(mu);
      records.push_back(request);
      connections.insert(request.remoteAddr + ":" + std::to_string(request.remotePort));
      handler = find(request.path);
    }
    ServerResponse out;
    if (handler) {
      handler(request, out);
    } else {
      out.status = 404;
      out.contentType = "text/plain; charset=utf-8";
      out.body = "404 page not found\n";
    }
    // A Range is applied only to a plain 200 body: "bytes=2-4" on "abcdef" sends "cde" with 206. A
    // 404, a stream or a handler that cleared honourRanges is sent unchanged.
    bool partial = out.status == 200 && out.honourRanges && !out.stream && !req.ranges.empty();
    // Otherwise the answer goes out as the handler made it: httplib would cut a 200 (or a
    // stream) to the asked range while keeping its status. The request object is httplib's
    // own mutable one, handed to handlers as const.
    if (!partial) const_cast<httplib::Request&>(req).ranges.clear();
    apply(std::move(out), res);
    if (partial) res.status = -1;  // httplib then cuts the body to the range and answers 206
  }

  // Lives for one provider call and adds the stop check to httplib's sink, so a streaming loop
  // ends at its next write or sleep once the server stops.
  class SinkWriter : public BodyWriter {
   public:
    SinkWriter(httplib::DataSink& sink, Impl& impl) : sink_(sink), impl_(impl) {}
    bool write(std::string_view data) override {
      return !impl_.isStopping() && sink_.write(data.data(), data.size());
    }
    bool sleep(std::chrono::milliseconds d) override { return impl_.sleepFor(d); }

   private:
    httplib::DataSink& sink_;
    Impl& impl_;
  };

  void apply(ServerResponse out, httplib::Response& res) {
    res.status = out.status;
    for (const auto& [name, value] : out.headers) res.set_header(name, value);
    if (out.stream) {
      auto stream = std::make_shared<std::function<bool(BodyWriter&)>>(std::move(out.stream));
      if (out.length) {
        // Shared and on the heap, because the lambda's own captures are const and copies of the
        // provider must see the same flag.
        auto started = std::make_shared<bool>(false);
        res.set_content_provider(*out.length, out.contentType,
                                 [this, stream, started](size_t, size_t, httplib::DataSink& sink) {
                                   // One call writes the whole body; a second one means it fell short.
                                   if (*started) return false;
                                   *started = true;
                                   SinkWriter writer(sink, *this);
                                   return (*stream)(writer);
                                 });
      } else {
        res.set_chunked_content_provider(out.contentType, [this, stream](size_t, httplib::DataSink& sink) {
          SinkWriter writer(sink, *this);
          if (!(*stream)(writer)) return false;
          sink.done();
          return true;
        });
      }
      return;
    }
    // An empty body still goes through set_content, which gives the answer its content type; an
    // empty 204 or 304 is left without one.
    if (!out.body.empty() || (out.status != 204 && out.status != 304)) res.set_content(out.body, out.contentType);
  }
};

TestServer::TestServer(Protocol protocol) : impl_(std::make_unique<Impl>()) {
  ignoreSigpipe();
  impl_->protocol = protocol;
  if (protocol == Https) {
    impl_->certDir = makeTempDir();
    TestCertificate cert = makeTestCertificate(impl_->certDir);
    impl_->caFile = cert.caFile;
    impl_->server = std::make_unique<httplib::SSLServer>(cert.certFile.c_str(), cert.keyFile.c_str());
  } else {
    impl_->server = std::make_unique<httplib::Server>();
  }
  httplib::Server& server = *impl_->server;
  if (!server.is_valid()) {
    std::fprintf(stderr, "test server: cannot set up the server\n");
    std::abort();
  }
  // httplib keeps a worker on a connection for as long as it is open, so up to 32 connections,
  // held or sleeping ones included, are served at once and further ones queue.
  server.new_task_queue = [] { return new httplib::ThreadPool(32); };
  // httplib closes a connection after this many requests; with a low limit, the reconnects would
  // show up in connectionCount().
  server.set_keep_alive_max_count(100000);
  server.set_tcp_nodelay(true);
  auto handler = [impl = impl_.get()](const httplib::Request& req, httplib::Response& res) { impl->handle(req, res); };
  // HEAD requests land here too, as httplib dispatches them to the GET handlers.
  server.Get(".*", handler);
  server.Post(".*", handler);
  server.Put(".*", handler);
  server.Patch(".*", handler);
  server.Delete(".*", handler);
  server.Options(".*", handler);
  // Binding happens before the thread starts, so the port is known, and a failure noticed, in the
  // constructor itself.
  impl_->port = server.bind_to_any_port("127.0.0.1");
  if (impl_->port <= 0) {
    std::fprintf(stderr, "test server: cannot listen on 127.0.0.1\n");
    std::abort();
  }
  impl_->thread = std::thread([&server] { server.listen_after_bind(); });
  // stop() only reaches a server that is already in its accept loop.
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TestServer::~TestServer() {
  // Must come first: it joins the server thread, so nothing uses impl_ or the certificate folder
  // when they go.
  stop();
  if (!impl_->certDir.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(impl_->certDir, ec);
  }
}

void TestServer::stop() {
  {
    // The flag changes under the lock, so a waiter that has just checked it cannot miss the
    // notification below. A repeated call returns here.
    std::lock_guard lock(impl_->stopMu);
    if (impl_->stopping) return;
    impl_->stopping = true;
  }
  // Waiters are woken before the join, since a handler still asleep or held at a gate would keep
  // its worker, and so the server thread, from finishing.
  impl_->stopCv.notify_all();
  impl_->server->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

bool TestServer::sleep(std::chrono::milliseconds d) { return impl_->sleepFor(d); }

int TestServer::port() const { return impl_->port; }

std::string TestServer::baseURL() const {
  return std::string(impl_->protocol == Https ? "https" : "http") + "://127.0.0.1:" + std::to_string(impl_->port);
}

std::string TestServer::url(std::string_view path) const {
  std::string out = baseURL();
  // "x" becomes "/x", and an empty path becomes "/".
  if (path.empty() || path.front() != '/') out.push_back('/');
  out.append(path);
  return out;
}

const std::string& TestServer::caFile() const { return impl_->caFile; }

void TestServer::route(std::string path, Handler handler) {
  std::lock_guard lock(impl_->mu);
  impl_->exact[std::move(path)] = std::move(handler);
}

void TestServer::routePrefix(std::string prefix, Handler handler) {
  std::lock_guard lock(impl_->mu);
  impl_->prefixes[std::move(prefix)] = std::move(handler);
}

// Drops both an exact route and a prefix spelled this way; a request already being handled keeps
// its copy of the handler.
void TestServer::removeRoute(const std::string& path) {
  std::lock_guard lock(impl_->mu);
  impl_->exact.erase(path);
  impl_->prefixes.erase(path);
}

void TestServer::serveBytes(std::string path, std::string data, std::string contentType) {
  // handle() copies the handler for each request; sharing the data keeps that copy small and lets
  // the bytes outlive a replaced route.
  auto body = std::make_shared<const std::string>(std::move(data));
  route(std::move(path), [body, contentType](const ServerRequest&, ServerResponse& resp) {
    resp.body = *body;
    resp.contentType = contentType;
  });
}

void TestServer::serveStatus(std::string path, int status, std::string body) {
  route(std::move(path), [status, body](const ServerRequest&, ServerResponse& resp) {
    resp.status = status;
    resp.contentType = "text/plain; charset=utf-8";
    resp.body = body;
  });
}

void TestServer::serveChunked(std::string path, std::string data, size_t chunkSize) {
  auto body = std::make_shared<const std::string>(std::move(data));
  // A chunk size of 0 would never advance the loop below.
  chunkSize = std::max<size_t>(chunkSize, 1);
  route(std::move(path), [body, chunkSize](const ServerRequest&, ServerResponse& resp) {
    resp.stream = [body, chunkSize](BodyWriter& w) {
      // Ten bytes with a chunkSize of 4 go out as 4, 4 and 2, since substr shortens the last
      // piece. Empty data writes nothing and still ends as a complete body.
      for (size_t at = 0; at < body->size(); at += chunkSize) {
        if (!w.write(std::string_view(*body).substr(at, chunkSize))) return false;
      }
      return true;
    };
  });
}

void TestServer::serveSlow(std::string path, std::string data, size_t bytesPerTick, std::chrono::milliseconds tick) {
  auto body = std::make_shared<const std::string>(std::move(data));
  bytesPerTick = std::max<size_t>(bytesPerTick, 1);
  route(std::move(path), [body, bytesPerTick, tick](const ServerRequest&, ServerResponse& resp) {
    resp.length = body->size();
    resp.stream = [body, bytesPerTick, tick](BodyWriter& w) {
      for (size_t at = 0; at < body->size(); at += bytesPerTick) {
        // The wait comes before each piece but the first: 10 bytes at 4 per 100 ms tick go out at
        // about 0, 100 and 200 ms.
        if (at > 0 && !w.sleep(tick)) return false;
        if (!w.write(std::string_view(*body).substr(at, bytesPerTick))) return false;
      }
      return true;
    };
  });
}

void TestServer::serveEndless(std::string path, size_t chunkSize) {
  auto chunk = std::make_shared<const std::string>(std::max<size_t>(chunkSize, 1), 'x');
  route(std::move(path), [chunk](const ServerRequest&, ServerResponse& resp) {
    resp.stream = [chunk](BodyWriter& w) {
      // Ends when a write fails, because the client has gone or the server is stopping; returning
      // false then leaves the chunked body without its end marker.
      while (w.write(*chunk)) {
      }
      return false;
    };
  });
}

void TestServer::servePaused(std::string path, std::string data, size_t pauseAfter, std::chrono::milliseconds pauseFor) {
  auto body = std::make_shared<const std::string>(std::move(data));
  route(std::move(path), [body, pauseAfter, pauseFor](const ServerRequest&, ServerResponse& resp) {
    resp.length = body->size();
    resp.stream = [body, pauseAfter, pauseFor](BodyWriter& w) {
      std::string_view all(*body);
      // Clamped because substr throws for a start past the end; a pauseAfter beyond the data puts
      // the pause after the last byte.
      size_t first = std::min(pauseAfter, all.size());
      return w.write(all.substr(0, first)) && w.sleep(pauseFor) && w.write(all.substr(first));
    };
  });
}

void TestServer::serveTruncated(std::string path, std::string data, size_t sendBytes) {
  auto body = std::make_shared<const std::string>(std::move(data));
  route(std::move(path), [body, sendBytes](const ServerRequest&, ServerResponse& resp) {
    resp.length = body->size();
    resp.stream = [body, sendBytes](BodyWriter& w) {
      w.write(std::string_view(*body).substr(0, std::min(sendBytes, body->size())));
      // Failing on purpose makes httplib drop the connection short of the announced length. It
      // fails even when sendBytes covers all the data.
      return false;
    };
  });
}

void TestServer::serveDelayed(std::string path, std::string data, std::chrono::milliseconds delay) {
  auto body = std::make_shared<const std::string>(std::move(data));
  route(std::move(path), [this, body, delay](const ServerRequest&, ServerResponse& resp) {
    // The wait is in the handler, before apply() runs, so not even the headers are out yet. A stop
    // during the wait turns the answer into a 503.
    if (!sleep(delay)) {
      resp.status = 503;
      return;
    }
    resp.body = *body;
  });
}

bool Gate::hold() {
  std::unique_lock lock(mu_);
  // Counted before waiting, so waitForArrivals() sees a request that is still held. Requests that
  // come after the release count too, but pass straight through.
  ++arrived_;
  // Sleepers, held requests and waiting tests share this condition variable, so notify_one could
  // wake one that has no use for it.
  cv_.notify_all();
  cv_.wait(lock, [&] { return released_ || stopping_; });
  // Stopping wins over a release: when both are set, the handler is told to give up.
  return released_ && !stopping_;
}

bool Gate::waitForArrivals(size_t n, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  // Arrivals add up and never go down, so n is a total since the gate was made, not the number
  // held now. A server stop does not end this wait; the timeout does.
  return cv_.wait_for(lock, timeout, [&] { return arrived_ >= n; });
}

size_t Gate::arrivals() const {
  std::lock_guard lock(mu_);
  return arrived_;
}

void Gate::release() {
  {
    std::lock_guard lock(mu_);
    released_ = true;
  }
  cv_.notify_all();
}

std::shared_ptr<Gate> TestServer::gate() {
  // The gate keeps references into impl_, so it must not be used once the server is destroyed.
  // Plain new is needed because make_shared cannot reach the private constructor.
  return std::shared_ptr<Gate>(new Gate(impl_->stopMu, impl_->stopCv, impl_->stopping));
}

std::shared_ptr<Gate> TestServer::serveGated(std::string path, std::string data, size_t sendFirst) {
  auto held = gate();
  auto body = std::make_shared<const std::string>(std::move(data));
  route(std::move(path), [held, body, sendFirst](const ServerRequest&, ServerResponse& resp) {
    // Holding in the handler keeps the headers back as well; holding inside a stream, as below,
    // happens after they are sent.
    if (sendFirst == 0) {
      if (!held->hold()) {
        resp.status = 503;
        return;
      }
      resp.body = *body;
      return;
    }
    resp.length = body->size();
    resp.stream = [held, body, sendFirst](BodyWriter& w) {
      std::string_view all(*body);
      size_t first = std::min(sendFirst, all.size());
      // The arrival is counted after the first bytes were written, so a test woken by
      // waitForArrivals() can cancel in mid-body. If that write fails, no arrival is counted.
      return w.write(all.substr(0, first)) && held->hold() && w.write(all.substr(first));
    };
  });
  return held;
}

void TestServer::serveWithETag(std::string path, std::string data, std::string etag, std::string contentType) {
  auto body = std::make_shared<const std::string>(std::move(data));
  route(std::move(path), [body, etag, contentType](const ServerRequest& req, ServerResponse& resp) {
    // Set before the comparison so that the 304 carries the tag as well as the 200.
    resp.setHeader("ETag", etag);
    if (etagMatches(req, etag)) {
      resp.status = 304;
      return;
    }
    resp.body = *body;
    resp.contentType = contentType;
  });
}

void TestServer::redirect(std::string from, std::string to, int status) {
  route(std::move(from), [to, status](const ServerRequest&, ServerResponse& resp) {
    resp.status = status;
    resp.setHeader("Location", to);
  });
}

std::vector<ServerRequest> TestServer::requests() const {
  std::lock_guard lock(impl_->mu);
  // A copy made under the lock, which stays valid while further requests are recorded.
  return impl_->records;
}

std::vector<ServerRequest> TestServer::requestsTo(std::string_view path) const {
  std::lock_guard lock(impl_->mu);
  std::vector<ServerRequest> out;
  for (const auto& r : impl_->records) {
    if (r.path == path) out.push_back(r);
  }
  return out;
}

std::vector<std::string> TestServer::rangesAsked(std::string_view path) const {
  std::vector<std::string> asked;
  // requestsTo() takes mu itself; locking it here too would deadlock, as std::mutex is not
  // recursive.
  for (const auto& r : requestsTo(path)) asked.push_back(r.header("Range"));
  return asked;
}

size_t TestServer::requestCount(std::string_view path) const {
  std::lock_guard lock(impl_->mu);
  return static_cast<size_t>(std::count_if(impl_->records.begin(), impl_->records.end(),
                                           [&](const ServerRequest& r) { return r.path == path; }));
}

std::optional<ServerRequest> TestServer::lastRequest(std::string_view path) const {
  std::lock_guard lock(impl_->mu);
  // Records are in arrival order, so the search from the back finds the latest one first.
  for (auto it = impl_->records.rbegin(); it != impl_->records.rend(); ++it) {
    if (it->path == path) return *it;
  }
  return std::nullopt;
}

size_t TestServer::connectionCount() const {
  std::lock_guard lock(impl_->mu);
  return impl_->connections.size();
}

void TestServer::clearRequests() {
  std::lock_guard lock(impl_->mu);
  impl_->records.clear();
  // A connection still open is counted again with its next request, so connectionCount()
  // afterwards covers connections used since this call, not just new ones.
  impl_->connections.clear();
}

}  // namespace quelta::testing
